#include "platform/runtime.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "bus_fixture.hpp"

namespace zel {
namespace {

using namespace std::chrono_literals;

// True when the calling thread has a main context of its own pushed, not the UI thread's.
bool has_own_context() {
  GMainContext* context = g_main_context_get_thread_default();
  return context != nullptr && context != g_main_context_default();
}

TEST(Runtime, SpawnNeverWaitsAndRunsEveryTaskOnAWorkerWithItsOwnContext) {
  const auto caller = std::this_thread::get_id();
  std::atomic<int> ran{0}, wrong{0};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    runtime::spawn([&] {
      if (std::this_thread::get_id() == caller || !has_own_context()) ++wrong;
      std::this_thread::sleep_for(20ms);  // more work than workers: the queue must absorb it
      ++ran;
    });
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_TRUE(test::wait_until([&] { return ran == 20; }, 5s));
  EXPECT_EQ(wrong, 0);
}

TEST(Runtime, AThrowingTaskLeavesTheWorkersRunning) {
  for (int i = 0; i < 4; ++i) runtime::spawn([] { throw 42; });
  std::atomic<bool> ran{false};
  runtime::spawn([&] { ran = true; });
  EXPECT_TRUE(test::wait_until([&] { return ran.load(); }, 5s));
}

TEST(Runtime, ALongLivedTaskHasItsOwnThreadAndContextAndTakesNoWorker) {
  std::atomic<bool> own_context{false}, timer_fired{false};
  // The threads outlive this test's frame by a moment, so they share the flag's ownership.
  auto release = std::make_shared<std::atomic<bool>>(false);
  const auto caller = std::this_thread::get_id();
  ASSERT_TRUE(runtime::spawn_long_lived([&, release] {
    own_context = std::this_thread::get_id() != caller && has_own_context();
    // Sources attached to the thread-default context run on this thread's loop.
    GMainLoop* loop = g_main_loop_new(g_main_context_get_thread_default(), FALSE);
    GSource* timer = g_timeout_source_new(20);
    g_source_set_callback(
        timer,
        [](gpointer l) {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(timer, g_main_context_get_thread_default());
    g_main_loop_run(loop);
    g_source_unref(timer);
    g_main_loop_unref(loop);
    timer_fired = true;
    while (!*release) std::this_thread::sleep_for(5ms);
  }));
  EXPECT_TRUE(test::wait_until([&] { return timer_fired.load(); }, 5s));
  EXPECT_TRUE(own_context);

  // Two more long-lived tasks still leave the shared workers free for short ones.
  for (int i = 0; i < 2; ++i) {
    runtime::spawn_long_lived([release] {
      while (!*release) std::this_thread::sleep_for(5ms);
    });
  }
  std::atomic<bool> short_ran{false};
  runtime::spawn([&] { short_ran = true; });
  EXPECT_TRUE(test::wait_until([&] { return short_ran.load(); }, 5s));
  *release = true;
}

}  // namespace
}  // namespace zel
