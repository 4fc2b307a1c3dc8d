#pragma once
// The chat engine's driver, on the chat's worker: it feeds the engine what happens (commands, the
// connection's events, the outcomes of the sign-in, refreshes and keychain calls, the time),
// carries out the effects the engine returns, in their order, and hands those for the page to the
// output side.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "collab/chat.hpp"
#include "collab/engine.hpp"
#include "collab/output.hpp"
#include "keychain_entry.hpp"
#include "oidc/sign_in.hpp"
#include "platform/operation.hpp"
#include "platform/websocket.hpp"
#include "platform/worker.hpp"

namespace zel::collab {

class Driver {
 public:
  Driver(platform::Worker worker, const ChatSettings& settings, oidc::SignIn sign_in,
         KeychainEntry refresh_store, Output output);

  // Reads the stored refresh token: the engine's first event.
  void start();

  // Every event goes through here: the engine takes them one at a time, in order, and an event
  // raised while effects are carried out waits for the ones before it. What the page is to see
  // leaves as one batch once the queue is empty.
  void feed(Event event);

  // The program is ending: the engine stops without signing out, and everything in flight is
  // dropped here, on the worker.
  void close();

 private:
  struct Job {
    enum Kind { Load, Save, Clear } kind;
    std::string refresh_token;
    bool report;
  };

  void perform(Effect& effect);
  void arm_timer();
  void look_at_socket();
  void send_frame(const std::string& text);
  void start_login();
  void start_refresh(const std::string& refresh_token);
  void end_session(const std::string& refresh_token);
  void keychain(Job job);
  void next_job();
  void connect();
  void on_socket(std::uint64_t generation, platform::WsEvent event);
  void disconnect(bool close_frame);
  void shut_down();

  platform::Worker worker_;
  ChatSchedule schedule_;
  std::string endpoint_;
  oidc::SignIn sign_in_;
  KeychainEntry refresh_store_;
  Output output_;
  Engine engine_;
  std::deque<Event> queue_;
  bool busy_ = false;
  bool stopped_ = false;

  platform::Timer timer_;
  platform::Operation login_;
  platform::Operation refresh_;
  platform::Operation end_session_;
  std::deque<Job> jobs_;
  platform::Operation keychain_op_;
  bool keychain_busy_ = false;

  platform::WebSocket socket_;
  platform::WebSocket closing_;
  platform::Timer closing_timer_;
  std::uint64_t generation_ = 0;
  bool opened_ = false;
  // Frames handed to the socket that the server has not yet acknowledged (see look_at_socket).
  std::size_t unconfirmed_frames_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_look_;
};

}  // namespace zel::collab
