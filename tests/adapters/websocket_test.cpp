// The WebSocket client against servers on loopback: a libsoup WebSocket server on its own thread,
// a plain socket server that never finishes the handshake, and one that sends frames byte for
// byte as a test writes them.
#include "platform/websocket.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_server.hpp"
#include "loop.hpp"
#include "platform/tls.hpp"
#include "raw_server.hpp"
#include "server_thread.hpp"
#include "test_certificate.hpp"

namespace zel {
namespace {

using namespace std::chrono_literals;
using platform::Errc;
using platform::WebSocket;
using platform::WsClosed;
using platform::WsEvent;
using platform::WsFailed;
using platform::WsOpened;
using platform::WsText;

// Greets each client with "hello", echoes "echo:<text>", and closes with 4401 "token expired"
// when told "close-4401". Records the handshake's Authorization and the client's close code.
class EchoServer {
 public:
  // `keepalive`: the server pings each client this often (seconds); 0 for never. With `tls`, a
  // wss:// server.
  explicit EchoServer(guint keepalive = 0, GTlsCertificate* tls = nullptr)
      : keepalive_(keepalive),
        scheme_(tls ? "wss" : "ws"),
        thread_(
            [this](SoupServer* server) {
              // libsoup completes the handshake itself and then calls on_connection with an open
              // connection, which can therefore send at once.
              soup_server_add_websocket_handler(server, "/v1/ws", nullptr, nullptr, on_connection,
                                                this, nullptr);
            },
            tls) {}
  std::string url() const { return thread_.origin(scheme_) + "/v1/ws"; }
  int port() const { return thread_.port(); }

  std::string authorization() {
    std::lock_guard lock(mutex_);
    return authorization_;
  }
  int client_close_code() const { return client_close_code_; }
  int connections() const { return connections_; }

 private:
  static void on_message(SoupWebsocketConnection* c, gint, GBytes* message, gpointer) {
    gsize size = 0;
    // The length comes from the GBytes, so the text is taken without relying on a terminating
    // zero.
    const auto* data = static_cast<const char*>(g_bytes_get_data(message, &size));
    const std::string text(data, size);
    if (text == "close-4401") {
      // 4401 lies in the range 4000 to 4999, which the protocol leaves to applications.
      soup_websocket_connection_close(c, 4401, "token expired");
    } else {
      soup_websocket_connection_send_text(c, ("echo:" + text).c_str());
    }
  }
  static void on_closed(SoupWebsocketConnection* c, gpointer data) {
    auto* self = static_cast<EchoServer*>(data);
    self->client_close_code_ = soup_websocket_connection_get_close_code(c);
    // Drops the reference taken in on_connection, so nothing may use `c` after this.
    g_object_unref(c);
  }
  static void on_connection(SoupServer*, SoupServerMessage* msg, const char*,
                            SoupWebsocketConnection* connection, gpointer data) {
    auto* self = static_cast<EchoServer*>(data);
    const char* auth =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Authorization");
    {
      // The test's thread reads this string through authorization(), hence the lock. A handshake
      // without the header is recorded as an empty string.
      std::lock_guard lock(self->mutex_);
      self->authorization_ = auth ? auth : "";
    }
    ++self->connections_;
    soup_websocket_connection_set_keepalive_interval(connection, self->keepalive_);
    // Keeps the connection alive after this callback returns, until on_closed gives the reference
    // back.
    g_object_ref(connection);
    g_signal_connect(connection, "message", G_CALLBACK(on_message), self);
    g_signal_connect(connection, "closed", G_CALLBACK(on_closed), self);
    // Together with the client's own "open" this makes two events on a good connection, which is
    // why the tests wait for has(2) before they go on.
    soup_websocket_connection_send_text(connection, "hello");
  }

