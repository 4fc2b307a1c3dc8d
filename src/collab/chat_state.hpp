#pragma once
// Inside the chat module: the state the page's commands and the engine's driver share, and the
// operations both use.
#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "collab/commands.hpp"
#include "collab/state.hpp"
#include "platform/app_handle.hpp"
#include "platform/worker.hpp"
#include "schedule.hpp"

namespace zel::collab {

class Driver;

// Registered with the application for its whole life.
struct Collab {
  Collab(platform::Worker worker, ChatSchedule schedule)
      : worker(std::move(worker)), schedule(schedule) {}

  // The engine's worker; its task queue is the command channel (first in, first out, unbounded).
  platform::Worker worker;
  ChatSchedule schedule;
  // Set when the engine has ended or the program is ending: the commands answer "channel closed".
  std::atomic<bool> closed{false};

  // One lock, held only for short copies.
  std::mutex mutex;
  Shared shared;

  // Lives on the worker and is touched only there.
  std::shared_ptr<Driver> driver;
};

// Sends one "collab" event {"kind", "data"} to the chat window's page. Any thread.
void emit(const platform::AppHandle& app, std::string_view kind, const nlohmann::json& data);

// Records `status` and tells the page when it changed.
void set_status(const platform::AppHandle& app, Collab& collab, const Status& status);

// True when the chat window exists, is shown and has the focus. Any thread (asks the UI thread).
bool chat_focused(const platform::AppHandle& app);

// Opens a sign-in address in the system browser.
void open_login(const platform::AppHandle& app, const std::string& url);

// Hands one parsed server message to the bookkeeping, the notification and the page.
void on_server(const platform::AppHandle& app, Collab& collab, const nlohmann::json& msg);

// Puts a command on the channel: false when the channel is closed.
bool queue_command(const std::shared_ptr<Collab>& collab, Cmd cmd);

// Hands a command to the engine (on the worker).
void feed_command(Driver& driver, Cmd cmd);

// Starts the driver on the engine's worker.
void start_driver(const platform::AppHandle& app, const std::shared_ptr<Collab>& collab);

}  // namespace zel::collab
