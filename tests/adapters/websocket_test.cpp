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
  EchoServer() {
    thread_ = std::thread([this] { run(); });
    while (!port_) std::this_thread::sleep_for(5ms);
  }
  ~EchoServer() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/v1/ws"; }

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
    g_object_ref(connection);
    g_signal_connect(connection, "message", G_CALLBACK(on_message), self);
    g_signal_connect(connection, "closed", G_CALLBACK(on_closed), self);
    soup_websocket_connection_send_text(connection, "hello");
  }

  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_websocket_handler(server, "/v1/ws", nullptr, nullptr, on_connection, this,
                                      nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), nullptr);
    GSList* uris = soup_server_get_uris(server);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    g_main_loop_run(loop_);
    soup_server_disconnect(server);
    g_object_unref(address);
    g_object_unref(loopback);
    g_object_unref(server);
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  std::atomic<int> port_{0};
  std::atomic<int> client_close_code_{0};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::string authorization_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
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
