#pragma once
// The chat's session engine: signs the user in, keeps the tokens fresh, holds one connection to the
// chat server, relays messages both ways (with one "sync" in flight at a time), waits with a
// growing delay between failed attempts and reports its status. It does no input or output of its
// own: the driver on the engine's worker feeds it what happened (a command, a connection event, the
// outcome of a sign-in, a refresh or a keychain call, the time) and carries out the effects it
// returns, in their order.
#include <chrono>
#include <deque>
#include <list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "collab/commands.hpp"
#include "collab/state.hpp"
#include "oidc/tokens.hpp"
#include "schedule.hpp"

namespace zel::collab {

using oidc::Tokens;

// Notice codes for the page.
inline constexpr const char* LOGIN_FAILED = "LOGIN_FAILED";
inline constexpr const char* KEYCHAIN = "KEYCHAIN";
inline constexpr const char* SESSION_ENDED = "SESSION_ENDED";
inline constexpr const char* OFFLINE = "OFFLINE";

// Status reasons.
inline constexpr const char* CONNECT_TIMED_OUT = "연결 시간 초과";
inline constexpr const char* SEND_FAILED = "보내기 실패";
inline constexpr const char* STREAM_ENDED = "연결 끊김";
inline constexpr const char* SERVER_CLOSED = "서버가 연결을 닫음";
inline constexpr const char* NO_RESPONSE = "응답 없음";
inline constexpr const char* SIGN_IN_ENDED = "세션 끝남";

// What the driver tells the engine.
namespace ev {
// The first event: the refresh token the keychain holds, if any. Anything that comes earlier
// waits for it.
struct Started {
  std::optional<std::string> stored_refresh;
};
// The command channel has closed: the program is ending. The engine stops at once, without
// signing out, so the next start connects with the stored refresh token.
struct ChannelClosed {};
struct LoginSucceeded {
  Tokens tokens;
};
// The sign-in gave no tokens; `detail` is the error as the user reads it ("network: …").
struct LoginFailed {
  std::string detail;
};
struct RefreshSucceeded {
  Tokens tokens;
};
// The refresh gave no tokens: `rejected` when the provider refused the refresh token (retrying
// with it cannot help), otherwise a transient failure.
struct RefreshFailed {
  bool rejected = false;
  std::string detail;
};
// The keychain has answered a SaveRefresh whose outcome was asked for: the error text, if any.
struct RefreshSaved {
  std::optional<std::string> error;
};
// The provider has answered the end-of-session request (or it failed: all the same).
struct SessionEndedAtProvider {};
// The connection asked for by Connect is open.
struct Opened {};
// It could not be opened.
struct OpenFailed {
  std::string error;
};
struct TextFrame {
  std::string text;
};
// A close frame from the server, with its code when it gave one.
struct CloseFrame {
  std::optional<int> code;
};
// The stream ended without a close frame.
struct StreamEnded {};
struct ReadFailed {
  std::string error;
};
// A ping, pong or binary frame: ignored, but it counts as a sign of life, from `at` when the
// driver knows when the data came (the time of the event otherwise).
struct OtherFrame {
  std::optional<TimePoint> at;
};
// The oldest frame of SendFrame not yet reported has reached the server, or could not be written.
struct FrameWritten {};
struct WriteFailed {};
// The time named by next_deadline() has come (a late or early tick is harmless).
struct Tick {};
}  // namespace ev

using Event = std::variant<ev::Started, Send, Login, Logout, ev::ChannelClosed, ev::LoginSucceeded,
                           ev::LoginFailed, ev::RefreshSucceeded, ev::RefreshFailed,
                           ev::RefreshSaved, ev::SessionEndedAtProvider, ev::Opened, ev::OpenFailed,
                           ev::TextFrame, ev::CloseFrame, ev::StreamEnded, ev::ReadFailed,
                           ev::OtherFrame, ev::FrameWritten, ev::WriteFailed, ev::Tick>;

// What the engine asks the driver to do.
namespace fx {
// Record the status and tell the page when it changed (record_status).
struct SetStatus {
  Status status;
  bool operator==(const SetStatus&) const = default;
};
struct ClearSession {
  bool operator==(const ClearSession&) const = default;
};
// Set Shared's "me" (none when the "ready" message had none).
struct SetMe {
  std::optional<nlohmann::json> me;
  bool operator==(const SetMe&) const = default;
};
// A "notice" event for the page.
struct Notice {
  std::string code;
  std::optional<std::string> detail;
  bool operator==(const Notice&) const = default;
};
// Hand a server message to the bookkeeping, the notification and the page (keep_books): `msg` as
// parsed, `text` as the server sent it (valid JSON, for the page).
struct ServerMessage {
  nlohmann::json msg;
  std::string text;
  bool operator==(const ServerMessage&) const = default;
};
// Start the sign-in in the browser; its outcome comes back as LoginSucceeded or LoginFailed.
struct StartLogin {
  bool operator==(const StartLogin&) const = default;
};
// Drop the sign-in under way (its listener closes); no outcome is expected.
struct AbandonLogin {
  bool operator==(const AbandonLogin&) const = default;
};
// Refresh with this token (possibly empty); RefreshSucceeded or RefreshFailed follows.
struct StartRefresh {
  std::string refresh_token;
  bool operator==(const StartRefresh&) const = default;
};
// Store the refresh token in the keychain. With `report`, RefreshSaved follows and the engine
// waits for it; otherwise the outcome is not wanted. Keychain effects run in their order.
struct SaveRefresh {
  std::string refresh_token;
  bool report = false;
  bool operator==(const SaveRefresh&) const = default;
};
struct ClearRefresh {
  bool operator==(const ClearRefresh&) const = default;
};
// Ask the provider to end the session of this refresh token; SessionEndedAtProvider follows.
struct EndSession {
  std::string refresh_token;
  bool operator==(const EndSession&) const = default;
};
// Open a connection to the chat endpoint; Opened or OpenFailed follows, then its frames.
struct Connect {
  bool operator==(const Connect&) const = default;
};
// Send one text frame; FrameWritten or WriteFailed follows, one per frame, in order. A page message
// with a "cid" is delivered only once the server answers it ("sent" or "error" with that "cid").
struct SendFrame {
  std::string text;
  bool operator==(const SendFrame&) const = default;
};
// Drop the connection (or the attempt to open it), after a close frame without code when
// `close_frame`; no further event of it is wanted.
struct Disconnect {
  bool close_frame = false;
  bool operator==(const Disconnect&) const = default;
};
// The engine has ended; the driver stops.
struct Stop {
  bool operator==(const Stop&) const = default;
};
}  // namespace fx

using Effect = std::variant<fx::SetStatus, fx::ClearSession, fx::SetMe, fx::Notice,
                            fx::ServerMessage, fx::StartLogin, fx::AbandonLogin, fx::StartRefresh,
                            fx::SaveRefresh, fx::ClearRefresh, fx::EndSession, fx::Connect,
                            fx::SendFrame, fx::Disconnect, fx::Stop>;
using Effects = std::vector<Effect>;

class Engine {
 public:
  explicit Engine(const ChatSchedule& schedule) : schedule_(schedule) {}

