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
namespace detail {

struct WorkerImpl {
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
  std::thread thread;
  std::atomic<std::thread::id> thread_id{};
  std::mutex stop_mutex;  // one stop() at a time
  bool joined = false;
};

}  // namespace detail

namespace {

using detail::WorkerImpl;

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
  WorkerImpl* impl;
};

gboolean dispatch_queue(GSource* source, GSourceFunc, gpointer) {
  g_source_set_ready_time(source, -1);
  WorkerImpl* impl = reinterpret_cast<QueueSource*>(source)->impl;
  std::deque<Task> batch;
  {
    std::lock_guard lock(impl->mutex);
    batch.swap(impl->queue);
  }
  while (!batch.empty()) {
    {
      std::lock_guard lock(impl->mutex);
      if (impl->stopping) break;
    }
    Task task = std::move(batch.front());
    batch.pop_front();
    run_guarded(task);
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs queue_funcs = {nullptr, nullptr, dispatch_queue, nullptr, nullptr, nullptr};

void run_thread(std::shared_ptr<WorkerImpl> impl) {
  impl->thread_id = std::this_thread::get_id();
  pthread_setname_np(pthread_self(), impl->name.substr(0, 15).c_str());
  GMainContext* context = impl->context.get();
  g_main_context_push_thread_default(context);
  g_main_loop_run(impl->loop.get());

  std::deque<Task> dropped;
  {
    std::lock_guard lock(impl->mutex);
    impl->stopping = true;
    dropped.swap(impl->queue);
  }
  dropped.clear();  // what the tasks captured goes here, on the worker
  for (int i = 0; i < DRAIN_TURNS && g_main_context_iteration(context, FALSE); ++i) {
  }
  gsource queue_source;
  gcontext own_context;
  {
    std::lock_guard lock(impl->mutex);
    queue_source = std::move(impl->queue_source);
    own_context = std::move(impl->context);
    impl->loop_ended = true;
  }
  g_source_destroy(queue_source.get());
  queue_source.reset();
  impl->loop.reset();
  g_main_context_pop_thread_default(context);
  // Usually the last reference: the context's remaining sources (timers nobody cancelled) are
  // destroyed here, on the worker, with what they captured.
  own_context.reset();

  std::lock_guard lock(impl->mutex);
  impl->finished = true;
  impl->finished_cv.notify_all();
}

gboolean begin_stop(gpointer data) {
  auto* impl = static_cast<WorkerImpl*>(data);
  std::vector<Task> hooks;
  {
    std::lock_guard lock(impl->mutex);
    hooks.swap(impl->stop_hooks);
  }
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) run_guarded(*it);
  hooks.clear();
  g_main_loop_quit(impl->loop.get());
  return G_SOURCE_REMOVE;
}

}  // namespace

// --- Worker --------------------------------------------------------------------------------------

Result<Worker> Worker::start(const std::string& name) {
  auto impl = std::make_shared<WorkerImpl>();
  impl->name = name;
  impl->context.reset(g_main_context_new());
  impl->loop.reset(g_main_loop_new(impl->context.get(), FALSE));
  impl->queue_source.reset(g_source_new(&queue_funcs, sizeof(QueueSource)));
  reinterpret_cast<QueueSource*>(impl->queue_source.get())->impl = impl.get();
  g_source_set_ready_time(impl->queue_source.get(), -1);
  g_source_attach(impl->queue_source.get(), impl->context.get());
  try {
    impl->thread = std::thread(run_thread, impl);
  } catch (const std::exception& e) {
    g_source_destroy(impl->queue_source.get());
    return error(Errc::Failed, std::string("cannot start the worker thread: ") + e.what());
  }
  return Worker{std::move(impl)};
}

void Worker::post(Task task) const {
  if (!task) return;
  std::unique_lock lock(impl_->mutex);
  if (impl_->stopping || impl_->loop_ended) {
    lock.unlock();
    return;  // `task` and its captures go with this frame
  }
  impl_->queue.push_back(std::move(task));
  // Thread-safe: marks the source ready and wakes the worker's context.
  g_source_set_ready_time(impl_->queue_source.get(), 0);
}

Timer Worker::after(std::chrono::milliseconds delay, Task task) const {
  std::lock_guard lock(impl_->mutex);
  if (!task || impl_->stopping || impl_->loop_ended) return Timer{};
  return Timer::State::start(impl_->context.get(), delay, std::move(task));
}

void Worker::on_stop(Task cleanup) const {
  if (!cleanup) return;
  std::lock_guard lock(impl_->mutex);
  if (!impl_->stopping) impl_->stop_hooks.push_back(std::move(cleanup));
}

bool Worker::is_current() const {
  return impl_->thread_id.load() == std::this_thread::get_id();
}

const std::string& Worker::name() const {
  return impl_->name;
}

Status Worker::stop(std::chrono::milliseconds deadline) const {
  if (is_current()) return error(Errc::Invalid, "a worker cannot stop itself");
  std::lock_guard stop_lock(impl_->stop_mutex);
  if (impl_->joined) return ok();
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->stopping && !impl_->loop_ended) {
      impl_->stopping = true;
      gsource source{g_idle_source_new()};
      g_source_set_priority(source.get(), G_PRIORITY_HIGH);
      g_source_set_callback(source.get(), begin_stop, impl_.get(), nullptr);
      g_source_attach(source.get(), impl_->context.get());
    }
  }
  std::unique_lock lock(impl_->mutex);
  const bool finished =
      impl_->finished_cv.wait_for(lock, deadline, [this] { return impl_->finished; });
  lock.unlock();
  impl_->joined = true;
  if (finished) {
    impl_->thread.join();
    return ok();
  }
  // The thread owns a reference to the worker's state and ends on its own once its task returns.
  impl_->thread.detach();
  return error(Errc::TimedOut, "the worker " + impl_->name + " was still busy at its deadline");
}

}  // namespace zel::platform
