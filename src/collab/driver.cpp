// The chat engine's driver, on the engine's worker: it feeds the engine what happens (commands,
// the connection's events, the outcomes of the sign-in, refreshes and keychain calls, the time)
// and carries out the effects the engine returns, in their order.
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "collab/chat_state.hpp"
#include "collab/engine.hpp"
#include "collab/wire.hpp"
#include "config.hpp"
#include "oidc/oidc.hpp"
#include "overloaded.hpp"
#include "platform/websocket.hpp"

namespace zel::collab {

using nlohmann::json;

namespace {

// A close the peer never sent: the platform's code for a connection that just dropped, and the
// code of a close frame without a status.
constexpr int CLOSE_ABNORMAL = 1006;
constexpr int CLOSE_NO_STATUS = 1005;
// A connection this side closed gets this long for the closing handshake before it is dropped.
constexpr Millis CLOSING_GRACE{2000};

Tokens tokens_of(oidc::Tokens t) {
  return Tokens{std::move(t.access_token), std::move(t.refresh_token), t.expires_at};
}

AuthError error_of(const oidc::OidcErr& e) {
  const AuthFailure kind = e.kind == oidc::OidcErr::Kind::Invalid   ? AuthFailure::Invalid
                           : e.kind == oidc::OidcErr::Kind::Network ? AuthFailure::Network
                                                                    : AuthFailure::Cancelled;
  return AuthError{kind, e.detail()};
}

}  // namespace

class Driver {
 public:
  Driver(platform::AppHandle app, std::shared_ptr<Collab> collab)
      : app_(std::move(app)), collab_(std::move(collab)), engine_(collab_->schedule) {}

  void start() { keychain(Job{Job::Load, {}, false}); }

  // Every event goes through here: the engine takes them one at a time, in order, and an event
  // raised while effects are carried out waits for the ones before it.
  void feed(Event event) {
    queue_.push_back(std::move(event));
    if (busy_) return;
    busy_ = true;
    while (!queue_.empty() && !stopped_) {
      Event next = std::move(queue_.front());
      queue_.pop_front();
      for (auto& effect : engine_.handle(std::move(next), std::chrono::steady_clock::now())) {
        perform(effect);
        if (stopped_) break;
      }
    }
    busy_ = false;
    if (!stopped_) arm_timer();
  }

  // The program is ending: the engine stops without signing out, and everything in flight is
  // dropped here, on the worker.
  void close() {
    feed(ev::ChannelClosed{});
    shut_down();
  }

 private:
  struct Job {
    enum Kind { Load, Save, Clear } kind;
    std::string refresh_token;
    bool report;
  };

  void perform(Effect& effect) {
    std::visit(
        Overloaded{
            [&](fx::SetStatus& e) { set_status(app_, *collab_, e.status); },
            [&](fx::ClearSession&) {
              std::lock_guard lock(collab_->mutex);
              clear_session(collab_->shared);
            },
            [&](fx::SetMe& e) {
              std::lock_guard lock(collab_->mutex);
              collab_->shared.me = std::move(e.me);
            },
            [&](fx::Notice& e) {
              json data{{"code", e.code}};
              if (e.detail) data["detail"] = *e.detail;
              emit(app_, "notice", data);
            },
            [&](fx::ServerMessage& e) { on_server(app_, *collab_, e.msg); },
            [&](fx::StartLogin&) { start_login(); },
            [&](fx::AbandonLogin&) { login_ = {}; },
            [&](fx::StartRefresh& e) { start_refresh(e.refresh_token); },
            [&](fx::SaveRefresh& e) {
              keychain(Job{Job::Save, std::move(e.refresh_token), e.report});
            },
            [&](fx::ClearRefresh&) {
              keychain(Job{Job::Clear, {}, false});
            },
            [&](fx::EndSession& e) { end_session(e.refresh_token); },
            [&](fx::Connect&) { connect(); },
            [&](fx::SendFrame& e) {
              const bool written = socket_.send_text(e.text).ok();
              // The platform queues the frame in order; its outcome joins the events in order.
              queue_.push_back(written ? Event{ev::FrameWritten{}} : Event{ev::WriteFailed{}});
            },
            [&](fx::Disconnect& e) { disconnect(e.close_frame); },
            [&](fx::Stop&) { shut_down(); },
        },
        effect);
  }

  void arm_timer() {
    const auto deadline = engine_.next_deadline();
    if (!deadline) {
      timer_ = {};
      return;
    }
    const auto wait = std::max(
        Millis{0}, std::chrono::ceil<Millis>(*deadline - std::chrono::steady_clock::now()));
    timer_ = collab_->worker.after(wait, [this] {
      note_quiet_traffic();
      feed(ev::Tick{});
    });
  }

  // The server's pings are answered below the events and never reach the engine; the socket
  // still shows when data last came in. Data since the last look is a sign of life.
  void note_quiet_traffic() {
    const auto now = std::chrono::steady_clock::now();
    const auto quiet = socket_.quiet_for();
    if (quiet && last_look_ && *quiet < now - *last_look_) feed(ev::OtherFrame{});
    last_look_ = quiet ? std::optional(now) : std::nullopt;
  }

  void start_login() {
    auto app = app_;
    login_ = oidc::login([app](const std::string& url) { open_login(app, url); },
                         oidc::build_issuer(), config::CLIENT_ID,
                         [this](oidc::TokenResult r) {
                           if (r.ok())
                             return feed(ev::LoginSucceeded{tokens_of(std::move(r).value())});
                           feed(ev::LoginFailed{error_of(r.error())});
                         });
  }