  // Constant and set before the thread starts, so the server's thread reads it without a lock.
  const guint keepalive_;
  const char* const scheme_;
  std::atomic<int> client_close_code_{0};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::string authorization_;
  // Being last also means it is constructed last: its handlers find the other members ready from
  // the first connection on.
  test::ServerThread thread_;  // last: it stops before what its handlers use goes
};

// What the client reported, as text: "open", "text:<t>", "closed:<code>:<reason>", "failed:<code>".
struct Recorder {
  std::vector<std::string> events;
  std::vector<Errc> failures;
  // The handler captures `this`, so the Recorder must outlive the socket that reports to it. The
  // tests declare it first, which destroys it after the socket.
  platform::WsHandler handler() {
    return [this](WsEvent event) {
      if (std::holds_alternative<WsOpened>(event)) {
        events.push_back("open");
      } else if (auto* text = std::get_if<WsText>(&event)) {
        events.push_back("text:" + text->text);
      } else if (auto* closed = std::get_if<WsClosed>(&event)) {
        events.push_back("closed:" + std::to_string(closed->code) + ":" + closed->reason);
      } else {
        // The error code is kept apart in `failures`; the event list gets the bare word "failed".
        failures.push_back(std::get<WsFailed>(event).error.code);
        events.push_back("failed");
      }
    };
  }
  // At least `n`, not exactly: the tests wait on this and then compare the whole list, so an extra
  // event still shows.
  bool has(size_t n) const { return events.size() >= n; }
};

// Takes one connection from greeting to close, waiting for one more event at each step: 2 after
// the greeting, 3 after the echo, 4 after the close.
TEST(WebSocket, OpensCarriesTextBothWaysAndReadsThePeersCloseCodeAndReason) {
  test::OwnContext context;
  EchoServer server;
  Recorder got;
  platform::WebSocketOptions options;
  options.headers = {{"Authorization", "Bearer at-fixture"}};
  WebSocket socket = WebSocket::connect(server.url(), options, got.handler());
  ASSERT_TRUE(context.run_until([&] { return got.has(2); }, 5s));
  EXPECT_EQ(got.events, (std::vector<std::string>{"open", "text:hello"}));
  EXPECT_TRUE(socket.is_open());
  EXPECT_EQ(server.authorization(), "Bearer at-fixture");

  // The Korean letter takes several bytes in UTF-8, so the echo also shows that such text survives
  // both directions.
  ASSERT_TRUE(socket.send_text("{\"t\":\"ping\",\"한\":1}").ok());
  ASSERT_TRUE(context.run_until([&] { return got.has(3); }, 5s));
  EXPECT_EQ(got.events[2], "text:echo:{\"t\":\"ping\",\"한\":1}");

  // The server takes this text as an order, so the fourth event is its close and not an echo.
  ASSERT_TRUE(socket.send_text("close-4401").ok());
  ASSERT_TRUE(context.run_until([&] { return got.has(4); }, 5s));
  EXPECT_EQ(got.events[3], "closed:4401:token expired");
  EXPECT_FALSE(socket.is_open());
  // After the close a send reports Closed through its result only; the event count checked below
  // must not grow.
  EXPECT_EQ(socket.send_text("late").code(), Errc::Closed);
  context.run_for(100ms);
  EXPECT_EQ(got.events.size(), 4u) << "nothing after the close";
}

// The server's pings reach no handler (they are answered below the events); the socket's quiet
// time still counts them, and counts on when nothing comes.
TEST(WebSocket, QuietTimeCountsThePeersPingsThatNoEventReports) {
  test::OwnContext context;
  // One pass without pings and one with a ping every second, so the same wait gives two different
  // quiet times.
  for (const guint keepalive : {0u, 1u}) {
    EchoServer server(keepalive);
    Recorder got;
    WebSocket socket = WebSocket::connect(server.url(), {}, got.handler());
    ASSERT_TRUE(context.run_until([&] { return got.has(2); }, 5s));
    // After 2.5 s the last ping is about half a second old, while without pings the greeting is
    // about 2.5 s old. The bounds of 1500 ms and 2000 ms below lie between the two, with room for
    // delays.
    context.run_for(2500ms);
    EXPECT_EQ(got.events.size(), 2u) << "a ping raises no event";
    const auto quiet = socket.quiet_for();
    ASSERT_TRUE(quiet.has_value());
    if (keepalive) {
      EXPECT_LT(*quiet, 1500ms) << "pinged every second";
    } else {
      EXPECT_GE(*quiet, 2000ms) << "nothing since the greeting";
    }
    socket.reset();
    // Without a connection there is no quiet time at all: the result is empty, not zero.
    EXPECT_FALSE(socket.quiet_for().has_value());
  }
}

TEST(WebSocket, ClosingFromThisSideEndsWithTheEchoedCode) {
  test::OwnContext context;
  EchoServer server;
  Recorder got;
  WebSocket socket = WebSocket::connect(server.url(), {}, got.handler());
  ASSERT_TRUE(context.run_until([&] { return got.has(2); }, 5s));
  socket.close(1000, "bye");
  ASSERT_TRUE(context.run_until([&] { return got.has(3); }, 5s));
  // rfind() from position 0 tests for a prefix: the code must be 1000, while the reason the server
  // sends back is left open.
  EXPECT_EQ(got.events[2].rfind("closed:1000", 0), 0u) << got.events[2];
  // The server's view is written on its own thread and may lag behind the client's event, so it is
  // waited for and not just read.
  EXPECT_TRUE(context.run_until([&] { return server.client_close_code() == 1000; }, 5s));
}

TEST(WebSocket, AHandshakeThatNeverCompletesEndsAtItsLimit) {
  test::OwnContext context;
  test::RawServer silent;
  // The server accepts the connection and reads the request but stays silent, so connecting
  // succeeds and only the handshake limit can end the attempt.
  silent.script({.never_answer = true});
  Recorder got;
  platform::WebSocketOptions options;
  options.handshake_limit = 300ms;
  const auto start = std::chrono::steady_clock::now();
  WebSocket socket = WebSocket::connect(
      "ws://127.0.0.1:" + std::to_string(silent.port()) + "/v1/ws", options, got.handler());
  ASSERT_TRUE(context.run_until([&] { return got.has(1); }, 5s));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got.events, std::vector<std::string>{"failed"});
  EXPECT_EQ(got.failures, std::vector<Errc>{Errc::TimedOut});
  // The 10 ms below the limit leave room for timer rounding; the upper bound of 1 s shows that the
  // 300 ms option was used and no longer wait.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 1s);
  // RawServer finds out that the client has gone from a poll during its answer wait, which can
  // come a little after the client's own event.
  EXPECT_TRUE(context.run_until([&] { return silent.abandoned() == 1; }, 5s))
      << "the attempt let go of its connection";
  // Keeps the loop running after the failure, so that a second report of the same end would show
  // in the count.
  context.run_for(100ms);
  EXPECT_EQ(got.events.size(), 1u);
}

TEST(WebSocket, DroppingTheHandleEndsTheConnectionWithoutEvents) {
  test::OwnContext context;
  EchoServer server;
  Recorder got;
  {
    // The test does not run its loop between connect() and the drop. The 300 ms that follow would
    // deliver any event the drop had failed to cancel.
    WebSocket attempt = WebSocket::connect(server.url(), {}, got.handler());
  }  // dropped while the handshake runs
  context.run_for(300ms);
  EXPECT_TRUE(got.events.empty());

  WebSocket socket = WebSocket::connect(server.url(), {}, got.handler());
  ASSERT_TRUE(context.run_until([&] { return got.has(2); }, 5s));
  socket.reset();
  EXPECT_FALSE(socket.is_open());
  // Any nonzero code will do, as no particular close code is expected from a dropped handle.
  EXPECT_TRUE(context.run_until([&] { return server.client_close_code() != 0; }, 5s));
  context.run_for(100ms);
  // Still the two events from before reset(): ending the connection from this side by dropping it
  // reports no close.
  EXPECT_EQ(got.events, (std::vector<std::string>{"open", "text:hello"}));
}

TEST(WebSocket, NoServerOrNoWebSocketThereFails) {
  test::OwnContext context;
  int port = 0;
  {
    // Borrows a port that was free a moment ago. The destructor closes the listening socket, so
    // the address stays valid but nobody answers there.
    test::RawServer gone;
    port = gone.port();
  }
  Recorder got;
  WebSocket socket =
      WebSocket::connect("ws://127.0.0.1:" + std::to_string(port) + "/v1/ws", {}, got.handler());
  ASSERT_TRUE(context.run_until([&] { return got.has(1); }, 5s));
  EXPECT_EQ(got.failures, std::vector<Errc>{Errc::Unavailable});

  // An HTTP server that answers the upgrade with an ordinary page.
  test::RawServer plain;
  Recorder refused;
  WebSocket other = WebSocket::connect("ws://127.0.0.1:" + std::to_string(plain.port()) + "/v1/ws",
                                       {}, refused.handler());
  ASSERT_TRUE(context.run_until([&] { return refused.has(1); }, 5s));
  // The default script answers 200 and not 101, the status that switches protocols. The server was
  // reached but did not switch, hence Refused where the closed port gave Unavailable.
  EXPECT_EQ(refused.failures, std::vector<Errc>{Errc::Refused});
}

// The request offers the caller's protocols and no extension; an answer is taken only when it is
// the switch that request asked for.
TEST(WebSocket, TheServersAnswerMustBeTheSwitchTheRequestAsked) {
  struct Row {
    const char* name;
    std::vector<std::string> protocols;
    // Set only in the row that sends a fixed accept key; that key cannot match, because it has to
    // be derived from the key in the request.
    std::optional<std::string> accept;
    // Extra header lines for the answer, each with its own line break, or empty.
    std::string fields;
    // Its size is also the number of events the loop waits for.
    std::vector<std::string> want;
    std::vector<Errc> failures;
  };
  // A refused row expects "failed" with no "open" before it, so the answer must be checked before
  // the connection is reported open. In the last row 17000 characters of padding alone pass 16
  // KiB, which is 16384 bytes, and the code is TooLarge instead of Refused.
  const Row rows[] = {
      {"the protocol chosen among those offered",
       {"zel.v1", "zel.v0"},
       {},
       "Sec-WebSocket-Protocol: zel.v0\r\n",
       {"open", "text:hi"},
       {}},
      {"no protocol chosen", {"zel.v1"}, {}, "", {"open", "text:hi"}, {}},
      {"a protocol that was not offered",
       {"zel.v1"},
       {},
       "Sec-WebSocket-Protocol: other\r\n",
       {"failed"},
       {Errc::Refused}},
      {"a protocol when none was offered",
       {},
       {},
       "Sec-WebSocket-Protocol: zel.v1\r\n",
       {"failed"},
       {Errc::Refused}},
      {"an extension, which the client never offers",
       {},
       {},
       "Sec-WebSocket-Extensions: permessage-deflate\r\n",
       {"failed"},
       {Errc::Refused}},
      {"an accept key for another request",
       {},
       "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=",
       "",
       {"failed"},
       {Errc::Refused}},
      {"a folded field line", {}, {}, "X-Note: a\r\n b\r\n", {"failed"}, {Errc::Refused}},
      {"an answer head over 16 KiB",
       {},
       {},
       "X-Pad: " + std::string(17000, 'p') + "\r\n",
       {"failed"},
       {Errc::TooLarge}},
  };
  test::OwnContext context;
  test::FrameServer server;
  for (const auto& row : rows) {
    test::FrameServer::Script script;
    script.accept = row.accept;
    script.fields = row.fields;
    // The same text goes with every answer: it must arrive as "text:hi" where the answer is taken
    // and must not get through where it is refused.
    script.frames = test::FrameServer::frame(true, test::FrameServer::TEXT, "hi");
    server.script(script);
    Recorder got;
    platform::WebSocketOptions options;
    options.protocols = row.protocols;
    WebSocket socket = WebSocket::connect(server.url(), options, got.handler());
    (void)context.run_until([&] { return got.has(row.want.size()); }, 5s);
    // Leaves time for an event too many, which would make the comparison below fail.
    context.run_for(50ms);
    EXPECT_EQ(got.events, row.want) << row.name;
    EXPECT_EQ(got.failures, row.failures) << row.name;
  }
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  // The first row offered two protocols; they must stand in one field and in the caller's order,
  // since the order expresses preference.
  EXPECT_NE(requests[0].find("\r\nSec-WebSocket-Protocol: zel.v1, zel.v0\r\n"), std::string::npos)
      << requests[0];
  for (const auto& request : requests) {
    EXPECT_EQ(request.find("Sec-WebSocket-Extensions"), std::string::npos) << request;
  }
}

// An address or a header that would not stay one line of the request fails at once, and nothing
// reaches the server.
TEST(WebSocket, AnAddressOrHeaderThatIsNotOneRequestLineFailsBeforeConnecting) {
  test::OwnContext context;
  test::RawServer server;
  // The rows that spoil a header or protocol point at a server that is really listening, so its
  // empty request list at the end means that the client held them back.
  const std::string address = "127.0.0.1:" + std::to_string(server.port()) + "/v1/ws";
  struct Row {
    const char* name;
    std::string url;
    platform::Pairs headers;
    std::vector<std::string> protocols;
  };
  // Each row spoils one thing: the scheme, the host, a value whose line break would start a second
  // header X-B, a name with a space, and a protocol name whose comma would read as two names.
  const Row rows[] = {
      {"not a WebSocket address", "http://" + address, {}, {}},
      {"no address at all", "ws:///v1/ws", {}, {}},
      {"a line break in a value", "ws://" + address, {{"Authorization", "Bearer a\r\nX-B: c"}}, {}},
      {"a space in a name", "ws://" + address, {{"X Note", "a"}}, {}},
      {"a list for a protocol name", "ws://" + address, {}, {"a, b"}},
  };
  for (const auto& row : rows) {
    Recorder got;
    platform::WebSocketOptions options;
    options.headers = row.headers;
    options.protocols = row.protocols;
    WebSocket socket = WebSocket::connect(row.url, options, got.handler());
    // Checked before the loop has run: the failure is reported from inside connect(), so a handler
    // can be called before its caller holds the socket.
    EXPECT_EQ(got.events, std::vector<std::string>{"failed"}) << row.name;
    EXPECT_EQ(got.failures, std::vector<Errc>{Errc::Invalid}) << row.name;
  }
  context.run_for(100ms);
  EXPECT_TRUE(server.requests().empty());
}

// An event list for a failure message: a run of ten or more of one character is written "c*n".
std::vector<std::string> brief(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    std::string b;
    // Goes from run to run of equal characters, `at` on the first and `end` just past the last.
    // "text:" followed by 400 times 'a' becomes "text:a*400".
    for (size_t at = 0; at < event.size();) {
      size_t end = event.find_first_not_of(event[at], at);
      // No other character follows, so the run reaches the end of the event.
      if (end == std::string::npos) end = event.size();
      if (end - at >= 10) {
        // The parentheses make this a char plus a std::string; a char plus the literal "*" would
        // be pointer arithmetic.
        b += event[at] + ("*" + std::to_string(end - at));
      } else {
        b.append(event, at, end - at);
      }
      at = end;
    }
    out.push_back(std::move(b));
  }
  return out;
}

