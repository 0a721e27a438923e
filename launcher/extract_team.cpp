// The launcher's extraction on several engines: the team's shared record, the stretches the
// engines take in package order, the helpers' threads, and the first failure that stops
// them all. The engines share nothing but this record and the target folder; the writer
// already expects another engine to make a folder it is about to make.
#include "launcher/extract_team.h"

#include "sys/text.h"

namespace {

// An engine takes consecutive entries of about this many package bytes at a time: enough for
// the input to be read in whole loads, few enough that the engines end close together.
constexpr uint32_t StretchBytes = 1u << 20;
constexpr uint32_t LocalHeaderLeast = 30;
// While it waits for a helper, the caller's thread keeps the progress window answering.
constexpr DWORD WaitSliceMs = 100;

// Written by the caller's thread before the helpers start, except Next (taken by every engine
// by compare-and-swap) and the outcome's failure, written once, by the engine whose
// compare-and-swap on FailedMember succeeds, and read after the helpers have ended.
struct TTeam {
  EngineState* Engines[TeamSizeLimit];
  int32_t Count;
  int32_t Next;          // the first entry no engine has taken yet
  int32_t FailedMember;  // -1 while the run goes on
  TTeamOutcome Outcome;
  const WCHAR* PackagePath;
  const char* Target;
  bool (*Progress)(uint32_t bytesDone);
};

TTeam Team;
// The helpers' engines: static, as the caller's is, and made fresh for every run.
EngineState Helpers[TeamSizeLimit - 1];

bool RunStopped() { return __atomic_load_n(&Team.FailedMember, __ATOMIC_ACQUIRE) >= 0; }

// The first engine to get here ends the run: the others stop at their next entry or refill.
// The system's error code is taken first, on the failing engine's own thread.
void EndRun(int32_t member, int32_t entry, EngineStatus status) {
  DWORD error = GetLastError();
  int32_t none = -1;
  if (__atomic_compare_exchange_n(&Team.FailedMember, &none, member, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    Team.Outcome.Status = status;
    Team.Outcome.FailedEntry = entry;
    Team.Outcome.Error = error;
  }
}

// The bytes done by every engine. The helpers' counts are read while they move: a word read
// whole is at worst one refill behind, which is all a progress bar needs.
uint32_t BytesDone() {
  uint32_t done = 0;
  for (int32_t i = 0; i < Team.Count; ++i) {
    done += static_cast<uint32_t>(__atomic_load_n(&Team.Engines[i]->Run.BytesProcessed, __ATOMIC_RELAXED));
  }
  return done;
}

// The engines' progress procedures: the caller's moves the window; every one stops its
// engine once the run has ended elsewhere.
bool LeadStep(void*, const EngineState&) { return Team.Progress(BytesDone()) && !RunStopped(); }
bool HelperStep(void*, const EngineState&) { return !RunStopped(); }

// The next stretch of entries [first, end); false when every entry has been taken. The
// stretch is measured in the caller's own copy of the directory, which every engine read
// from the same package.
bool TakeStretch(const EngineState& e, int32_t& first, int32_t& end) {
  int32_t count = EntryCount(e);
  first = __atomic_load_n(&Team.Next, __ATOMIC_RELAXED);
  do {
    if (first >= count) return false;
    uint32_t bytes = 0;
    end = first;
    while (end < count && bytes < StretchBytes) bytes += LocalHeaderLeast + e.Package.EntryTable.Items[end++].CompressedSize;
  } while (!__atomic_compare_exchange_n(&Team.Next, &first, end, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
  return true;
}

// One engine's part of the run: stretches until none is left or the run has ended.
void RunShare(EngineState& e, int32_t member, TProgressProc step) {
  StoreRunArguments(e, Team.Target, "", true, false, true, false, step);
  ExtractRange(e, 0, -1);  // a fresh run: counts, status and input reset
  int32_t first;
  int32_t end;
  while (TakeStretch(e, first, end)) {
    for (int32_t i = first; i < end; ++i) {
      if (RunStopped()) return;
      HandleEntry(e, i);
      if (e.Report.Status != StatusOk) {
        EndRun(member, i, e.Report.Status);
        return;
      }
    }
  }
}

// A helper's thread: its engine opens the package for itself, so that its reads never move
// another engine's file position. A package that does not open as the caller's did (it
// cannot, short of being replaced meanwhile) leaves the work to the others.
DWORD WINAPI Help(LPVOID parameter) {
  int32_t member = static_cast<int32_t>(reinterpret_cast<intptr_t>(parameter));
  EngineState& e = *Team.Engines[member];
  EngineStartup(e);
  HANDLE package = CreateFileW(Team.PackagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (OpenPackageHandle(e, package, Team.Engines[0]->Package.PackagePath.Chars) == 0 &&
      EntryCount(e) == EntryCount(*Team.Engines[0])) {
    RunShare(e, member, HelperStep);
  }
  ClosePackage(e);
  EngineFinalise(e);
  return 0;
}

}  // namespace

int32_t TeamSizeFor(uint64_t bytesToUnpack) {
  if (bytesToUnpack < TeamWorkThreshold) return 1;
  // The system's count of processors, as every process's environment has it: one digit, or
  // two and more for ten and more.
  WCHAR digits[4];
  DWORD length = GetEnvironmentVariableW(QB_WIDE("NUMBER_OF_PROCESSORS"), digits, 4);
  int32_t processors = length == 1 ? digits[0] - '0' : length > 1 ? TeamSizeLimit : 1;
  if (processors < 1 || processors > 9) return 1;
  return processors < TeamSizeLimit ? processors : TeamSizeLimit;
}

const TTeamOutcome& ExtractWithTeam(EngineState& lead, int32_t engines, const WCHAR* packagePath, const char* target,
                                    bool (*progress)(uint32_t bytesDone)) {
  Team.Next = 0;
  Team.FailedMember = -1;
  Team.Outcome.Status = StatusOk;
  Team.Outcome.EntriesDamaged = 0;
  Team.PackagePath = packagePath;
  Team.Target = target;
  Team.Progress = progress;
  Team.Engines[0] = &lead;
  Team.Count = 1;
  HANDLE threads[TeamSizeLimit - 1];
  int32_t started = 0;
  for (int32_t member = 1; member < engines; ++member) {
    EngineState& helper = Helpers[member - 1];
    FillBytes(&helper, 0, sizeof helper);
    Team.Engines[member] = &helper;
    HANDLE thread = CreateThread(nullptr, 0, Help, reinterpret_cast<LPVOID>(static_cast<intptr_t>(member)), 0, nullptr);
    if (thread == nullptr) break;
    threads[started++] = thread;
    Team.Count = member + 1;
  }
  RunShare(lead, 0, LeadStep);
  for (int32_t t = 0; t < started; ++t) {
    while (WaitForSingleObject(threads[t], WaitSliceMs) == WAIT_TIMEOUT) {
      if (!progress(BytesDone())) EndRun(0, -1, StatusProgressFailed);
    }
    CloseHandle(threads[t]);
  }
  for (int32_t i = 0; i < Team.Count; ++i) Team.Outcome.EntriesDamaged += Team.Engines[i]->Run.EntriesDamaged;
  return Team.Outcome;
}
