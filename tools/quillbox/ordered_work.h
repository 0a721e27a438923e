// Work on many threads, results in order: runs one job per item on a pool of threads and
// hands each result to the calling thread in the items' order, with a bounded number of
// them (and, given their costs, a bounded sum of costs) made but not yet taken. Knows
// nothing of what the jobs do.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>

struct TOrderedWork {
  size_t Count = 0;     // items 0 .. Count - 1
  unsigned Threads = 1;  // 1: each item is made and taken on the calling thread, in turn
  // Items started but not yet taken: a job starts item i only once item i - Window is
  // taken, so the caller can keep results in Window slots, item i in slot i % Window, and
  // memory stays bounded whatever Count is. No more than Window threads are started.
  size_t Window = 1;
  // Optional: what item i costs while it is in flight (started and not yet taken), say the
  // bytes it holds. Items in flight then cost at most Budget together, except that the item
  // that is due always starts: one item dearer than the budget runs alone.
  std::function<uint64_t(size_t index)> Cost;
  uint64_t Budget = 0;
  // Makes item i and leaves its result in the caller's slot; on a worker thread. It may
  // throw: the exception reaches the caller when item i is due. Stopping turns true when the
  // run is being abandoned; a long job may look at it and give up early.
  std::function<void(size_t index, const std::atomic<bool>& stopping)> Make;
  // Uses item i's result and frees its slot; on the calling thread, in order of i.
  std::function<void(size_t index)> Take;
  // On the calling thread, after every Take and every 200 ms while it waits; may be empty.
  std::function<void()> Tick;
};

// Runs the work. An exception from Make (on the item that is due) or from Take ends the
// run: the workers are stopped and joined, and the exception is rethrown to the caller.
void RunOrderedWork(const TOrderedWork& work);
