// The side of the fault switch that the POSIX file stand-ins consult (fault.cpp); tests use
// platform/fault.h instead.
#pragma once
#include <stdint.h>
#include "platform/fault.h"

// Counts one call of the kind and tells whether it must fail now.
bool FaultStrikes(TFaultCall call);
// How many of count bytes a write may still put down under the byte budget.
uint32_t FaultWriteAllowance(uint32_t count);
// Books bytes that a write put down against the budget.
void FaultWriteDone(uint32_t bytes);