  void start_refresh(const std::string& refresh_token) {
    refresh_ = oidc::refresh(oidc::build_issuer(), config::CLIENT_ID, refresh_token,
                             [this](oidc::TokenResult r) {
                               if (r.ok()) {
                                 return feed(ev::RefreshSucceeded{tokens_of(std::move(r).value())});
                               }
                               feed(ev::RefreshFailed{error_of(r.error())});
                             });
  }

  void end_session(const std::string& refresh_token) {
    end_session_ = oidc::end_session(oidc::build_issuer(), config::CLIENT_ID, refresh_token,
                                     [this] { feed(ev::SessionEndedAtProvider{}); });
  }

  // Keychain calls run one after another, in the order the engine asked for them.
  void keychain(Job job) {
    jobs_.push_back(std::move(job));
    next_job();
  }

  // The call under way has answered: the next one may start (the engine may have queued one more
  // while it took the answer).
  void job_done() {
    keychain_busy_ = false;
    next_job();
  }

  void next_job() {
    if (keychain_busy_ || jobs_.empty() || stopped_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    keychain_busy_ = true;
    switch (job.kind) {
      case Job::Load:
        keychain_op_ = oidc::load_refresh([this](std::optional<std::string> stored) {
          keychain_busy_ = false;
          feed(ev::Started{std::move(stored)});
          next_job();
        });
        break;
      case Job::Save:
        keychain_op_ = oidc::save_refresh(std::move(job.refresh_token),
                                          [this, report = job.report](platform::Status saved) {
                                            keychain_busy_ = false;
                                            if (report) {
                                              std::optional<std::string> error;
                                              if (!saved.ok()) error = saved.error().message;
                                              feed(ev::RefreshSaved{std::move(error)});
                                            }
                                            next_job();
                                          });
        break;
      case Job::Clear:
        keychain_op_ = oidc::clear_refresh([this] { job_done(); });
        break;
    }
  }

  void connect() {
    drop_socket();
    const auto generation = ++generation_;
    platform::WebSocketOptions options;
    // The engine keeps its own limit for the opening; the platform's only backs it up.
    options.handshake_limit = collab_->schedule.connect_timeout + Millis{1000};
    options.max_incoming_bytes = MAX_FRAME_BYTES;
    opened_ = false;
    socket_ = platform::WebSocket::connect(
        config::CHAT_ENDPOINT, std::move(options),
        [this, generation](platform::WsEvent event) { on_socket(generation, std::move(event)); });
  }

  void on_socket(std::uint64_t generation, platform::WsEvent event) {
    if (generation != generation_) return;  // a connection the engine has let go
    std::visit(Overloaded{
                   [&](platform::WsOpened&) {
                     opened_ = true;
                     feed(ev::Opened{});
                   },
                   [&](platform::WsText& e) { feed(ev::TextFrame{std::move(e.text)}); },
                   [&](platform::WsClosed& e) {
                     if (e.code == CLOSE_ABNORMAL) return feed(ev::StreamEnded{});
                     std::optional<int> code;
                     if (e.code != CLOSE_NO_STATUS && e.code != 0) code = e.code;
                     feed(ev::CloseFrame{code});
                   },
                   [&](platform::WsFailed& e) {
                     if (opened_) return feed(ev::ReadFailed{e.error.message});
                     feed(ev::OpenFailed{e.error.message});
                   },
               },
               event);
  }

  // Lets the current connection go. With a close frame, it gets a moment for the closing
  // handshake, and its events are no longer wanted.
  void disconnect(bool close_frame) {
    ++generation_;
    if (close_frame && socket_.is_open()) {
      socket_.close(0, "");
      closing_ = std::move(socket_);
      closing_timer_ = collab_->worker.after(CLOSING_GRACE, [this] { closing_.reset(); });
    }
    drop_socket();
  }

  void drop_socket() {
    socket_.reset();
    socket_ = {};
  }

  void shut_down() {
    stopped_ = true;
    collab_->closed.store(true);
    timer_ = {};
    closing_timer_ = {};
    login_ = {};
    refresh_ = {};
    end_session_ = {};
    keychain_op_ = {};
    jobs_.clear();
    queue_.clear();
    ++generation_;
    socket_.reset();
    closing_.reset();
  }

  platform::AppHandle app_;
  std::shared_ptr<Collab> collab_;
  Engine engine_;
  std::deque<Event> queue_;
  bool busy_ = false;
  bool stopped_ = false;

  platform::Timer timer_;
  oidc::LoginAttempt login_;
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
  std::optional<std::chrono::steady_clock::time_point> last_look_;  // see note_quiet_traffic
};

void feed_command(Driver& driver, Cmd cmd) {
  std::visit([&](auto& c) { driver.feed(Event{std::move(c)}); }, cmd);
}

void start_driver(const platform::AppHandle& app, const std::shared_ptr<Collab>& collab) {
  collab->worker.post([app, collab] {
    collab->driver = std::make_shared<Driver>(app, collab);
    // The driver goes with the worker, on the worker; the channel closes first, which is no
    // sign-out.
    collab->worker.on_stop([collab] {
      if (auto driver = std::exchange(collab->driver, nullptr)) driver->close();
    });
    collab->driver->start();
  });
}

}  // namespace zel::collab
