// Positions the engine at one entry's data the way the extraction run and the entry writer
// leave it just before the decoder runs, without a package directory: shared by the inflate
// tests, the benchmark and the decoder's fuzz target, which all drive the decoder directly.
#pragma once
#include <stdint.h>

#include "platform/platform.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/status.h"
#include "sfxeng/stream.h"
#include "sys/file_utils.h"

namespace qbtest {

// The input buffer loaded from package at dataOffset, the local header's method and size,
// the run's options (folder names kept, overwrite, testOnly as given, no progress), and the
// output side reset with no file open. A caller that wants the output written opens
// e.OutputHandle afterwards.
inline void PrepareEntryDecode(EngineState& e, HANDLE package, int32_t dataOffset, uint16_t method, int32_t size,
                               bool testOnly) {
  ClearStatus(e);
  e.PackageHandle = package;
  SeekFile(package, dataOffset, FILE_BEGIN);
  e.InBase = dataOffset;
  QB_UNPOISON_INPUT(e);
  e.InFill = ReadFileBlock(package, e.InBuffer, InBufferSize);
  e.InPos = 0;
  e.InLimit = e.InFill - InMargin;
  e.InHeld = e.InFill;
  QB_POISON_UNFILLED_INPUT(e);
  e.InStop = INT32_MAX;  // no room ends before the end of the file
  e.LocalHeader = TLocalHeader{};
  e.LocalHeader.Signature = 0x04034B50;
  e.LocalHeader.Method = method;
  e.LocalHeader.UncompressedSize = size;
  e.ExtractOptions = TExtractOptions{true, false, true, testOnly};
  e.ProgressProc = nullptr;
  e.LastProgressTick = GetTickCount();
  e.OutputHandle = nullptr;
  BeginEntryOutput(e);
}

}  // namespace qbtest
