// Threads for the POSIX stand-ins: CreateThread on std::thread, and what the calls that take
// any handle do with a thread's (WaitForSingleObject, CloseHandle). As on Windows, closing
// the handle does not end the thread, and a thread that has ended can still be waited for
// until its handle is closed.
#include <errno.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/fault_hooks.h"
#include "platform/posix_shared.h"

namespace {

struct TThreadRecord {
  std::mutex Lock;
  std::condition_variable Ended;
  bool Done = false;
};

// A handle is the address of one of these; the set tells them from every other handle,
// which may be a small number that must never be read through.
struct TThreadHandle {
  std::shared_ptr<TThreadRecord> Record;
};

std::mutex HandlesLock;
std::set<TThreadHandle*> Handles;

std::shared_ptr<TThreadRecord> RecordOf(HANDLE handle) {
  std::lock_guard<std::mutex> lock(HandlesLock);
  auto found = Handles.find(static_cast<TThreadHandle*>(handle));
  return found != Handles.end() ? (*found)->Record : nullptr;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD,
                    LPDWORD threadId) {
  if (StandInCallFails(FaultCreateThread)) {
    SetLastError(8);  // ERROR_NOT_ENOUGH_MEMORY
    return nullptr;
  }
  auto record = std::make_shared<TThreadRecord>();
  try {
    std::thread([start, parameter, record] {
      start(parameter);
      std::lock_guard<std::mutex> lock(record->Lock);
      record->Done = true;
      record->Ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    SetLastError(8);
    return nullptr;
  }
  auto* handle = new TThreadHandle{record};
  {
    std::lock_guard<std::mutex> lock(HandlesLock);
    Handles.insert(handle);
  }
  if (threadId != nullptr) *threadId = 0;
  return handle;
}

bool PosixWaitThread(HANDLE handle, DWORD milliseconds, DWORD& result) {
  std::shared_ptr<TThreadRecord> record = RecordOf(handle);
  if (!record) return false;
  std::unique_lock<std::mutex> lock(record->Lock);
  auto ended = [&] { return record->Done; };
  if (milliseconds == INFINITE) {
    record->Ended.wait(lock, ended);
  } else if (!record->Ended.wait_for(lock, std::chrono::milliseconds(milliseconds), ended)) {
    result = WAIT_TIMEOUT;
    return true;
  }
  result = WAIT_OBJECT_0;
  return true;
}

bool PosixCloseThread(HANDLE handle) {
  std::lock_guard<std::mutex> lock(HandlesLock);
  auto found = Handles.find(static_cast<TThreadHandle*>(handle));
  if (found == Handles.end()) return false;
  delete *found;
  Handles.erase(found);
  return true;
}
