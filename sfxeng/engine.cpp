// The process-wide engine state, engine start-up and finalisation, and the package
// operations that need no reading: EntryCount and ClosePackage. OpenPackage is package.cpp.
#include "sfxeng/engine.h"

#include "sfxeng/huffman.h"
#include "sfxeng/stream.h"
#include "sys/file_utils.h"

EngineState Engine;

void EngineStartup() {
  BuildCrcTable();
  BuildFixedTables();
}

void EngineFinalise() {
  ReleaseEntryTable();  // CurrentEntry, a copy of one record, goes with it
  TextClear(Engine.EntryExtPart);
  TextClear(Engine.EntryNamePart);
  TextClear(Engine.EntryDirPart);
  TextClear(Engine.EntryRelPath);
  TextClear(Engine.PackagePath);
  TextClear(Engine.TargetDir);
  TextClear(Engine.Message);
}

// The end record's total-entries word (offset 10), the length of the entry table.
int32_t EntryCount() {
  return static_cast<int32_t>(Engine.EndRecord[10] | (Engine.EndRecord[11] << 8));
}

int32_t ClosePackage() {
  CloseFileHandle(Engine.PackageHandle);
  return 0;
}
