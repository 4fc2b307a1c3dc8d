#include "platform/runtime.hpp"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace zel::runtime {
namespace {

constexpr int WORKER_COUNT = 2;

void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    // A failing task must not take the process with it.
  }
}

// Runs `task` with a fresh main context as this thread's default, then lets callbacks that the task
// left behind on it run (GDBus and libsoup finish some clean-up in idle callbacks).
void run_with_own_context(const std::function<void()>& task) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  run_guarded(task);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// The shared workers. The pool is created on first use and deliberately never destroyed: the
// workers may still be blocked in a call when the process exits, and tearing the queue down under
// them from a static destructor would crash the exit.
class Pool {
 public:
  Pool() {
    for (int i = 0; i < WORKER_COUNT; ++i) {
      try {
        std::thread(&Pool::work, this).detach();
        ++started_;
      } catch (...) {
      }
    }
  }

  void push(std::function<void()> task) {
    if (started_ == 0) {
      // No worker could be started: run the task on a thread of its own rather than lose it.
      spawn_long_lived(std::move(task));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      run_guarded(task);
      task = nullptr;
      while (g_main_context_iteration(context, FALSE)) {
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  int started_ = 0;
};

Pool& pool() {
  static Pool* instance = new Pool();
  return *instance;
}

}  // namespace

void spawn(std::function<void()> task) {
  if (!task) return;
  pool().push(std::move(task));
}

bool spawn_long_lived(std::function<void()> task) {
  if (!task) return false;
  try {
    std::thread([task = std::move(task)] { run_with_own_context(task); }).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace zel::runtime
