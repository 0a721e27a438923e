// The pool that compresses pack's files: results taken in the items' order whatever order
// the jobs finish in, never more than the window started and not yet taken, failures
// delivered on the item they belong to, and no worker left running after a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tools/quillbox/ordered_work.h"

namespace {

// A job's length from its index: uneven, so that later items often finish first.
std::chrono::microseconds JobTime(size_t i) { return std::chrono::microseconds((i * 7919) % 13 * 150); }

struct Recorder {
  std::atomic<int> Outstanding{0};  // started and not yet taken
  std::atomic<int> MostOutstanding{0};
  std::atomic<int> Started{0};
  std::vector<size_t> TakenOrder;
  std::vector<size_t> Slots;

  TOrderedWork Work(size_t count, unsigned threads, size_t window) {
    Slots.assign(window, 0);
    TOrderedWork w;
    w.Count = count;
    w.Threads = threads;
    w.Window = window;
    w.Make = [this, window](size_t i, const std::atomic<bool>&) {
      int now = ++Outstanding;
      int most = MostOutstanding;
      while (now > most && !MostOutstanding.compare_exchange_weak(most, now)) {
      }
      ++Started;
      std::this_thread::sleep_for(JobTime(i));
      Slots[i % window] = i * 3 + 1;
    };
    w.Take = [this, window](size_t i) {
      EXPECT_EQ(Slots[i % window], i * 3 + 1) << "slot of item " << i;
      TakenOrder.push_back(i);
      --Outstanding;
    };
    return w;
  }
};

TEST(OrderedWork, TakesEveryItemInOrderWithinTheWindow) {
  struct Case {
    unsigned Threads;
    size_t Window;
    size_t Count;
  };
  const Case cases[] = {{1, 1, 50}, {2, 4, 300}, {8, 16, 500}, {8, 8, 200}, {6, 3, 100}, {4, 8, 1}, {4, 8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Threads << " threads, window " << c.Window << ", " << c.Count << " items");
    Recorder run;
    RunOrderedWork(run.Work(c.Count, c.Threads, c.Window));
    std::vector<size_t> expected;
    for (size_t i = 0; i < c.Count; ++i) expected.push_back(i);
    EXPECT_EQ(run.TakenOrder, expected);
    EXPECT_LE(run.MostOutstanding, static_cast<int>(c.Window));
    EXPECT_EQ(run.Outstanding, 0);
  }
}

// A failing job ends the run when its item is due: every item before it is taken, none
// after, the exception is the job's own, and the pool starts no new work after it.
TEST(OrderedWork, AFailureComesOnItsOwnItem) {
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    Recorder run;
    TOrderedWork w = run.Work(400, threads, 2 * threads);
    auto make = w.Make;
    w.Make = [make](size_t i, const std::atomic<bool>& stopping) {
      if (i == 123) throw std::runtime_error("item 123 failed");
      make(i, stopping);
    };
    try {
      RunOrderedWork(w);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 123 failed");
    }
    ASSERT_EQ(run.TakenOrder.size(), 123u);
    EXPECT_EQ(run.TakenOrder.back(), 122u);
    // Returned means joined: nothing starts any more, and no more than a window was begun.
    int started = run.Started;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(run.Started, started);
    EXPECT_LE(started, 123 + static_cast<int>(2 * threads));
  }
}

// A failure of the taker (the package cannot be written) stops the workers, and long jobs
// see that they may give up.
TEST(OrderedWork, ATakerFailureStopsTheWorkers) {
  std::atomic<int> begun{0};
  std::atomic<int> gaveUp{0};
  TOrderedWork w;
  w.Count = 100;
  w.Threads = 4;
  w.Window = 8;
  w.Make = [&](size_t i, const std::atomic<bool>& stopping) {
    // The first item is made once the other three threads are inside long jobs.
    if (i == 0) {
      for (int k = 0; k < 2000 && begun < 3; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    ++begun;
    for (int k = 0; k < 2000; ++k) {
      if (stopping) {
        ++gaveUp;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  w.Take = [](size_t) { throw std::runtime_error("cannot write"); };
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(RunOrderedWork(w), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the jobs did not give up";
  EXPECT_EQ(gaveUp, begun);
  EXPECT_GE(gaveUp, 3);
}

// With costs, the items in flight never cost more than the budget together, except that an
// item dearer than the budget runs alone; every item is still taken, in order.
TEST(OrderedWork, CostsStayWithinTheBudget) {
  struct Case {
    const char* What;
    unsigned Threads;
    uint64_t Budget;
  };
  const Case cases[] = {{"roomy budget", 8, 40}, {"tight budget", 8, 12}, {"budget below the dearest item", 4, 5}};
  // Costs 1, 2, 4, 8 and a run of zeros (folders), in a pattern that mixes them.
  auto cost = [](size_t i) -> uint64_t { return i % 7 == 3 ? 0 : uint64_t{1} << (i % 4); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::mutex lock;
    uint64_t inFlight = 0;
    bool overBudget = false;
    std::vector<size_t> taken;
    TOrderedWork w;
    w.Count = 300;
    w.Threads = c.Threads;
    w.Window = w.Count;
    w.Cost = cost;
    w.Budget = c.Budget;
    w.Make = [&](size_t i, const std::atomic<bool>&) {
      {
        std::lock_guard<std::mutex> hold(lock);
        inFlight += cost(i);
        if (inFlight > c.Budget && inFlight != cost(i)) overBudget = true;
      }
      std::this_thread::sleep_for(JobTime(i));
    };
    w.Take = [&](size_t i) {
      std::lock_guard<std::mutex> hold(lock);
      inFlight -= cost(i);
      taken.push_back(i);
    };
    RunOrderedWork(w);
    EXPECT_FALSE(overBudget);
    ASSERT_EQ(taken.size(), w.Count);
    for (size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], i);
  }
}

// While an item takes long, the calling thread still ticks (the progress line moves).
TEST(OrderedWork, TicksWhileItWaits) {
  std::atomic<bool> firstTaken{false};
  std::atomic<int> ticksBefore{0};
  TOrderedWork w;
  w.Count = 3;
  w.Threads = 2;
  w.Window = 4;
  w.Make = [](size_t i, const std::atomic<bool>&) {
    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(700));
  };
  w.Take = [&](size_t) { firstTaken = true; };
  w.Tick = [&] {
    if (!firstTaken) ++ticksBefore;
  };
  RunOrderedWork(w);
  EXPECT_GE(ticksBefore, 1);
}

}  // namespace
