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
// Engine.OutputHandle afterwards.
inline void PrepareEntryDecode(HANDLE package, int32_t dataOffset, uint16_t method, int32_t size,
                               bool testOnly) {
  ClearStatus();
  Engine.PackageHandle = package;
  SeekFile(package, dataOffset, FILE_BEGIN);
  Engine.InBase = dataOffset;
  QB_UNPOISON_INPUT();
  Engine.InFill = ReadFileBlock(package, Engine.InBuffer, InBufferSize);
  Engine.InPos = 0;
  Engine.InLimit = Engine.InFill - InMargin;
  Engine.InHeld = Engine.InFill;
  QB_POISON_UNFILLED_INPUT();
  Engine.InStop = INT32_MAX;  // no room ends before the end of the file
  Engine.LocalHeader = TLocalHeader{};
  Engine.LocalHeader.Signature = 0x04034B50;
  Engine.LocalHeader.Method = method;
  Engine.LocalHeader.UncompressedSize = size;
  Engine.ExtractOptions = TExtractOptions{true, false, true, testOnly};
  Engine.ProgressProc = nullptr;
  Engine.LastProgressTick = GetTickCount();
  Engine.OutputHandle = nullptr;
  BeginEntryOutput();
}

}  // namespace qbtest
