// The waits after the launched program's own process: the process census over a toolhelp
// snapshot with its settling wait, and the wait for the program's job to empty. The three
// toolhelp functions are looked up by name in the already loaded kernel32.dll on first use
// and kept; a missing module or function behaves as a failed call, so the count is then 0.
#include "launcher/census.h"

#include "platform/platform.h"
#include "sys/text.h"

namespace {

typedef HANDLE(WINAPI* TCreateSnapshot)(DWORD flags, DWORD processId);
typedef BOOL(WINAPI* TWalkSnapshot)(HANDLE snapshot, PROCESSENTRY32* entry);

struct TCensusFunctions {
  bool LookedUp;
  TCreateSnapshot CreateSnapshot;
  TWalkSnapshot First;
  TWalkSnapshot Next;
};

TCensusFunctions Census;

// The ANSI record the system expects; only its size field is ever set.
#ifdef _WIN32
static_assert(sizeof(PROCESSENTRY32) == 296, "PROCESSENTRY32 (ANSI) is 296 bytes on 32-bit Windows");
#endif

constexpr DWORD PollInterval = 1000;

FARPROC Find(HMODULE kernel, const char* name) {
  return kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
}

void LookUpCensusFunctions() {
  if (Census.LookedUp) return;
  Census.LookedUp = true;
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  // Through void(*)(): the one function-pointer type that converts to any other without a
  // warning about incompatible signatures.
  Census.CreateSnapshot =
      reinterpret_cast<TCreateSnapshot>(reinterpret_cast<void (*)()>(Find(kernel, "CreateToolhelp32Snapshot")));
  Census.First = reinterpret_cast<TWalkSnapshot>(reinterpret_cast<void (*)()>(Find(kernel, "Process32First")));
  Census.Next = reinterpret_cast<TWalkSnapshot>(reinterpret_cast<void (*)()>(Find(kernel, "Process32Next")));
}

}  // namespace

int32_t CountProcesses() {
  LookUpCensusFunctions();
  PROCESSENTRY32 entry;
  FillBytes(&entry, 0, sizeof entry);
  entry.dwSize = sizeof entry;
  int32_t count = 0;
  HANDLE snapshot = INVALID_HANDLE_VALUE;
  if (Census.CreateSnapshot != nullptr) snapshot = Census.CreateSnapshot(TH32CS_SNAPPROCESS, 0);
  bool delivered = Census.First != nullptr && Census.First(snapshot, &entry) != 0;
  while (delivered) {
    ++count;
    delivered = Census.Next != nullptr && Census.Next(snapshot, &entry) != 0;
  }
  // Closed whether or not the snapshot or the walk worked.
  CloseHandle(snapshot);
  return count;
}

void WaitForProcessesToSettle(int32_t processesBefore) {
  // With no census before the start, every later census would be "above" it and the wait
  // would last as long as the system runs.
  if (processesBefore == 0) return;
  int32_t processesAfter = CountProcesses();
  while (processesAfter > processesBefore) {
    Sleep(PollInterval);
    processesAfter = CountProcesses();
  }
}

void WaitForEmptyJob(HANDLE job, int32_t processesBefore) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
  for (;;) {
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                   nullptr)) {
      WaitForProcessesToSettle(processesBefore);
      return;
    }
    if (accounting.ActiveProcesses == 0) return;
    Sleep(PollInterval);
  }
}
