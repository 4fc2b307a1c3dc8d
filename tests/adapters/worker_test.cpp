// Workers: ordering of posts, timers, and stopping with work pending or running.
#include "platform/worker.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bus_fixture.hpp"
#include "loop.hpp"

namespace zel {
namespace {

using namespace std::chrono_literals;
using platform::Errc;
using platform::Worker;

// ASSERT_TRUE cannot be used here: it returns without a value, and this function must return a
// Worker.
Worker start(const char* name) {
  auto worker = Worker::start(name);
  EXPECT_TRUE(worker.ok());
  return worker.value();
}

TEST(Worker, PostsFromManyThreadsRunInOrderPerPosterOnTheWorkersOwnContext) {
  Worker worker = start("order-test");
  constexpr int POSTERS = 6, EACH = 500;
  std::mutex mutex;
  std::map<int, std::vector<int>> seen;  // poster → the numbers it posted, as they ran
  std::atomic<int> ran{0}, off_thread{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < POSTERS; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < EACH; ++i) {
        // p and i are copied because both change or go away before the task runs. The rest is
        // captured by reference, so the test has to wait for all 3000 tasks before it reads the
        // results.
        worker.post([&, p, i] {
          GMainContext* own = g_main_context_get_thread_default();
          if (!worker.is_current() || own == nullptr || own == g_main_context_default()) {
            ++off_thread;
          }
          std::lock_guard lock(mutex);
          seen[p].push_back(i);
          // Counted after the push, so once ran reaches 6 * 500 = 3000 each number is already in
          // its list and the test can read seen without the mutex.
          ++ran;
        });
      }
    });
  }
  for (auto& t : posters) t.join();
  ASSERT_TRUE(test::wait_until([&] { return ran == POSTERS * EACH; }, 10s));
  EXPECT_EQ(off_thread, 0);
  // Order is checked within one poster's list. How the six posters interleave is left open.
  for (int p = 0; p < POSTERS; ++p) {
    std::vector<int> want(EACH);
    for (int i = 0; i < EACH; ++i) want[i] = i;
    EXPECT_EQ(seen[p], want) << "poster " << p;
  }
  EXPECT_FALSE(worker.is_current());
  EXPECT_TRUE(worker.stop(2s).ok());
}

TEST(Worker, TimersFireOnTheWorkerUnlessCancelledOrDropped) {
  Worker worker = start("timer-test");
  struct Timers {
    platform::Timer fires, cancelled, dropped;
  };
  auto timers = std::make_shared<Timers>();
  std::atomic<bool> fired{false}, on_worker{false}, wrongly_fired{false};
  const auto started = std::chrono::steady_clock::now();
  std::atomic<long long> fired_after_ms{0};
  // Timer handles are made and cancelled on the worker.
  worker.post([&, timers] {
    // The handles live in the shared Timers, not in this task, because a handle that goes away
    // takes its timer with it.
    timers->fires = worker.after(150ms, [&] {
      on_worker = worker.is_current();
      fired_after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
      // Set last: the test waits for this flag and then reads on_worker and fired_after_ms, which
      // must be stored by then.
      fired = true;
    });
    timers->cancelled = worker.after(50ms, [&] { wrongly_fired = true; });
    timers->cancelled.cancel();
    worker.after(50ms, [&] { wrongly_fired = true; });  // the handle is dropped at once
  });
  ASSERT_TRUE(test::wait_until([&] { return fired.load(); }, 5s));
  EXPECT_TRUE(on_worker);
  // The clock starts before the post, so queueing can only lengthen the measured time. The 10 ms
  // below the timer's 150 allow for rounding.
  EXPECT_GE(fired_after_ms, 140);
  // Both unwanted timers were due at about 50 ms, well before the 150 ms one that ended the wait.
  // The extra time catches one that is merely late.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(wrongly_fired);
  worker.post([timers]() mutable { timers.reset(); });
  timers.reset();
  EXPECT_TRUE(worker.stop(2s).ok());
}