// The size limit holds for whole messages, however the server cuts them into frames and the frames
// into writes; a message over it ends the connection (TooLarge) after what came before it.
TEST(WebSocket, TheSizeLimitHoldsForWholeMessagesHoweverFragmented) {
  using F = test::FrameServer;
  constexpr size_t LIMIT = 1000;
  // A text frame starts a message and, with `fin` true, is also its end. Otherwise continuation
  // frames from `more` carry it on until one has `fin` true.
  const auto text = [](bool fin, char fill, size_t size) {
    return F::frame(fin, F::TEXT, std::string(size, fill));
  };
  const auto more = [](bool fin, char fill, size_t size) {
    return F::frame(fin, F::CONTINUATION, std::string(size, fill));
  };
  // Builds the event expected for a message from its runs. A different letter for each fragment
  // makes a lost, doubled or misplaced one visible.
  const auto got_text = [](std::initializer_list<std::pair<char, size_t>> runs) {
    std::string t = "text:";
    for (const auto& [fill, size] : runs) t.append(size, fill);
    return t;
  };
  struct Row {
    const char* name;
    std::string frames;
    // With 7, the cuts fall inside frame headers too. A 400-byte fragment makes a frame of 404
    // bytes, so one write holds its last 5 bytes and the first 2 of the next frame's 4-byte
    // header.
    size_t write_size;
    std::vector<std::string> want;
  };
  // The limit itself is allowed: 400 + 400 + 200 = 1000 passes and 201 at the end fails. If pings
  // counted, 500 + 100 + 500 = 1100 would fail. The row with three messages carries 800 + 1000 +
  // 900 = 2700 bytes and passes only if the count starts again for each message. A payload of
  // 70000 bytes is past 65535, the most a 16-bit length can hold.
  const Row rows[] = {
      {"fragments just under the limit make one message",
       text(false, 'a', 400) + more(false, 'b', 400) + more(true, 'c', 199),
       0,
       {"open", got_text({{'a', 400}, {'b', 400}, {'c', 199}})}},
      {"fragments of exactly the limit, in writes of 7 bytes",
       text(false, 'a', 400) + more(false, 'b', 400) + more(true, 'c', 200),
       7,
       {"open", got_text({{'a', 400}, {'b', 400}, {'c', 200}})}},
      {"one frame of exactly the limit",
       text(true, 'a', LIMIT),
       0,
       {"open", got_text({{'a', LIMIT}})}},
      {"pings between the fragments count for nothing",
       text(false, 'a', 500) + F::frame(true, F::PING, std::string(100, 'p')) +
           more(true, 'b', 500),
       0,
       {"open", got_text({{'a', 500}, {'b', 500}})}},
      {"each message is counted on its own",
       text(true, 'a', 800) + text(false, 'b', 600) + more(true, 'c', 400) + text(true, 'd', 900),
       0,
       {"open", got_text({{'a', 800}}), got_text({{'b', 600}, {'c', 400}}),
        got_text({{'d', 900}})}},
      {"fragments one byte over the limit",
       text(false, 'a', 400) + more(false, 'b', 400) + more(true, 'c', 201),
       0,
       {"open", "failed"}},
      {"fragments over the limit, in writes of 7 bytes",
       text(false, 'a', 400) + more(false, 'b', 400) + more(true, 'c', 201),
       7,
       {"open", "failed"}},
      {"one frame over the limit", text(true, 'a', LIMIT + 1), 0, {"open", "failed"}},
      {"one frame over the limit with a 64-bit length",
       text(true, 'a', 70000),
       0,
       {"open", "failed"}},
      {"the message before one over the limit arrives",
       text(true, 'a', 900) + text(false, 'b', 600) + more(true, 'c', 401),
       0,
       {"open", got_text({{'a', 900}}), "failed"}},
  };

  test::OwnContext context;
  F server;
  // gone() adds up over the whole table, as one server takes all the rows, so each row waits for
  // one more than the last count.
  int connections = 0;
  for (const auto& row : rows) {
    server.script({.frames = row.frames, .write_size = row.write_size, .pause = 1ms});
    Recorder got;
    platform::WebSocketOptions options;
    options.max_incoming_bytes = LIMIT;
    WebSocket socket = WebSocket::connect(server.url(), options, got.handler());
    // Decides three things below: the failure list, whether the socket must still be open, and so
    // which side of the limit the row is on.
    const bool ends = row.want.back() == "failed";
    (void)context.run_until([&] { return got.has(row.want.size()); }, 5s);
    context.run_for(100ms);  // nothing more comes
    // Shortening hides no difference in length, since the run lengths stay in the text: "a*400"
    // and "a*399" still differ.
    EXPECT_EQ(brief(got.events), brief(row.want)) << row.name;
    EXPECT_EQ(got.failures, ends ? std::vector<Errc>{Errc::TooLarge} : std::vector<Errc>{})
        << row.name;
    EXPECT_EQ(socket.is_open(), !ends) << row.name;
    // Ends the connection in the rows that left it open, so that the server sees one more client
    // go in every row.
    socket.reset();
    EXPECT_TRUE(context.run_until([&] { return server.gone() == connections + 1; }, 5s))
        << row.name << ": the connection ended";
    connections = server.gone();
  }
}

