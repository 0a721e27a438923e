// The entry record, the entry table and the canonical split of entry names.
#pragma once
#include <stdint.h>
#include "sys/text.h"

struct EngineState;

// One package entry as the central directory describes it. The name strings are heap copies
// owned by the table (never null; "" when empty), released at engine finalisation.
struct TZFItem {
  char* StoredName;  // the name's bytes as stored (up to a NUL in them), at most 511
  char* FullName;    // the name in UTF-8 (package.cpp decodes it), stored letter case, '/' kept
  // The parts of FullName, each in its stored letter case and characters: what is written to
  // disk. Names are compared by their canonical form (SplitEntryName), never by these.
  char* FileName;   // file-name part with extension (Setup.exe); "" for a directory
  char* Extension;  // extension without the dot (exe)
  char* Directory;  // directory part with its final backslash (docs\Images\)
  int32_t LocalHeaderOffset;
  uint32_t CompressedSize;
  uint32_t UncompressedSize;
  uint32_t Crc32;  // the central directory's; what a streamed entry is checked against
  uint32_t ExternalAttributes;
  uint16_t DosDate;
  uint16_t DosTime;
  uint16_t DiskNumberStart;
  uint8_t Encrypted;  // 1 when flag bit 0 is set
  uint8_t Streamed;   // 1 when flag bit 3 is set: a data descriptor follows the data
  // Where this entry's room in the file ends: the next local header in file order, or the
  // settings trailer after the last one. Set by OpenPackage once the regions are checked;
  // the run reads nothing of the entry from beyond it.
  int32_t LocalLimit;
};

struct TEntryTable {
  TZFItem* Items;  // heap array of Count records, central-directory order
  int32_t Count;
};

// Gives the table count records, each cleared (strings "", numbers 0), after releasing the
// old one; false, with an empty table, when the allocation fails.
bool AllocateEntryTable(EngineState& e, int32_t count);
// Frees the records' strings and the array; the table is empty afterwards.
void ReleaseEntryTable(EngineState& e);

// Splits a NUL-terminated stored name into its canonical parts: '/' becomes '\', ASCII
// letters are upper-cased, every other byte is kept.
void SplitEntryName(const char* name, TText& directory, TText& fileName, TText& extension);
// The same split with the name's own letter case: only '/' becomes '\'.
void SplitStoredName(const char* name, TText& directory, TText& fileName, TText& extension);

// Read-only views of the table's strings; an index outside the table gives "".
const char* EntryFileName(const EngineState& e, int32_t index);
const char* EntryExtension(const EngineState& e, int32_t index);
const char* EntryDirectory(const EngineState& e, int32_t index);
