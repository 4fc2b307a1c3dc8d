// The WebSocket client against servers on loopback: a libsoup WebSocket server on its own thread,
// and a plain socket server that never finishes the handshake.
#include "platform/websocket.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loop.hpp"
#include "raw_server.hpp"
#include "server_thread.hpp"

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
  // `keepalive`: the server pings each client this often (seconds); 0 for never.
  explicit EchoServer(guint keepalive = 0)
      : keepalive_(keepalive), thread_([this](SoupServer* server) {
          soup_server_add_websocket_handler(server, "/v1/ws", nullptr, nullptr, on_connection, this,
                                            nullptr);
        }) {}
  std::string url() const { return thread_.origin("ws") + "/v1/ws"; }

  std::string authorization() {
    std::lock_guard lock(mutex_);
    return authorization_;
  }
  int client_close_code() const { return client_close_code_; }
  int connections() const { return connections_; }

 private:
  static void on_message(SoupWebsocketConnection* c, gint, GBytes* message, gpointer) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(message, &size));
    const std::string text(data, size);
    if (text == "close-4401") {
      soup_websocket_connection_close(c, 4401, "token expired");
    } else {
      soup_websocket_connection_send_text(c, ("echo:" + text).c_str());
    }
  }
  static void on_closed(SoupWebsocketConnection* c, gpointer data) {
    auto* self = static_cast<EchoServer*>(data);
    self->client_close_code_ = soup_websocket_connection_get_close_code(c);
    g_object_unref(c);
  }
  static void on_connection(SoupServer*, SoupServerMessage* msg, const char*,
                            SoupWebsocketConnection* connection, gpointer data) {
    auto* self = static_cast<EchoServer*>(data);
    const char* auth =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Authorization");
    {
      std::lock_guard lock(self->mutex_);
      self->authorization_ = auth ? auth : "";
    }
    ++self->connections_;
    soup_websocket_connection_set_keepalive_interval(connection, self->keepalive_);
    g_object_ref(connection);
    g_signal_connect(connection, "message", G_CALLBACK(on_message), self);
    g_signal_connect(connection, "closed", G_CALLBACK(on_closed), self);
    soup_websocket_connection_send_text(connection, "hello");
  }

  const guint keepalive_;
  std::atomic<int> client_close_code_{0};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::string authorization_;
  test::ServerThread thread_;  // last: it stops before what its handlers use goes
};

// What the client reported, as text: "open", "text:<t>", "closed:<code>:<reason>", "failed:<code>".
struct Recorder {
  std::vector<std::string> events;
  std::vector<Errc> failures;
  platform::WsHandler handler() {
    return [this](WsEvent event) {
      if (std::holds_alternative<WsOpened>(event)) {
        events.push_back("open");
      } else if (auto* text = std::get_if<WsText>(&event)) {
        events.push_back("text:" + text->text);
      } else if (auto* closed = std::get_if<WsClosed>(&event)) {
        events.push_back("closed:" + std::to_string(closed->code) + ":" + closed->reason);
      } else {
        failures.push_back(std::get<WsFailed>(event).error.code);
        events.push_back("failed");
      }
    };
  }
  bool has(size_t n) const { return events.size() >= n; }
};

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

  ASSERT_TRUE(socket.send_text("{\"t\":\"ping\",\"한\":1}").ok());
  ASSERT_TRUE(context.run_until([&] { return got.has(3); }, 5s));
  EXPECT_EQ(got.events[2], "text:echo:{\"t\":\"ping\",\"한\":1}");

  ASSERT_TRUE(socket.send_text("close-4401").ok());
  ASSERT_TRUE(context.run_until([&] { return got.has(4); }, 5s));
  EXPECT_EQ(got.events[3], "closed:4401:token expired");
  EXPECT_FALSE(socket.is_open());
  EXPECT_EQ(socket.send_text("late").code(), Errc::Closed);
  context.run_for(100ms);
  EXPECT_EQ(got.events.size(), 4u) << "nothing after the close";
}

// The server's pings reach no handler (they are answered below the events); the socket's quiet
// time still counts them, and counts on when nothing comes.
TEST(WebSocket, QuietTimeCountsThePeersPingsThatNoEventReports) {
  test::OwnContext context;
  for (const guint keepalive : {0u, 1u}) {
    EchoServer server(keepalive);
    Recorder got;
    WebSocket socket = WebSocket::connect(server.url(), {}, got.handler());
    ASSERT_TRUE(context.run_until([&] { return got.has(2); }, 5s));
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
  EXPECT_EQ(got.events[2].rfind("closed:1000", 0), 0u) << got.events[2];
  EXPECT_TRUE(context.run_until([&] { return server.client_close_code() == 1000; }, 5s));
}

TEST(WebSocket, AHandshakeThatNeverCompletesEndsAtItsLimit) {
  test::OwnContext context;
  test::RawServer silent;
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
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 1s);
  EXPECT_TRUE(context.run_until([&] { return silent.abandoned() == 1; }, 5s))
      << "the attempt let go of its connection";
  context.run_for(100ms);
  EXPECT_EQ(got.events.size(), 1u);
}

TEST(WebSocket, DroppingTheHandleEndsTheConnectionWithoutEvents) {
  test::OwnContext context;
  EchoServer server;
  Recorder got;
  {
    WebSocket attempt = WebSocket::connect(server.url(), {}, got.handler());
  }  // dropped while the handshake runs
  context.run_for(300ms);
  EXPECT_TRUE(got.events.empty());

  WebSocket socket = WebSocket::connect(server.url(), {}, got.handler());
  ASSERT_TRUE(context.run_until([&] { return got.has(2); }, 5s));
  socket.reset();
  EXPECT_FALSE(socket.is_open());
  EXPECT_TRUE(context.run_until([&] { return server.client_close_code() != 0; }, 5s));
  context.run_for(100ms);
  EXPECT_EQ(got.events, (std::vector<std::string>{"open", "text:hello"}));
}

TEST(WebSocket, NoServerOrNoWebSocketThereFails) {
  test::OwnContext context;
  int port = 0;
  {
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
  EXPECT_EQ(refused.failures, std::vector<Errc>{Errc::Refused});
}

}  // namespace
}  // namespace zel