  // Takes one event at `now` (a steady clock's time) and gives the effects to carry out.
  Effects handle(Event event, TimePoint now);

  // When the engine next needs a Tick; nullopt when it only waits for events.
  std::optional<TimePoint> next_deadline() const;

  bool stopped() const { return phase_ == Phase::Stopped; }

 private:
  enum class Phase {
    Starting,     // waiting for Started
    LoggedOut,    // waiting for Login
    SigningIn,    // the browser sign-in runs
    SavingLogin,  // the new refresh token goes to the keychain
    Refreshing,   // a refresh before connecting
    Opening,      // the connection is being opened
    Connected,    // the connection is open ("auth" sent)
    Waiting,      // between attempts
    Forbidden,    // the server refused the account
    SigningOut,   // the provider ends the session
    Stopped,
  };
  // How one connection ended.
  enum class End { SignOut, TokenRejected, Refused, Dropped };

  // One connection, from Opened to its end.
  struct Connection {
    // User-provided: clang otherwise finds the type not default-constructible (its member
    // initializers are read only after this class), and std::optional's emplace() fails.
    Connection() {}
    bool ready = false;
    TimePoint auth_sent;
    TimePoint last_rx;
    TimePoint next_idle_check;
    std::optional<TimePoint> ready_at;  // cleared once the connection has counted as steady
    bool refreshing = false;
    // A "sync" has gone out and no "state" has come since: another "sync" is not sent.
    bool sync_unanswered = false;
    struct Unwritten {
      TimePoint sent;
      bool required;  // a failure to write it ends the connection
    };
    std::deque<Unwritten> unwritten;
    // The page's messages that wait for the server's answer, oldest first, found by their "cid".
    struct Unanswered {
      std::string cid;
      TimePoint sent;
    };
    std::list<Unanswered> unanswered;
    std::unordered_map<std::string, std::list<Unanswered>::iterator> unanswered_by_cid;
  };

  void process(Event& event, TimePoint now, Effects& out);
  bool holds(const Event& event) const;
  void drain(TimePoint now, Effects& out);

  void top(TimePoint now, Effects& out);
  void on_command(const Event& event, TimePoint now, Effects& out);
  void on_connection(Event& event, TimePoint now, Effects& out);
  void on_tick(TimePoint now, Effects& out);
  void on_text(std::string text, TimePoint now, Effects& out);
  void on_answer(const nlohmann::json& msg);

  void sign_in(Effects& out);
  void refresh_then_connect(TimePoint now, Effects& out);
  void connect(TimePoint now, Effects& out);
  void on_refreshed(Tokens tokens, TimePoint now, Effects& out);
  void on_refresh_failed(const ev::RefreshFailed& failure, TimePoint now, Effects& out);
  void send(std::string text, TimePoint now, Effects& out, bool required = true);
  void send_page_message(const nlohmann::json& msg, TimePoint now, Effects& out);
  std::optional<TimePoint> oldest_undelivered() const;
  void refresh_in_connection(TimePoint now, Effects& out);
  void count_steady(TimePoint now);
  void end_connection(End end, const std::string& reason, TimePoint now, Effects& out,
                      bool close_frame = false);
  void wait_retry(const std::string& reason, TimePoint now, Effects& out);
  void logout(TimePoint now, Effects& out);
  void forget_tokens(Effects& out);
  TimePoint refresh_due() const;

  ChatSchedule schedule_;
  Phase phase_ = Phase::Starting;
  std::optional<Tokens> tokens_;
  std::optional<std::string> held_refresh_;
  Millis backoff_{1000};
  std::optional<Tokens> unsaved_;          // a sign-in's tokens while the keychain stores them
  std::string refresh_sent_;               // the refresh token of the refresh under way
  std::optional<TimePoint> last_refresh_;  // the last refresh attempt
  // These tokens were refreshed because of a 4401, and no connection has been steady since.
  bool after_rejection_ = false;
  TimePoint open_deadline_;  // Opening: when the attempt times out
  TimePoint wait_until_;     // Waiting: when the next attempt begins
  std::optional<Connection> connection_;
  std::deque<Event> held_;  // events that wait for the operation under way
};

}  // namespace zel::collab
