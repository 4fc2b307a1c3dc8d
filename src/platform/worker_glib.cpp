// Workers over GMainContext and GMainLoop.
#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/detail/timer.hpp"
#include "platform/handles.hpp"
#include "platform/worker.hpp"

namespace zel::platform {

struct Worker::State {
  std::string name;

  std::mutex mutex;  // guards everything below up to the thread
  gcontext context;  // null once the thread has let go of it
  gsource queue_source;
  std::deque<Task> queue;
  std::vector<Task> stop_hooks;
  bool stopping = false;    // stop() has begun: posts are dropped
  bool loop_ended = false;  // the thread has let go of its context
  bool finished = false;    // the thread is about to return
  std::condition_variable finished_cv;

  gloop loop;
  std::thread thread;  // joinable until a stop() has seen it end, or the last handle goes
  std::atomic<std::thread::id> thread_id{};
  std::mutex stop_mutex;  // one stop() at a time

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!thread.joinable()) return;
    // The thread holds a reference while it runs, so a last reference dropped on another thread
    // goes after the thread has let go of its own: the join waits for its last instructions.
    // Dropped on the thread itself, it was the thread's own, at its very end, and nothing of the
    // worker runs after it: letting the thread finish unjoined loses nothing.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
};

namespace {

// After the loop ends, cancelled operations still report back (GTask answers from an idle); this
// many turns is plenty for them and bounds a source that keeps itself ready.
constexpr int DRAIN_TURNS = 200;

void run_guarded(Task& task) {
  try {
    task();
  } catch (...) {
    // A failing task must not take the worker, or the process, with it.
  }
}

struct QueueSource {
  GSource base;
  Worker::State* state;
};

gboolean dispatch_queue(GSource* source, GSourceFunc, gpointer) {
  g_source_set_ready_time(source, -1);
  Worker::State* state = reinterpret_cast<QueueSource*>(source)->state;
  std::deque<Task> batch;
  {
    std::lock_guard lock(state->mutex);
    batch.swap(state->queue);
  }
  while (!batch.empty()) {
    {
      std::lock_guard lock(state->mutex);
      if (state->stopping) break;
    }
    Task task = std::move(batch.front());
    batch.pop_front();
    run_guarded(task);
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs queue_funcs = {nullptr, nullptr, dispatch_queue, nullptr, nullptr, nullptr};

// The thread holds its worker's state, by value, for as long as it runs.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void run_thread(std::shared_ptr<Worker::State> state) {
  state->thread_id = std::this_thread::get_id();
  pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
  GMainContext* context = state->context.get();
  g_main_context_push_thread_default(context);
  g_main_loop_run(state->loop.get());

  std::deque<Task> dropped;
  {
    std::lock_guard lock(state->mutex);
    state->stopping = true;
    dropped.swap(state->queue);
  }
  dropped.clear();  // what the tasks captured goes here, on the worker
  for (int i = 0; i < DRAIN_TURNS && g_main_context_iteration(context, FALSE); ++i) {
  }
  gsource queue_source;
  gcontext own_context;
  {
    std::lock_guard lock(state->mutex);
    queue_source = std::move(state->queue_source);
    own_context = std::move(state->context);
    state->loop_ended = true;
  }
  g_source_destroy(queue_source.get());
  queue_source.reset();
  state->loop.reset();
  g_main_context_pop_thread_default(context);
  // Usually the last reference: the context's remaining sources (timers nobody cancelled) are
  // destroyed here, on the worker, with what they captured.
  own_context.reset();

  std::lock_guard lock(state->mutex);
  state->finished = true;
  state->finished_cv.notify_all();
}

gboolean begin_stop(gpointer data) {
  auto* state = static_cast<Worker::State*>(data);
  std::vector<Task> hooks;
  {
    std::lock_guard lock(state->mutex);
    hooks.swap(state->stop_hooks);
  }
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) run_guarded(*it);
  hooks.clear();
  g_main_loop_quit(state->loop.get());
  return G_SOURCE_REMOVE;
}

}  // namespace

// --- Worker --------------------------------------------------------------------------------------

Result<Worker> Worker::start(const std::string& name) {
  auto state = std::make_shared<Worker::State>();
  state->name = name;
  state->context.reset(g_main_context_new());
  state->loop.reset(g_main_loop_new(state->context.get(), FALSE));
  state->queue_source.reset(g_source_new(&queue_funcs, sizeof(QueueSource)));
  reinterpret_cast<QueueSource*>(state->queue_source.get())->state = state.get();
  g_source_set_ready_time(state->queue_source.get(), -1);
  g_source_attach(state->queue_source.get(), state->context.get());
  try {
    state->thread = std::thread(run_thread, state);
  } catch (const std::exception& e) {
    g_source_destroy(state->queue_source.get());
    return error(Errc::Failed, std::string("cannot start the worker thread: ") + e.what());
  }
  return Worker{std::move(state)};
}

void Worker::post(Task task) const {
  if (!task) return;
  std::unique_lock lock(state_->mutex);
  if (state_->stopping || state_->loop_ended) {
    lock.unlock();
    return;  // `task` and its captures go with this frame
  }
  state_->queue.push_back(std::move(task));
  // Thread-safe: marks the source ready and wakes the worker's context.
  g_source_set_ready_time(state_->queue_source.get(), 0);
}

Timer Worker::after(std::chrono::milliseconds delay, Task task) const {
  std::lock_guard lock(state_->mutex);
  if (!task || state_->stopping || state_->loop_ended) return Timer{};
  return Timer::State::start(state_->context.get(), delay, std::move(task));
}

void Worker::on_stop(Task cleanup) const {
  if (!cleanup) return;
  std::lock_guard lock(state_->mutex);
  if (!state_->stopping) state_->stop_hooks.push_back(std::move(cleanup));
}

bool Worker::is_current() const {
  return state_->thread_id.load() == std::this_thread::get_id();
}

Result<void> Worker::stop(std::chrono::milliseconds deadline) const {
  if (is_current()) return error(Errc::Invalid, "a worker cannot stop itself");
  std::lock_guard stop_lock(state_->stop_mutex);
  if (!state_->thread.joinable()) return ok();
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopping && !state_->loop_ended) {
      state_->stopping = true;
      gsource source{g_idle_source_new()};
      g_source_set_priority(source.get(), G_PRIORITY_HIGH);
      g_source_set_callback(source.get(), begin_stop, state_.get(), nullptr);
      g_source_attach(source.get(), state_->context.get());
    }
  }
  std::unique_lock lock(state_->mutex);
  const bool finished =
      state_->finished_cv.wait_for(lock, deadline, [this] { return state_->finished; });
  lock.unlock();
  if (!finished) {
    return error(Errc::TimedOut, "the worker " + state_->name + " was still busy at its deadline");
  }
  state_->thread.join();
  return ok();
}

}  // namespace zel::platform