// This process's resident memory now, and its peak since the last reset_peak() (proc(5)), in KiB.
size_t memory_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // A line looks like "VmRSS:     1234 kB". `field` includes the colon and must open the line;
    // stoul then skips the blanks and stops before the unit.
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size()));
  }
  // Reached when the file cannot be read or has no such line.
  return 0;
}
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // The stream buffers the write, so without the flush a refusal by the kernel would go unnoticed
  // here.
  return static_cast<bool>(clear.flush());
}

// A server that never ends its message: the client lets go soon after the limit, and holds no
// more than about the limit meanwhile, however much the server sends.
TEST(WebSocket, AnEndlessFragmentedMessageEndsTheConnectionNearTheLimit) {
  constexpr size_t LIMIT = size_t{1} << 20;
  constexpr size_t BOUND = size_t{64} << 20;  // what the server sends at most
  test::OwnContext context;
  test::FrameServer server;
  server.script({.endless_fragments = 1000, .endless_bound = BOUND});
  Recorder got;
  platform::WebSocketOptions options;
  options.max_incoming_bytes = LIMIT;
  // The peak belongs to the whole process, and earlier tests may have raised it. It is reset
  // before the starting size is read, or their memory would count as growth of this connection.
  ASSERT_TRUE(reset_peak()) << "the peak of resident memory cannot be reset here";
  const size_t before_kib = memory_kib("VmRSS:");
  WebSocket socket = WebSocket::connect(server.url(), options, got.handler());
  const bool ended = context.run_until([&] { return got.has(2); }, 20s);
  // Peak less starting size, so memory that was taken and already given back still counts.
  const size_t grew_kib = memory_kib("VmHWM:") - before_kib;
  const size_t sent = server.endless_sent();
  EXPECT_TRUE(ended) << "no end after " << (sent >> 20) << " MiB of one message";
  EXPECT_EQ(got.events, (std::vector<std::string>{"open", "failed"}));
  EXPECT_EQ(got.failures, std::vector<Errc>{Errc::TooLarge});
  // What the sockets' buffers held comes on top of the limit.
  EXPECT_LT(sent, BOUND / 2) << "the server sent " << (sent >> 20) << " MiB";
  // 16 << 10 KiB is 16 MiB: sixteen times the limit, which leaves room for buffers, but only a
  // quarter of the 64 MiB on offer, so a client that kept storing the message would be caught.
  EXPECT_LT(grew_kib, 16u << 10) << "resident memory grew by " << (grew_kib >> 10) << " MiB";
  EXPECT_TRUE(context.run_until([&] { return server.gone() == 1; }, 5s)) << "the connection ended";
}

