// The fault switch on Windows: the system's own file calls are used there and cannot be
// made to fail, so every setting is ignored (FaultsAvailable is false).
#include "platform/fault.h"

void FaultReset() {}
void FaultSet(TFaultCall, int32_t, bool) {}
void FaultSetWriteBudget(int64_t) {}
int32_t FaultCallsMade(TFaultCall) { return 0; }
