// Engine start-up and finalisation, and the package
// operations that need no reading: EntryCount and ClosePackage. OpenPackage is package.cpp.
#include "sfxeng/engine.h"

#include "sfxeng/huffman.h"
#include "sfxeng/stream.h"
#include "sys/file_utils.h"

void EngineStartup(EngineState& e) {
  BuildCrcTable(e);
  BuildFixedTables(e);
}

void EngineFinalise(EngineState& e) {
  ReleaseEntryTable(e);  // CurrentEntry, a copy of one record, goes with it
  TextClear(e.Writer.EntryExtPart);
  TextClear(e.Writer.EntryNamePart);
  TextClear(e.Writer.EntryDirPart);
  TextClear(e.Writer.EntryRelPath);
  TextClear(e.Package.PackagePath);
  TextClear(e.Run.TargetDir);
  TextClear(e.Report.Message);
}

// The end record's total-entries word (offset 10), the length of the entry table.
int32_t EntryCount(const EngineState& e) {
  return static_cast<int32_t>(e.Package.EndRecord[10] | (e.Package.EndRecord[11] << 8));
}

int32_t ClosePackage(EngineState& e) {
  CloseFileHandle(e.Package.PackageHandle);
  return 0;
}
