#include "collab/engine.hpp"

#include <algorithm>
#include <utility>

#include "collab/wire.hpp"
#include "overloaded.hpp"

namespace zel::collab {

namespace {

// The first wait between attempts, and the wait again after Login or a steady connection.
constexpr Millis FIRST_BACKOFF{1000};

bool is_command(const Event& e) {
  return std::holds_alternative<Send>(e) || std::holds_alternative<Login>(e) ||
         std::holds_alternative<Logout>(e);
}

// What the connection delivers, written frames' outcomes included.
bool is_connection_item(const Event& e) {
  return std::holds_alternative<ev::TextFrame>(e) || std::holds_alternative<ev::CloseFrame>(e) ||
         std::holds_alternative<ev::StreamEnded>(e) || std::holds_alternative<ev::ReadFailed>(e) ||
         std::holds_alternative<ev::OtherFrame>(e) || std::holds_alternative<ev::FrameWritten>(e) ||
         std::holds_alternative<ev::WriteFailed>(e);
}

std::uint64_t whole_seconds(Millis wait) {
  return static_cast<std::uint64_t>((wait.count() + 999) / 1000);
}

}  // namespace

Effects Engine::handle(Event event, TimePoint now) {
  Effects out;
  if (phase_ == Phase::Stopped) return out;
  if (holds(event)) {
    held_.push_back(std::move(event));
    return out;
  }
  process(event, now, out);
  drain(now, out);
  return out;
}

// Commands wait while the engine waits for an operation it must finish first (the keychain, a
// refresh, the opening handshake, the sign-out at the provider). While a refresh runs in a
// connection, the connection is not read either. A closed channel never waits.
bool Engine::holds(const Event& e) const {
  switch (phase_) {
    case Phase::Starting:
    case Phase::SavingLogin:
    case Phase::Refreshing:
    case Phase::Opening:
    case Phase::SigningOut:
      return is_command(e);
    case Phase::Connected:
      return connection_->refreshing && (is_command(e) || is_connection_item(e));
    default:
      return false;
  }
}

void Engine::drain(TimePoint now, Effects& out) {
  while (!held_.empty() && phase_ != Phase::Stopped && !holds(held_.front())) {
    Event e = std::move(held_.front());
    held_.pop_front();
    process(e, now, out);
  }
}

void Engine::process(Event& event, TimePoint now, Effects& out) {
  std::visit(Overloaded{
                 [&](ev::Started& s) {
                   if (phase_ != Phase::Starting) return;
                   held_refresh_ = std::move(s.stored_refresh);
                   top(now, out);
                 },
                 [&](ev::ChannelClosed&) {
                   // The program is ending: nothing is signed out, so the next start connects
                   // again.
                   if (phase_ == Phase::SigningIn) out.push_back(fx::AbandonLogin{});
                   if (phase_ == Phase::Opening || phase_ == Phase::Connected) {
                     out.push_back(fx::Disconnect{false});
                   }
                   connection_.reset();
                   held_.clear();
                   phase_ = Phase::Stopped;
                   out.push_back(fx::Stop{});
                 },
                 [&](Send&) { on_command(event, now, out); },
                 [&](Login&) { on_command(event, now, out); },
                 [&](Logout&) { on_command(event, now, out); },
                 [&](ev::LoginSucceeded& s) {
                   if (phase_ != Phase::SigningIn) return;
                   unsaved_ = std::move(s.tokens);
                   phase_ = Phase::SavingLogin;
                   out.push_back(fx::SaveRefresh{unsaved_->refresh_token, true});
                 },
                 [&](ev::LoginFailed& f) {
                   if (phase_ != Phase::SigningIn) return;
                   out.push_back(fx::Notice{LOGIN_FAILED, std::move(f.detail)});
                   top(now, out);
                 },
                 [&](ev::RefreshSaved& r) {
                   if (phase_ != Phase::SavingLogin) return;
                   // The sign-in counts for this run even when the keychain refused the token.
                   if (r.error) out.push_back(fx::Notice{KEYCHAIN, *r.error});
                   held_refresh_ = unsaved_->refresh_token;
                   tokens_ = std::move(unsaved_);
                   unsaved_.reset();
                   top(now, out);
                 },
                 [&](ev::RefreshSucceeded& r) { on_refreshed(std::move(r.tokens), now, out); },
                 [&](ev::RefreshFailed& f) { on_refresh_failed(f, now, out); },
                 [&](ev::SessionEndedAtProvider&) {
                   if (phase_ != Phase::SigningOut) return;
                   out.push_back(fx::ClearRefresh{});
                   tokens_.reset();
                   top(now, out);
                 },
                 [&](ev::Tick&) { on_tick(now, out); },
                 [&](auto&) { on_connection(event, now, out); },
             },
             event);
}

// The top of the engine's loop: signed out, connect with tokens that are good for a while, or
// refresh them first.
void Engine::top(TimePoint now, Effects& out) {
  connection_.reset();
  if (!held_refresh_ && !tokens_) {
    phase_ = Phase::LoggedOut;
    after_rejection_ = false;
    out.push_back(fx::SetStatus{LoggedOut{}});
    out.push_back(fx::ClearSession{});
  } else if (tokens_ && tokens_->expires_at >= now + schedule_.refresh_margin) {
    connect(now, out);
  } else {
    refresh_then_connect(now, out);
  }
}

void Engine::on_command(const Event& event, TimePoint now, Effects& out) {
  const bool send = std::holds_alternative<Send>(event);
  const bool login = std::holds_alternative<Login>(event);
  switch (phase_) {
    case Phase::LoggedOut:
      if (login) sign_in(out);
      break;
    case Phase::SigningIn:
      if (std::holds_alternative<Logout>(event)) {
        out.push_back(fx::AbandonLogin{});
        top(now, out);
      }
      break;
    case Phase::Connected:
      if (send && connection_->ready) {
        send_page_message(std::get<Send>(event).msg, now, out);
      } else if (send) {
        out.push_back(fx::Notice{OFFLINE, std::nullopt});
      } else if (!login) {
        end_connection(End::SignOut, {}, now, out, /*close_frame=*/true);
      }
      break;
    case Phase::Waiting:
      if (send) {
        out.push_back(fx::Notice{OFFLINE, std::nullopt});
      } else if (login) {
        backoff_ = FIRST_BACKOFF;
        top(now, out);
      } else {
        logout(now, out);
      }
      break;
    case Phase::Forbidden:
      if (!send) logout(now, out);
      break;
    default:
      break;
  }
}

void Engine::sign_in(Effects& out) {
  phase_ = Phase::SigningIn;
  out.push_back(fx::SetStatus{LoggingIn{}});
  out.push_back(fx::StartLogin{});
}

void Engine::refresh_then_connect(TimePoint now, Effects& out) {
  phase_ = Phase::Refreshing;
  refresh_sent_ = held_refresh_.value_or("");
  last_refresh_ = now;
  out.push_back(fx::StartRefresh{refresh_sent_});
}

void Engine::on_refreshed(Tokens tokens, TimePoint now, Effects& out) {
  const bool in_connection = phase_ == Phase::Connected && connection_->refreshing;
  if (phase_ != Phase::Refreshing && !in_connection) return;
  if (tokens.refresh_token != refresh_sent_) out.push_back(fx::SaveRefresh{tokens.refresh_token});
  held_refresh_ = tokens.refresh_token;
  tokens_ = std::move(tokens);
  if (in_connection) {
    connection_->refreshing = false;
    send(auth_frame(tokens_->access_token), now, out);
  } else {
    connect(now, out);
  }
}

void Engine::on_refresh_failed(const ev::RefreshFailed& failure, TimePoint now, Effects& out) {
  const bool in_connection = phase_ == Phase::Connected && connection_->refreshing;
  if (phase_ != Phase::Refreshing && !in_connection) return;
  if (in_connection) connection_->refreshing = false;
  if (failure.rejected) {
    forget_tokens(out);
    if (in_connection) {
      end_connection(End::Dropped, SIGN_IN_ENDED, now, out, /*close_frame=*/true);
    } else {
      top(now, out);
    }
  } else if (!in_connection) {
    wait_retry(failure.detail, now, out);
  }
  // A transient failure in a connection: the next attempt comes refresh_retry after this one.
}

void Engine::forget_tokens(Effects& out) {
  out.push_back(fx::ClearRefresh{});
  held_refresh_.reset();
  tokens_.reset();
  out.push_back(fx::Notice{SESSION_ENDED, std::nullopt});
}

void Engine::connect(TimePoint now, Effects& out) {
  phase_ = Phase::Opening;
  open_deadline_ = now + schedule_.connect_timeout;
  out.push_back(fx::SetStatus{Connecting{}});
  out.push_back(fx::Connect{});
}

void Engine::send(std::string text, TimePoint now, Effects& out, bool required) {
  connection_->unwritten.push_back({now, required});
  out.push_back(fx::SendFrame{std::move(text)});
}

// A message with a "cid" counts as delivered only once the server has answered it: a socket can
// take a frame that a server that stopped reading never sees.
void Engine::send_page_message(const nlohmann::json& msg, TimePoint now, Effects& out) {
  // One "sync" at a time: the "state" that answers the one in flight answers the page's too, and a
  // page that asks again and again does not make the server send its whole state again and again.
  if (message_type(msg) == "sync") {
    if (connection_->sync_unanswered) return;
    connection_->sync_unanswered = true;
  }
  const auto cid = msg.is_object() ? msg.find("cid") : msg.end();
  if (cid != msg.end() && cid->is_string() && !cid->get_ref<const std::string&>().empty()) {
    Connection& c = *connection_;
    const std::string& key = cid->get_ref<const std::string&>();
    // A message sent again under the same "cid" is answered once: the first send's time counts.
    if (!c.unanswered_by_cid.contains(key)) {
      c.unanswered.push_back({key, now});
      c.unanswered_by_cid.emplace(key, std::prev(c.unanswered.end()));
    }
  }
  send(compact(msg), now, out);
}

void Engine::on_answer(const nlohmann::json& msg) {
  const std::string_view type = message_type(msg);
  if (type != "sent" && type != "error") return;
  const auto cid = msg.find("cid");
  if (cid == msg.end() || !cid->is_string()) return;
  Connection& c = *connection_;
  const auto it = c.unanswered_by_cid.find(cid->get_ref<const std::string&>());
  if (it == c.unanswered_by_cid.end()) return;
  c.unanswered.erase(it->second);
  c.unanswered_by_cid.erase(it);
}

// When the oldest frame not yet written, or the oldest message not yet answered, was sent.
std::optional<TimePoint> Engine::oldest_undelivered() const {
  const Connection& c = *connection_;
  std::optional<TimePoint> oldest;
  if (!c.unwritten.empty()) oldest = c.unwritten.front().sent;
  if (!c.unanswered.empty() && (!oldest || c.unanswered.front().sent < *oldest)) {
    oldest = c.unanswered.front().sent;
  }
  return oldest;
}

void Engine::on_connection(Event& event, TimePoint now, Effects& out) {
  if (std::holds_alternative<ev::Opened>(event)) {
    if (phase_ != Phase::Opening) return;
    phase_ = Phase::Connected;
    connection_.emplace();
    connection_->auth_sent = connection_->last_rx = now;
    connection_->next_idle_check = now + schedule_.idle_check;
    send(auth_frame(tokens_ ? tokens_->access_token : ""), now, out);
    return;
  }
  if (const auto* failed = std::get_if<ev::OpenFailed>(&event)) {
    if (phase_ == Phase::Opening) end_connection(End::Dropped, short_err(failed->error), now, out);
    return;
  }
  if (phase_ != Phase::Connected) return;
  Connection& c = *connection_;
  if (std::holds_alternative<ev::FrameWritten>(event)) {
    if (!c.unwritten.empty()) c.unwritten.pop_front();
    return;
  }
  if (std::holds_alternative<ev::WriteFailed>(event)) {
    const bool required = c.unwritten.empty() || c.unwritten.front().required;
    if (!c.unwritten.empty()) c.unwritten.pop_front();
    if (required) {
      end_connection(End::Dropped, SEND_FAILED, now, out);
    } else {
      // The one frame whose loss the connection survives is the engine's own "sync": no "state"
      // will answer it.
      c.sync_unanswered = false;
    }
    return;
  }
  // Anything read is a sign of life.
  const auto* other = std::get_if<ev::OtherFrame>(&event);
  c.last_rx = std::max(c.last_rx, other && other->at ? std::min(*other->at, now) : now);
  if (auto* text = std::get_if<ev::TextFrame>(&event)) {
    on_text(std::move(text->text), now, out);
  } else if (const auto* close = std::get_if<ev::CloseFrame>(&event)) {
    if (close->code == CLOSE_TOKEN_REJECTED) {
      end_connection(End::TokenRejected, {}, now, out);
    } else if (close->code == CLOSE_REFUSED) {
      end_connection(End::Refused, {}, now, out);
    } else {
      end_connection(End::Dropped, SERVER_CLOSED, now, out);
    }
  } else if (std::holds_alternative<ev::StreamEnded>(event)) {
    end_connection(End::Dropped, STREAM_ENDED, now, out);
  } else if (const auto* error = std::get_if<ev::ReadFailed>(&event)) {
    end_connection(End::Dropped, short_err(error->error), now, out);
  }
}

void Engine::on_text(std::string text, TimePoint now, Effects& out) {
  auto msg = parse_frame(text);
  if (!msg) return;
  on_answer(*msg);
  Connection& c = *connection_;
  const std::string_view type = message_type(*msg);
  if (type == "state") c.sync_unanswered = false;
  if (type == "ready" && !c.ready) {
    c.ready = true;
    c.ready_at = now;
    const auto me = msg->find("me");
    out.push_back(fx::SetMe{me != msg->end() ? std::optional(*me) : std::nullopt});
    out.push_back(fx::SetStatus{Online{}});
    c.sync_unanswered = true;
    send(sync_frame(), now, out, /*required=*/false);
  }
  out.push_back(fx::ServerMessage{std::move(*msg), std::move(text)});
}

TimePoint Engine::refresh_due() const {
  // Never sooner than refresh_retry after the last attempt: tokens that live less than the margin
  // would otherwise be refreshed again and again without a pause.
  const TimePoint not_before =
      last_refresh_ ? *last_refresh_ + schedule_.refresh_retry : TimePoint::min();
  if (!tokens_) return not_before;
  return std::max(tokens_->expires_at - schedule_.refresh_margin, not_before);
}

void Engine::refresh_in_connection(TimePoint now, Effects& out) {
  connection_->refreshing = true;
  refresh_sent_ = held_refresh_.value_or("");
  last_refresh_ = now;
  out.push_back(fx::StartRefresh{refresh_sent_});
}

void Engine::on_tick(TimePoint now, Effects& out) {
  if (phase_ == Phase::Opening && now >= open_deadline_) {
    end_connection(End::Dropped, CONNECT_TIMED_OUT, now, out);
  } else if (phase_ == Phase::Waiting && now >= wait_until_) {
    top(now, out);
  } else if (phase_ == Phase::Connected && !connection_->refreshing) {
    count_steady(now);
    Connection& c = *connection_;
    if (const auto oldest = oldest_undelivered();
        oldest && now - *oldest >= schedule_.write_limit) {
      end_connection(End::Dropped, SEND_FAILED, now, out);
    } else if (!c.ready && now - c.auth_sent >= schedule_.connect_timeout) {
      end_connection(End::Dropped, CONNECT_TIMED_OUT, now, out);
    } else if (now >= c.next_idle_check && now - c.last_rx > schedule_.idle_limit) {
      end_connection(End::Dropped, NO_RESPONSE, now, out);
    } else {
      if (now >= c.next_idle_check) {
        c.next_idle_check += schedule_.idle_check;
        if (c.next_idle_check <= now) c.next_idle_check = now + schedule_.idle_check;
      }
      if (c.ready && now >= refresh_due()) refresh_in_connection(now, out);
    }
  }
}

std::optional<TimePoint> Engine::next_deadline() const {
  switch (phase_) {
    case Phase::Opening:
      return open_deadline_;
    case Phase::Waiting:
      return wait_until_;
    case Phase::Connected: {
      const Connection& c = *connection_;
      if (c.refreshing) return std::nullopt;
      TimePoint next = c.next_idle_check;
      if (const auto oldest = oldest_undelivered()) {
        next = std::min(next, *oldest + schedule_.write_limit);
      }
      if (!c.ready) next = std::min(next, c.auth_sent + schedule_.connect_timeout);
      if (c.ready_at) next = std::min(next, *c.ready_at + schedule_.backoff_max);
      if (c.ready) next = std::min(next, refresh_due());
      return next;
    }
    default:
      return std::nullopt;
  }
}

// A connection that stayed ready for the longest wait counts as steady: the waits start over, and
// a 4401 is met with a refresh at once again.
void Engine::count_steady(TimePoint now) {
  Connection& c = *connection_;
  if (c.ready_at && now - *c.ready_at >= schedule_.backoff_max) {
    backoff_ = FIRST_BACKOFF;
    after_rejection_ = false;
    c.ready_at.reset();
  }
}

void Engine::end_connection(End end, const std::string& reason, TimePoint now, Effects& out,
                            bool close_frame) {
  if (connection_) count_steady(now);
  out.push_back(fx::Disconnect{close_frame});
  connection_.reset();
  std::erase_if(held_, is_connection_item);
  switch (end) {
    case End::SignOut:
      logout(now, out);
      break;
    case End::TokenRejected:
      // Once: expire the tokens so that they are refreshed, and connect again at once. A server
      // that rejects the connection with the fresh tokens too, before it has been steady (with or
      // without "ready" in between), is treated as any closed connection, so that the waits
      // between attempts apply.
      if (after_rejection_) {
        wait_retry(SERVER_CLOSED, now, out);
      } else {
        if (tokens_) tokens_->expires_at = now;
        after_rejection_ = true;
        top(now, out);
      }
      break;
    case End::Refused:
      phase_ = Phase::Forbidden;
      out.push_back(fx::SetStatus{Forbidden{}});
      break;
    case End::Dropped:
      wait_retry(reason, now, out);
      break;
  }
}

void Engine::wait_retry(const std::string& reason, TimePoint now, Effects& out) {
  const Millis delay = backoff_;
  backoff_ = std::min(2 * delay, schedule_.backoff_max);
  after_rejection_ = false;
  phase_ = Phase::Waiting;
  wait_until_ = now + delay;
  out.push_back(fx::SetStatus{Offline{whole_seconds(delay), reason}});
}

void Engine::logout(TimePoint now, Effects& out) {
  after_rejection_ = false;
  if (held_refresh_) {
    phase_ = Phase::SigningOut;
    out.push_back(fx::EndSession{*std::exchange(held_refresh_, std::nullopt)});
    return;
  }
  out.push_back(fx::ClearRefresh{});
  tokens_.reset();
  top(now, out);
}

}  // namespace zel::collab
