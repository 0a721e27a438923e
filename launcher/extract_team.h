// The launcher's extraction on several engines at once: the engine that opened the package
// and up to three helpers, each on a thread of its own with the package open again, take
// stretches of consecutive entries in package order until none is left. What it does not
// hold: the progress window (progress_window.h) and the boxes (launch.cpp).
#pragma once
#include <stdint.h>

#include "platform/platform.h"
#include "sfxeng/engine.h"

// At most this many engines work on one package, the first of them the caller's.
constexpr int32_t TeamSizeLimit = 4;
// Below this many bytes to unpack the caller's engine works alone: a helper's start, its
// own read of the directory and its first loads would cost more than it saves.
constexpr uint64_t TeamWorkThreshold = 8u << 20;

// How a team's run ended: its status, that of the entry that ended it (StatusOk when every
// entry was handled, StatusProgressFailed for a cancel), that entry
// (-1 for a cancel while the caller waited for the helpers), the system's error code taken on
// the failing engine's thread right after the failure, and the entries of every engine whose
// data failed its check.
struct TTeamOutcome {
  EngineStatus Status;
  int32_t FailedEntry;
  DWORD Error;
  int32_t EntriesDamaged;
};

// How many engines the machine and the package call for: one per processor up to the
// limit, one alone below TeamWorkThreshold bytes.
int32_t TeamSizeFor(uint64_t bytesToUnpack);

// Extracts every entry of lead's open package below target (ending with a backslash), as
// ExtractEntries does with the launcher's options (overwrite, folder names, no password),
// on lead and on engines - 1 helpers. Each helper opens the package at packagePath (UTF-16)
// for itself; a helper that cannot start or
// open it leaves its share to the others. The first entry that ends the run with a status
// stops the others before their next entry or refill. progress is called on this thread
// alone, with the bytes done by all engines together, at the engines' refills and while
// this thread waits for the helpers; false from it cancels the run.
// engines is at most TeamSizeLimit. The outcome stays valid until the next run.
const TTeamOutcome& ExtractWithTeam(EngineState& lead, int32_t engines, const WCHAR* packagePath, const char* target,
                                    bool (*progress)(uint32_t bytesDone));