// Over TLS the client trusts the extra certificate from its listed hosts only, as the HTTP client
// does. The refusal comes first: TLS session state is shared inside a process once a host has been
// trusted.
TEST(ExtraTrust, AWebSocketTrustsTheCertificateFromItsHostsOnly) {
  // mkdtemp() writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/zel-ws-test.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  {
    std::string cert_file;
    auto certificate = test::make_certificate(dir, cert_file);
    ASSERT_TRUE(certificate) << "openssl could not make a certificate";
    EchoServer server(0, certificate.get());
    ASSERT_NE(server.port(), 0);
    platform::set_extra_trust({cert_file, {"127.0.0.1"}});

    test::OwnContext context;
    Recorder refused;
    WebSocket other = WebSocket::connect(
        "wss://localhost:" + std::to_string(server.port()) + "/v1/ws", {}, refused.handler());
    ASSERT_TRUE(context.run_until([&] { return refused.has(1); }, 10s));
    EXPECT_EQ(refused.events, std::vector<std::string>{"failed"})
        << "a host the certificate is not trusted for";

    // Same server and same certificate as the refused attempt; only the host in the address
    // differs.
    Recorder got;
    WebSocket socket = WebSocket::connect(server.url(), {}, got.handler());
    ASSERT_TRUE(context.run_until([&] { return got.has(2); }, 10s));
    EXPECT_EQ(got.events, (std::vector<std::string>{"open", "text:hello"}));
    ASSERT_TRUE(socket.send_text("over tls").ok());
    ASSERT_TRUE(context.run_until([&] { return got.has(3); }, 10s));
    EXPECT_EQ(got.events[2], "text:echo:over tls");
    EXPECT_TRUE(socket.quiet_for().has_value()) << "the TCP socket under TLS";
    socket.close(1000, "bye");
    ASSERT_TRUE(context.run_until([&] { return got.has(4); }, 10s));
    // Only the code is fixed, as in the test without TLS; the reason may vary.
    EXPECT_EQ(got.events[3].rfind("closed:1000", 0), 0u) << got.events[3];
    // The setting is not tied to a socket, so it is cleared here to keep it from reaching later
    // tests.
    platform::set_extra_trust({});
  }
  // Comes after the inner block, when the sockets and the server that used the certificate are
  // gone.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zel
