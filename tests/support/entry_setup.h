// Positions the engine at one entry's data the way the extraction run and the entry writer
// leave it just before the decoder runs, without a package directory, through the calls the
// run makes: shared by the inflate tests, the benchmark and the decoder's fuzz target, which
// all drive the decoder directly.
#pragma once
#include <stdint.h>

#include "platform/platform.h"
#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/status.h"
#include "sfxeng/stream.h"
#include "sys/file_utils.h"

namespace qbtest {

// The input buffer loaded from package at dataOffset, the local header's method and size,
// the run's options (folder names kept, overwrite, testOnly as given, no progress), and the
// output side reset with no file open. A caller that wants the output written opens
// e.Writer.OutputHandle afterwards.
inline void PrepareEntryDecode(EngineState& e, HANDLE package, int32_t dataOffset, uint16_t method, int32_t size,
                               bool testOnly) {
  // The run's arguments and its positioning of the input, through the engine's own calls.
  StoreRunArguments(e, "", "", true, false, true, testOnly);
  ClearStatus(e);
  e.Package.PackageHandle = package;
  e.Stream.TailStart = NoTail;  // no package was opened: nothing of it is in the window
  ResetInput(e);
  FillInputAt(e, dataOffset);
  LimitInput(e, INT32_MAX);  // no room ends before the end of the file
  // The local header as the run reads it: the method and the size are all the decoder uses.
  e.Run.LocalHeader = TLocalHeader{};
  e.Run.LocalHeader.Signature = ZipLocalSignature;
  e.Run.LocalHeader.Method = method;
  e.Run.LocalHeader.UncompressedSize = size;
  e.Stream.LastProgressTick = GetTickCount();
  e.Writer.OutputHandle = nullptr;
  BeginEntryOutput(e);
}

}  // namespace qbtest
