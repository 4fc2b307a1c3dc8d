#include "collab/driver.hpp"

#include <utility>

#include "collab/wire.hpp"
#include "overloaded.hpp"

namespace zel::collab {

namespace {

// A close the peer never sent: the platform's code for a connection that just dropped, and the
// code of a close frame without a status.
constexpr int CLOSE_ABNORMAL = 1006;
constexpr int CLOSE_NO_STATUS = 1005;
// A connection this side closed gets this long for the closing handshake before it is dropped.
constexpr Millis CLOSING_GRACE{2000};

Event refresh_outcome(oidc::TokenResult result) {
  if (result.ok()) return ev::RefreshSucceeded{std::move(result).value()};
  return ev::RefreshFailed{oidc::is_refusal(result.error()), result.error().message};
}

}  // namespace

Driver::Driver(platform::Worker worker, const ChatSettings& settings, oidc::SignIn sign_in,
               KeychainEntry refresh_store, Output output)
    : worker_(std::move(worker)),
      schedule_(settings.schedule),
      endpoint_(settings.endpoint),
      sign_in_(std::move(sign_in)),
      refresh_store_(std::move(refresh_store)),
      output_(std::move(output)),
      engine_(schedule_) {}

void Driver::start() {
  keychain(Job{Job::Load, {}, false});
}

void Driver::feed(Event event) {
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
  output_.flush();
  if (!stopped_) arm_timer();
}

void Driver::close() {
  feed(ev::ChannelClosed{});
  shut_down();
}

void Driver::perform(Effect& effect) {
  std::visit(Overloaded{
                 [&](fx::SetStatus& e) { output_.set_status(e.status); },
                 [&](fx::ClearSession&) { output_.clear_session(); },
                 [&](fx::SetMe& e) { output_.set_me(std::move(e.me)); },
                 [&](fx::Notice& e) { output_.notice(e.code, e.detail); },
                 [&](fx::ServerMessage& e) { output_.server_message(e.msg, e.text); },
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
                 [&](fx::SendFrame& e) { send_frame(e.text); },
                 [&](fx::Disconnect& e) { disconnect(e.close_frame); },
                 [&](fx::Stop&) { shut_down(); },
             },
             effect);
}

void Driver::send_frame(const std::string& text) {
  if (!socket_.send_text(text).ok()) {
    // The frames before it are reported first: their outcomes join the events in order.
    for (; unconfirmed_frames_ > 0; --unconfirmed_frames_) queue_.push_back(ev::FrameWritten{});
    queue_.push_back(ev::WriteFailed{});
    return;
  }
  ++unconfirmed_frames_;
}

void Driver::arm_timer() {
  const auto deadline = engine_.next_deadline();
  if (!deadline) {
    timer_ = {};
    return;
  }
  const auto wait =
      std::max(Millis{0}, std::chrono::ceil<Millis>(*deadline - std::chrono::steady_clock::now()));
  timer_ = worker_.after(wait, [this] {
    look_at_socket();
    feed(ev::Tick{});
  });
}

// What the events cannot tell, the socket can, when the engine's time comes:
// - the server's pings are answered below the events and never reach the engine, but the socket
//   shows when data last came in: data since the last look is a sign of life from that time on;
// - the socket takes a frame at once, and only the server's acknowledgement shows it arrived: once
//   nothing written is left unacknowledged, every frame handed over so far has been written.
void Driver::look_at_socket() {
  const auto now = std::chrono::steady_clock::now();
  const auto quiet = socket_.quiet_for();
  if (quiet && last_look_ && *quiet < now - *last_look_) feed(ev::OtherFrame{now - *quiet});
  last_look_ = quiet ? std::optional(now) : std::nullopt;
  if (unconfirmed_frames_ > 0 && socket_.unacknowledged_bytes().value_or(0) == 0) {
    for (; unconfirmed_frames_ > 0; --unconfirmed_frames_) feed(ev::FrameWritten{});
  }
}

void Driver::start_login() {
  login_ = sign_in_.login([this](oidc::TokenResult r) {
    if (r.ok()) return feed(ev::LoginSucceeded{std::move(r).value()});
    feed(ev::LoginFailed{r.error().message});
  });
}

void Driver::start_refresh(const std::string& refresh_token) {
  refresh_ = sign_in_.refresh(refresh_token,
                              [this](oidc::TokenResult r) { feed(refresh_outcome(std::move(r))); });
}

void Driver::end_session(const std::string& refresh_token) {
  end_session_ =
      sign_in_.end_session(refresh_token, [this] { feed(ev::SessionEndedAtProvider{}); });
}

// Keychain calls run one after another, in the order the engine asked for them.
void Driver::keychain(Job job) {
  jobs_.push_back(std::move(job));
  next_job();
}

void Driver::next_job() {
  if (keychain_busy_ || jobs_.empty() || stopped_) return;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  keychain_busy_ = true;
  // The call under way has answered: the next one may start (the engine may have queued one more
  // while it took the answer).
  auto done = [this] {
    keychain_busy_ = false;
    next_job();
  };
  switch (job.kind) {
    case Job::Load:
      keychain_op_ = refresh_store_.read([this, done](std::optional<std::string> stored) {
        feed(ev::Started{std::move(stored)});
        done();
      });
      break;
    case Job::Save:
      keychain_op_ = refresh_store_.write(
          std::move(job.refresh_token),
          [this, done, report = job.report](const platform::Result<void>& saved) {
            if (report) {
              std::optional<std::string> error;
              if (!saved.ok()) error = saved.error().message;
              feed(ev::RefreshSaved{std::move(error)});
            }
            done();
          });
      break;
    case Job::Clear:
      keychain_op_ = refresh_store_.remove(done);
      break;
  }
}

void Driver::connect() {
  disconnect(false);
  const auto generation = generation_;
  platform::WebSocketOptions options;
  // The engine keeps its own limit for the opening; the platform's only backs it up.
  options.handshake_limit = schedule_.connect_timeout + Millis{1000};
  options.max_incoming_bytes = MAX_FRAME_BYTES;
  opened_ = false;
  socket_ = platform::WebSocket::connect(
      endpoint_, std::move(options),
      [this, generation](platform::WsEvent event) { on_socket(generation, std::move(event)); });
}

void Driver::on_socket(std::uint64_t generation, platform::WsEvent event) {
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

// Lets the current connection (or the attempt to open one) go; its events are no longer wanted.
// With a close frame, it gets a moment for the closing handshake.
void Driver::disconnect(bool close_frame) {
  ++generation_;
  unconfirmed_frames_ = 0;
  last_look_.reset();
  if (close_frame && socket_.is_open()) {
    socket_.close(0, "");
    closing_ = std::move(socket_);
    closing_timer_ = worker_.after(CLOSING_GRACE, [this] { closing_.reset(); });
  }
  socket_.reset();
}

void Driver::shut_down() {
  stopped_ = true;
  output_.close_channel();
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

}  // namespace zel::collab
