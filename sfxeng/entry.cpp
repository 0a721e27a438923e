// The entry table's storage, the canonical split of entry names, and the read-only
// accessors the launcher uses.
#include "sfxeng/entry.h"

#include <stdlib.h>

#include "sfxeng/engine_state.h"
#include "sfxeng/extract.h"

// The split keeps at most this many characters of a file name or an extension; names are
// at most 511 bytes stored and three times that in UTF-8, so the bound never cuts a real name.
constexpr int32_t PartLimit = 1999;

bool AllocateEntryTable(EngineState& e, int32_t count) {
  ReleaseEntryTable(e);
  if (count <= 0) return true;
  TZFItem* items = static_cast<TZFItem*>(malloc(sizeof(TZFItem) * static_cast<size_t>(count)));
  if (items == nullptr) return false;
  for (int32_t i = 0; i < count; ++i) {
    TZFItem& item = items[i];
    FillBytes(&item, 0, static_cast<int32_t>(sizeof(TZFItem)));
    item.StoredName = HeapTextCopy("", 0);
    item.FullName = HeapTextCopy("", 0);
    item.FileName = HeapTextCopy("", 0);
    item.Extension = HeapTextCopy("", 0);
    item.Directory = HeapTextCopy("", 0);
  }
  e.Package.EntryTable.Items = items;
  e.Package.EntryTable.Count = count;
  return true;
}

static void FreeText(char* chars) {
  if (chars != nullptr) HeapTextFree(chars);
}

void ReleaseEntryTable(EngineState& e) {
  TEntryTable& table = e.Package.EntryTable;
  for (int32_t i = 0; i < table.Count; ++i) {
    TZFItem& item = table.Items[i];
    FreeText(item.StoredName);
    FreeText(item.FullName);
    FreeText(item.FileName);
    FreeText(item.Extension);
    FreeText(item.Directory);
  }
  free(table.Items);
  table.Items = nullptr;
  table.Count = 0;
  // The run's copy of a record points at strings just freed: the run forgets it.
  ForgetCurrentEntry(e);
}

// '/' becomes '\'; 'a'..'z' are raised when raise is set; every other byte, 0x80..0xFF
// included, is kept.
static char CanonicalByte(char c, bool raise) {
  if (c == '/') return '\\';
  if (raise && c >= 'a' && c <= 'z') return static_cast<char>(c - ('a' - 'A'));
  return c;
}

static void AppendLimited(TText& text, const char* chars, int32_t count) {
  TextAppend(text, chars, count < PartLimit ? count : PartLimit);
}

static void SplitName(const char* name, bool raise, TText& directory, TText& fileName, TText& extension) {
  TextClear(directory);
  TextClear(fileName);
  TextClear(extension);
  TText s;
  TextClear(s);
  TextAppendZ(s, name);
  for (int32_t i = 0; i < s.Length; ++i) s.Chars[i] = CanonicalByte(s.Chars[i], raise);
  // From the end: the last backslash ends the scan; before it, the first dot met (the last
  // in the file name) gives the extension, unless the text after it is empty.
  for (int32_t i = s.Length - 1; i >= 0; --i) {
    if (s.Chars[i] == '\\') {
      AppendLimited(fileName, s.Chars + i + 1, s.Length - i - 1);
      TextAppend(directory, s.Chars, i + 1);
      break;
    }
    if (s.Chars[i] == '.' && extension.Length == 0)
      AppendLimited(extension, s.Chars + i + 1, s.Length - i - 1);
  }
  if (directory.Length == 0) TextAppend(fileName, s.Chars, s.Length);
}

void SplitEntryName(const char* name, TText& directory, TText& fileName, TText& extension) {
  SplitName(name, true, directory, fileName, extension);
}

void SplitStoredName(const char* name, TText& directory, TText& fileName, TText& extension) {
  SplitName(name, false, directory, fileName, extension);
}

// An index outside the table gives "" and reads nothing.
static const TZFItem* ItemAt(const EngineState& e, int32_t index) {
  const TEntryTable& table = e.Package.EntryTable;
  if (index < 0 || index >= table.Count || table.Items == nullptr) return nullptr;
  return &table.Items[index];
}

const char* EntryFileName(const EngineState& e, int32_t index) {
  const TZFItem* item = ItemAt(e, index);
  return item != nullptr && item->FileName != nullptr ? item->FileName : "";
}

const char* EntryExtension(const EngineState& e, int32_t index) {
  const TZFItem* item = ItemAt(e, index);
  return item != nullptr && item->Extension != nullptr ? item->Extension : "";
}

const char* EntryDirectory(const EngineState& e, int32_t index) {
  const TZFItem* item = ItemAt(e, index);
  return item != nullptr && item->Directory != nullptr ? item->Directory : "";
}
