// The side of the fault switch that the POSIX file stand-ins consult (fault.cpp); tests use
// platform/fault.h instead. Only the stand-ins that tests run on have the switch
// (QB_TEST_HOOKS): the shipped ones ask nothing and carry none of it (TestHooksBuilt false
// discards every call below, so no reference is left for the linker to fill).
#pragma once
#include <stdint.h>
#include "platform/fault.h"
#include "platform/posix_shared.h"

// Counts one call of the kind and tells whether it must fail now.
bool FaultStrikes(TFaultCall call);
// How many of count bytes a write may still put down under the byte budget.
uint32_t FaultWriteAllowance(uint32_t count);
// Books bytes that a write put down against the budget.
void FaultWriteDone(uint32_t bytes);

// The calls the file stand-ins make: nothing strikes, and a write may put down all of its
// bytes, where the switch is not built.
inline bool StandInCallFails(TFaultCall call) {
  if constexpr (TestHooksBuilt) return FaultStrikes(call);
  return false;
}
inline uint32_t StandInWriteAllowance(uint32_t count) {
  if constexpr (TestHooksBuilt) return FaultWriteAllowance(count);
  return count;
}
inline void StandInWriteDone(uint32_t bytes) {
  if constexpr (TestHooksBuilt) FaultWriteDone(bytes);
}