TEST(LocalTimer, FiresOnTheCallingThreadsOwnContextUnlessDroppedAndMayReplaceItself) {
  test::OwnContext context;
  const auto started = std::chrono::steady_clock::now();
  // Plain variables are enough here: the timers run on this thread, while run_until turns its
  // context.
  bool fired = false, dropped_fired = false;
  std::chrono::steady_clock::duration took{};
  auto timer = platform::local_timer(100ms, [&] {
    took = std::chrono::steady_clock::now() - started;
    fired = true;
  });
  (void)platform::local_timer(20ms, [&] { dropped_fired = true; });
  ASSERT_TRUE(context.run_until([&] { return fired; }, 5s));
  EXPECT_GE(took, 90ms);
  EXPECT_FALSE(dropped_fired);

  // A timer whose task makes the next one in its own handle, as a retrying driver does: the
  // handle that runs is replaced while it runs.
  int rounds = 0;
  platform::Timer again;
  // A std::function rather than an auto lambda, since the body has to name itself to schedule the
  // next round. The timer made below gives round 1, rounds 1 and 2 each replace the handle, and
  // round 3 finds 3 < 3 false and stops.
  std::function<void()> tick = [&] {
    if (++rounds < 3) again = platform::local_timer(5ms, tick);
  };
  again = platform::local_timer(5ms, tick);
  EXPECT_TRUE(context.run_until([&] { return rounds == 3; }, 5s));
  // Long enough for several more 5 ms rounds, so a fourth one would show in the count.
  context.run_for(30ms);
  EXPECT_EQ(rounds, 3);

  // Made on a worker, it runs there.
  Worker worker = start("local-timer");
  std::atomic<bool> ran_on_worker{false};
  // Shared so that the handle outlives the task that makes it. As a local of that task it would be
  // dropped before its 10 ms were up.
  auto held = std::make_shared<platform::Timer>();
  worker.post([&, held] {
    *held = platform::local_timer(10ms, [&] { ran_on_worker = worker.is_current(); });
  });
  EXPECT_TRUE(test::wait_until([&] { return ran_on_worker.load(); }, 5s));
  // The task holds its own reference, so the Timer still exists when cancel runs, even if the
  // reset below comes first.
  worker.post([held] { held->cancel(); });
  held.reset();
  EXPECT_TRUE(worker.stop(2s).ok());
}

TEST(Worker, AThrowingTaskLeavesTheWorkerRunning) {
  Worker worker = start("throw-test");
  // An int is not a std::exception, so a handler for that type alone would not stop it. The task
  // posted next runs behind all three and shows that the worker survived them.
  for (int i = 0; i < 3; ++i) worker.post([] { throw 42; });
  std::atomic<bool> ran{false};
  worker.post([&] { ran = true; });
  EXPECT_TRUE(test::wait_until([&] { return ran.load(); }, 5s));
  EXPECT_TRUE(worker.stop(2s).ok());
}

TEST(Worker, StopRunsTheCleanUpsOnTheWorkerAndDropsWhatIsLeft) {
  Worker worker = start("stop-test");
  std::mutex mutex;
  std::vector<std::string> order;
  std::atomic<bool> hooks_on_worker{true}, late_ran{false};
  auto note = [&](const char* what) {
    if (!worker.is_current()) hooks_on_worker = false;
    std::lock_guard lock(mutex);
    order.push_back(what);
  };
  worker.on_stop([&] { note("first registered"); });
  worker.on_stop([&] { note("last registered"); });
  // A task's captures are released on the worker, even when it never runs.
  std::atomic<bool> released_on_worker{false};
  // Reports which thread destroys it. It carries its own Worker handle, which is still there in
  // the destructor's body because members are destroyed after it.
  struct Capture {
    Capture(Worker w, std::atomic<bool>* f) : worker(std::move(w)), flag(f) {}
    ~Capture() { *flag = worker.is_current(); }
    Worker worker;
    std::atomic<bool>* flag;
  };
  // Keeps the worker busy for 100 ms, so that the stop below finds the next task still queued.
  worker.post([&] { std::this_thread::sleep_for(100ms); });
  // Held through a shared_ptr so that moving or copying the lambda into the queue does not run
  // ~Capture on this thread. The flag is set when the last reference goes.
  worker.post([capture = std::make_shared<Capture>(worker, &released_on_worker)] {});

  EXPECT_TRUE(worker.stop(2s).ok());
  EXPECT_EQ(order, (std::vector<std::string>{"last registered", "first registered"}));
  EXPECT_TRUE(hooks_on_worker);
  EXPECT_TRUE(released_on_worker);

  worker.post([&] { late_ran = true; });
  EXPECT_TRUE(worker.stop(2s).ok()) << "stopping twice is harmless";
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(late_ran);
}

TEST(Worker, StopWithABusyTaskReturnsAtItsDeadlineAndTheWorkerEndsAfterTheTask) {
  Worker worker = start("busy-test");
  std::atomic<bool> busy{false}, release{false}, pending_ran{false}, hook_ran{false};
  worker.post([&] {
    busy = true;
    while (!release) std::this_thread::sleep_for(5ms);
  });
  for (int i = 0; i < 100; ++i) worker.post([&] { pending_ran = true; });
  worker.on_stop([&] { hook_ran = true; });
  // The first task must be running before the stop. Were it still queued, it could be dropped like
  // the others and the stop would not time out.
  ASSERT_TRUE(test::wait_until([&] { return busy.load(); }, 5s));

  const auto start_time = std::chrono::steady_clock::now();
  const auto stopped = worker.stop(300ms);
  const auto took = std::chrono::steady_clock::now() - start_time;
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.code(), Errc::TimedOut);
  EXPECT_GE(took, 290ms);
  // The task is not released until later, so returning within a second shows that the stop gave up
  // at its 300 ms deadline instead of waiting for the task.
  EXPECT_LT(took, 1s);

  release = true;
  // The clean-up runs although stop has already answered TimedOut: the worker carries on with its
  // ending once the task returns.
  EXPECT_TRUE(test::wait_until([&] { return hook_ran.load(); }, 5s));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(pending_ran) << "tasks that had not started were dropped";
}

