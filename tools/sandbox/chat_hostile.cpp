// What a hostile chat server sends (POST /chat/misbehave), for the probes of the program's chat:
// frames as given, whatever they hold; one text frame of any size; one message in fragments that
// never ends; and "state" messages with ever new rooms and people.
#include <cstdint>
#include <memory>
#include <string>

#include "chat.hpp"

namespace zel::sandbox {

namespace {

// A fragment's payload: under 64 KiB, so that its length takes the two-byte form.
constexpr std::size_t FRAGMENT_BYTES = 60000;
constexpr long MAX_STATES = 1000;
constexpr long MAX_STATE_ITEMS = 100000;

// One unmasked WebSocket frame (a server's), not final: opcode 1 begins a text message, 0 goes on
// with it.
std::string fragment(bool first, std::size_t size) {
  std::string frame;
  frame.push_back(static_cast<char>(first ? 0x01 : 0x00));
  frame.push_back(static_cast<char>(126));
  frame.push_back(static_cast<char>((size >> 8) & 0xff));
  frame.push_back(static_cast<char>(size & 0xff));
  frame.append(size, first ? '"' : 'x');
  return frame;
}

// Writes fragments on the connection's own stream, one after the other, until `left` is spent or
// the client has gone. libsoup is kept from writing (its pings) in between.
struct Fragments {
  gobj<SoupWebsocketConnection> ws;
  std::size_t left = 0;
  bool first = true;
  std::string frame;

  static void next(std::unique_ptr<Fragments> self) {
    if (self->left == 0) return;
    const std::size_t size = std::min(self->left, FRAGMENT_BYTES);
    self->left -= size;
    self->frame = fragment(self->first, size);
    self->first = false;
    GOutputStream* out =
        g_io_stream_get_output_stream(soup_websocket_connection_get_io_stream(self->ws.get()));
    Fragments* raw = self.release();
    g_output_stream_write_all_async(out, raw->frame.data(), raw->frame.size(), G_PRIORITY_DEFAULT,
                                    nullptr, written, raw);
  }

  static void written(GObject* out, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Fragments> self(static_cast<Fragments*>(data));
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(out), result, nullptr, nullptr)) return;
    next(std::move(self));
  }
};

// Written out directly: a storm of them is made faster than a client reads it.
std::string hostile_state(long round, long rooms, long peers) {
  const std::string tag = std::to_string(round);
  std::string text = R"({"t":"state","rooms":[)";
  for (long i = 0; i < rooms; ++i) {
    const std::string n = std::to_string(i);
    if (i) text += ',';
    text += R"({"id":"h)" + tag + "-r" + n + R"(","title":"hostile room )" + n +
            R"(","kind":"cluster","muted":false,"members":[]})";
  }
  text += R"(],"peers":[)";
  for (long i = 0; i < peers; ++i) {
    const std::string n = std::to_string(i);
    if (i) text += ',';
    text += R"({"id":"h)" + tag + "-p" + n + R"(","name":"person )" + n + R"("})";
  }
  return text + "]}";
}

long number(const json& request, const char* key, long low, long high) {
  const auto it = request.find(key);
  if (it == request.end() || !it->is_number_integer()) return -1;
  const long value = it->get<long>();
  return value < low || value > high ? -1 : value;
}

}  // namespace

std::string Chat::misbehave(const json& request) {
  if (!request.is_object()) return "expected a JSON object";
  const auto kind = request.value("kind", std::string());
  const auto targets = signed_in_connections();
  if (kind == "frames") {
    const auto texts = request.find("texts");
    if (texts == request.end() || !texts->is_array()) return "frames: expected \"texts\"";
    for (const auto& text : *texts) {
      if (!text.is_string()) return "frames: every text must be a string";
    }
    for (auto* conn : targets) {
      for (const auto& text : *texts) {
        const auto& bytes = text.get_ref<const std::string&>();
        soup_websocket_connection_send_message(conn, SOUP_WEBSOCKET_DATA_TEXT,
                                               g_bytes_new(bytes.data(), bytes.size()));
      }
    }
    return {};
  }
  if (kind == "oversized") {
    const long bytes = number(request, "bytes", 1, 512L << 20);
    if (bytes < 0) return "oversized: expected \"bytes\" (1 to 512 MiB)";
    const std::string text(static_cast<std::size_t>(bytes), 'x');
    for (auto* conn : targets) soup_websocket_connection_send_text(conn, text.c_str());
    return {};
  }
  if (kind == "fragments") {
    const long bytes = number(request, "bytes", 1, 1024L << 20);
    if (bytes < 0) return "fragments: expected \"bytes\" (1 to 1 GiB)";
    for (auto* conn : targets) {
      soup_websocket_connection_set_keepalive_interval(conn, 0);
      auto writer = std::make_unique<Fragments>();
      writer->ws.reset(SOUP_WEBSOCKET_CONNECTION(g_object_ref(conn)));
      writer->left = static_cast<std::size_t>(bytes);
      Fragments::next(std::move(writer));
    }
    return {};
  }
  if (kind == "states") {
    const long count = number(request, "count", 1, MAX_STATES);
    const long rooms = number(request, "rooms", 0, MAX_STATE_ITEMS);
    const long peers = number(request, "peers", 0, MAX_STATE_ITEMS);
    if (count < 0 || rooms < 0 || peers < 0) {
      return "states: expected \"count\" (1-1000), \"rooms\" and \"peers\" (0-100000)";
    }
    for (long round = 0; round < count; ++round) {
      const std::string text = hostile_state(++hostile_rounds_, rooms, peers);
      for (auto* conn : targets) soup_websocket_connection_send_text(conn, text.c_str());
    }
    return {};
  }
  return "unknown kind: expected frames, oversized, fragments or states";
}

}  // namespace zel::sandbox
