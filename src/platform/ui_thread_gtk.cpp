#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/detail/timer.hpp"
#include "platform/handles.hpp"
#include "platform/ui_thread.hpp"

namespace zel::platform {
namespace {

std::atomic<std::thread::id> ui_thread_id{};
std::atomic<bool> loop_ended{false};

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  delete static_cast<Task*>(data);
}

// An idle source on the default context rather than g_main_context_invoke: invoke runs the task
// inline on the calling thread whenever no thread owns the context at that moment (before the main
// loop starts, after it ends), which would run UI work on a worker thread.
void attach(Task task) {
  const gsource source{g_idle_source_new()};
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), run_task, new Task(std::move(task)), free_task);
  g_source_attach(source.get(), g_main_context_default());
}

// One caller of call_on_ui waiting for its task.
class Wait {
 public:
  // True when the task may run now (the caller still waits for it).
  bool claim() {
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    running_ = true;
    return true;
  }
  // The task has run, or was dropped without running.
  void finish() {
    std::lock_guard lock(mutex_);
    ran_ = running_;
    finished_ = true;
    cv_.notify_all();
  }
  // The main loop has ended: the caller stops waiting unless the task is already running.
  void abandon() {
    std::lock_guard lock(mutex_);
    if (running_) return;
    finished_ = true;
    cv_.notify_all();
  }
  bool await() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return finished_; });
    return ran_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool running_ = false;
  bool finished_ = false;
  bool ran_ = false;
};

struct Guard {
  explicit Guard(std::shared_ptr<Wait> w) : wait(std::move(w)) {}
  ~Guard() { wait->finish(); }
  std::shared_ptr<Wait> wait;
};

std::mutex waits_mutex;
std::set<std::shared_ptr<Wait>> waits;

}  // namespace

void set_ui_thread() {
  ui_thread_id = std::this_thread::get_id();
  loop_ended = false;
}

bool on_ui_thread() {
  return ui_thread_id.load() == std::this_thread::get_id();
}

void post_to_ui(std::function<void()> task) {
  if (task) attach(std::move(task));
}

Result<void> call_on_ui(std::function<void()> task) {
  if (!task) return error(Errc::Invalid, "no task");
  if (on_ui_thread()) {
    task();
    return ok();
  }
  auto wait = std::make_shared<Wait>();
  {
    std::lock_guard lock(waits_mutex);
    if (loop_ended) return error(Errc::Closed, "the UI thread's main loop has ended");
    waits.insert(wait);
  }
  // The guard lives inside the posted task: it signals the waiter when the task has run, or when
  // the source is dropped without running and destroys the task.
  auto guard = std::make_shared<Guard>(wait);
  attach([task = std::move(task), guard = std::move(guard)]() mutable {
    if (guard->wait->claim()) task();
    guard.reset();
  });
  const bool ran = wait->await();
  std::lock_guard lock(waits_mutex);
  waits.erase(wait);
  if (!ran) return error(Errc::Closed, "the UI thread's main loop ended before the task ran");
  return ok();
}

Timer ui_timer(std::chrono::milliseconds delay, std::function<void()> task) {
  if (!task) return Timer{};
  return Timer::State::start(g_main_context_default(), delay, std::move(task));
}

void ui_loop_ended() {
  std::lock_guard lock(waits_mutex);
  loop_ended = true;
  // Nobody will run these tasks any more: release their callers, who may be threads that the
  // program joins while it shuts down.
  for (const auto& wait : waits) wait->abandon();
}

}  // namespace zel::platform
