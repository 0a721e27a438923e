// The test-only fault switch of the POSIX stand-ins: one rule and counters per kind of call,
// and the byte budget that turns writes short once a modelled disk is full.
#include "platform/fault.h"

#include <mutex>

#include "platform/fault_hooks.h"

namespace {

// Engines on several threads (the tool's and the launcher's) make their calls at once: the
// counters and the budget change under this lock, so that a rule strikes exactly once.
std::mutex Lock;

struct TFaultCounter {
  int32_t Made;       // calls of this kind since the last reset
  int32_t Passed;     // calls that the rule let through
  bool Failed;        // the rule has struck once
};

// Until a test sets a rule nothing fails: the tables start out as FaultReset leaves them.
constexpr TFaultRule NoFault{-1, false, -1};
static_assert(FaultCallCount == 8, "one NoFault per kind of call below");
TFaultRule Rules[FaultCallCount] = {NoFault, NoFault, NoFault, NoFault, NoFault, NoFault, NoFault, NoFault};
TFaultCounter Counters[FaultCallCount];
int64_t BytesWritten;

void ClearRule(int kind) {
  Rules[kind] = NoFault;
  Counters[kind] = TFaultCounter{0, 0, false};
}

}  // namespace

void FaultReset() {
  std::lock_guard<std::mutex> hold(Lock);
  for (int kind = 0; kind < FaultCallCount; ++kind) ClearRule(kind);
  BytesWritten = 0;
}

void FaultSet(TFaultCall call, int32_t failAfterCalls, bool failRepeatedly) {
  std::lock_guard<std::mutex> hold(Lock);
  Rules[call].FailAfterCalls = failAfterCalls;
  Rules[call].FailRepeatedly = failRepeatedly;
  Counters[call] = TFaultCounter{0, 0, false};
}

void FaultSetWriteBudget(int64_t bytes) {
  std::lock_guard<std::mutex> hold(Lock);
  Rules[FaultWriteFile].ByteBudget = bytes;
  BytesWritten = 0;
}

int32_t FaultCallsMade(TFaultCall call) {
  std::lock_guard<std::mutex> hold(Lock);
  return Counters[call].Made;
}

bool FaultStrikes(TFaultCall call) {
  std::lock_guard<std::mutex> hold(Lock);
  const TFaultRule& rule = Rules[call];
  TFaultCounter& counter = Counters[call];
  ++counter.Made;
  bool strike = rule.FailAfterCalls >= 0 && counter.Passed >= rule.FailAfterCalls &&
                (!counter.Failed || rule.FailRepeatedly);
  if (strike) {
    counter.Failed = true;
  } else {
    ++counter.Passed;
  }
  return strike;
}

uint32_t FaultWriteAllowance(uint32_t count) {
  std::lock_guard<std::mutex> hold(Lock);
  int64_t budget = Rules[FaultWriteFile].ByteBudget;
  if (budget < 0) return count;
  int64_t left = budget > BytesWritten ? budget - BytesWritten : 0;
  return left < static_cast<int64_t>(count) ? static_cast<uint32_t>(left) : count;
}

void FaultWriteDone(uint32_t bytes) {
  std::lock_guard<std::mutex> hold(Lock);
  BytesWritten += bytes;
}
