// The pool behind RunOrderedWork: workers claim the next item while the window and the
// budget allow, the calling thread waits for the item that is due, takes it and widens the
// window.
#include "tools/quillbox/ordered_work.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::chrono::milliseconds TickInterval{200};

void RunInTurn(const TOrderedWork& work) {
  const std::atomic<bool> never{false};
  for (size_t i = 0; i < work.Count; ++i) {
    work.Make(i, never);
    work.Take(i);
    if (work.Tick) work.Tick();
  }
}

// What the workers and the calling thread share, under Lock.
struct TPoolState {
  std::mutex Lock;
  std::condition_variable Claimable;  // workers wait: an item may be claimed, or the run ends
  std::condition_variable Made;       // the calling thread waits: an item was made
  size_t Next = 0;                    // the next item to claim
  size_t Taken = 0;                   // items taken so far
  uint64_t InFlight = 0;              // the costs of items claimed and not yet taken
  std::vector<bool> Ready;            // per slot: its item is made
  std::vector<std::exception_ptr> Failure;  // per slot: what its job threw
  std::atomic<bool> Stopping{false};
};

uint64_t CostOf(const TOrderedWork& work, size_t i) { return work.Cost ? work.Cost(i) : 0; }

// Items are claimed in order, so the item that is due is always claimed before any later
// one: when nothing is in flight it starts whatever its cost, and the run cannot stall.
bool MayClaim(const TOrderedWork& work, size_t window, const TPoolState& s) {
  if (s.Next >= s.Taken + window) return false;
  return !work.Cost || s.InFlight == 0 || s.InFlight + work.Cost(s.Next) <= work.Budget;
}

void Work(const TOrderedWork& work, size_t window, TPoolState& s) {
  for (;;) {
    size_t i;
    {
      std::unique_lock<std::mutex> hold(s.Lock);
      s.Claimable.wait(hold, [&] { return s.Stopping || s.Next >= work.Count || MayClaim(work, window, s); });
      if (s.Stopping || s.Next >= work.Count) return;
      i = s.Next++;
      s.InFlight += CostOf(work, i);
    }
    std::exception_ptr failure;
    try {
      work.Make(i, s.Stopping);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> hold(s.Lock);
      s.Ready[i % window] = true;
      s.Failure[i % window] = failure;
    }
    s.Made.notify_one();
  }
}

// Stops and joins the workers on every way out of the run, an exception's included.
struct TPool {
  TPoolState& State;
  std::vector<std::thread> Threads;
  ~TPool() {
    {
      std::lock_guard<std::mutex> hold(State.Lock);
      State.Stopping = true;
    }
    State.Claimable.notify_all();
    for (std::thread& t : Threads) t.join();
  }
};

}  // namespace

void RunOrderedWork(const TOrderedWork& work) {
  size_t window = work.Window == 0 ? 1 : work.Window;
  // More threads than slots would only wait.
  unsigned threads = work.Threads < window ? work.Threads : static_cast<unsigned>(window);
  if (threads <= 1 || work.Count <= 1) return RunInTurn(work);
  TPoolState s;
  s.Ready.assign(window, false);
  s.Failure.assign(window, nullptr);
  TPool pool{s, {}};
  unsigned wanted = work.Count < threads ? static_cast<unsigned>(work.Count) : threads;
  for (unsigned k = 0; k < wanted; ++k) {
    try {
      pool.Threads.emplace_back(Work, std::cref(work), window, std::ref(s));
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: the ones running do the work
    }
  }
  if (pool.Threads.empty()) return RunInTurn(work);

  for (size_t i = 0; i < work.Count; ++i) {
    std::exception_ptr failure;
    {
      std::unique_lock<std::mutex> hold(s.Lock);
      while (!s.Ready[i % window]) {
        if (s.Made.wait_for(hold, TickInterval) == std::cv_status::timeout && work.Tick) {
          hold.unlock();
          work.Tick();
          hold.lock();
        }
      }
      s.Ready[i % window] = false;
      failure = s.Failure[i % window];
      s.Failure[i % window] = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
    work.Take(i);
    {
      std::lock_guard<std::mutex> hold(s.Lock);
      s.Taken = i + 1;
      s.InFlight -= CostOf(work, i);
    }
    // One more item may be claimed, or with costs several cheaper ones.
    if (work.Cost) {
      s.Claimable.notify_all();
    } else {
      s.Claimable.notify_one();
    }
    if (work.Tick) work.Tick();
  }
}