// Threads of this process with `name`, as /proc lists them.
int threads_named(const std::string& name) {
  int count = 0;
  GDir* dir = g_dir_open("/proc/self/task", 0, nullptr);
  // Not 0, which callers would take to mean that the thread has ended.
  if (!dir) return -1;
  while (const char* tid = g_dir_read_name(dir)) {
    gchar* text = nullptr;
    const std::string path = std::string("/proc/self/task/") + tid + "/comm";
    // A thread may end between the listing and this read. Its file then cannot be read and it is
    // not counted.
    if (g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) {
      // The kernel ends comm with a line feed and keeps at most 15 bytes of a thread's name, so a
      // longer name would never match here.
      if (name + "\n" == text) ++count;
      g_free(text);
    }
  }
  g_dir_close(dir);
  return count;
}

TEST(Worker, AWorkerPastItsDeadlineStaysJoinableAndALaterStopWaitsForItsEnd) {
  Worker worker = start("late-test");
  std::atomic<bool> busy{false}, release{false}, task_ended{false};
  worker.post([&] {
    busy = true;
    while (!release) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(150ms);  // still going for a while once released
    task_ended = true;
  });
  ASSERT_TRUE(test::wait_until([&] { return busy.load(); }, 5s));

  EXPECT_EQ(worker.stop(100ms).code(), Errc::TimedOut);
  EXPECT_EQ(worker.stop(100ms).code(), Errc::TimedOut) << "the task still runs";
  release = true;
  const auto start_time = std::chrono::steady_clock::now();
  EXPECT_TRUE(worker.stop(5s).ok());
  EXPECT_TRUE(task_ended) << "stop answered before the thread ended";
  // After the release the task sleeps for 150 ms, so a stop that really waits takes about that
  // long. The bound leaves 50 ms for the time between the release and the clock's start.
  EXPECT_GE(std::chrono::steady_clock::now() - start_time, 100ms);
  EXPECT_TRUE(test::wait_until([] { return threads_named("late-test") == 0; }, 1s));
  EXPECT_TRUE(worker.stop(1s).ok());
}

TEST(Worker, TheLastHandleOfAWorkerPastItsDeadlineEndsItWhoeverDropsIt) {
  // The thread still runs when the last handle goes: it holds the last reference itself and
  // ends on its own.
  {
    // Declared outside the handle's scope because the thread goes on reading release after the
    // handle is gone. The wait at the end of this block keeps both flags alive until the thread
    // has ended.
    std::atomic<bool> busy{false}, release{false};
    {
      Worker worker = start("dropped-busy");
      worker.post([&] {
        busy = true;
        while (!release) std::this_thread::sleep_for(5ms);
      });
      ASSERT_TRUE(test::wait_until([&] { return busy.load(); }, 5s));
      EXPECT_EQ(worker.stop(50ms).code(), Errc::TimedOut);
    }
    release = true;
    EXPECT_TRUE(test::wait_until([] { return threads_named("dropped-busy") == 0; }, 5s));
  }
  // The thread has ended when the last handle goes: the handle's end joins it.
  {
    std::atomic<bool> busy{false}, release{false}, cleaned_up{false};
    // Declared after the flags, so it is destroyed before them.
    Worker worker = start("dropped-ended");
    worker.post([&] {
      busy = true;
      while (!release) std::this_thread::sleep_for(5ms);
    });
    worker.on_stop([&] { cleaned_up = true; });
    ASSERT_TRUE(test::wait_until([&] { return busy.load(); }, 5s));
    EXPECT_EQ(worker.stop(50ms).code(), Errc::TimedOut);
    release = true;
    ASSERT_TRUE(test::wait_until([&] { return cleaned_up.load(); }, 5s));
    EXPECT_TRUE(test::wait_until([] { return threads_named("dropped-ended") == 0; }, 5s));
  }
}

TEST(Worker, AWorkerCannotStopItself) {
  Worker worker = start("self-test");
  std::atomic<bool> done{false};
  // Starts as a different error, so that Invalid can only have come from the stop call.
  std::atomic<Errc> code{Errc::Failed};
  worker.post([&] {
    code = worker.stop(1s).code();
    done = true;
  });
  ASSERT_TRUE(test::wait_until([&] { return done.load(); }, 5s));
  EXPECT_EQ(code.load(), Errc::Invalid);
  // The refused call has not used up the stop: another thread can still end the worker.
  EXPECT_TRUE(worker.stop(2s).ok());
}

}  // namespace
}  // namespace zel
