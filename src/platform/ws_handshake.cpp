// The WebSocket opening handshake of ws_handshake.hpp: the key from getrandom(2), SHA-1 and
// Base64 from GLib, the answer read by plain C++.
#include "platform/detail/ws_handshake.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/handles.hpp"

namespace zel::platform::detail {
namespace {

// Builds the client side of a WebSocket upgrade and checks the server's reply. upgrade_request
// turns a URI, extra headers and offered protocols into the request text, paired with the accept
// value computed from the same random key. answer_head_end finds where the reply's head stops in
// the bytes received so far. check_upgrade_answer then holds that head against the accept value
// and the protocols offered, and gives the protocol chosen or an error. No state is kept between
// the calls, so the accept value must travel with its request.
constexpr std::string_view ACCEPT_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool random_bytes(std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // getrandom may give fewer bytes than asked, so the loop goes on from `done`. A signal (EINTR)
    // only repeats the call; another error gives up.
    const ssize_t got = getrandom(buffer + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::string base64(const std::uint8_t* bytes, std::size_t size) {
  const gstr encoded{g_base64_encode(bytes, size)};
  return encoded.get();
}

// RFC 6455 hashes the key as its Base64 text, not the 16 bytes behind it, with the GUID appended.
// The 20-byte digest becomes 28 characters.
std::string accept_for(std::string_view key) {
  const gchecksum sha1{g_checksum_new(G_CHECKSUM_SHA1)};
  g_checksum_update(sha1.get(), reinterpret_cast<const guchar*>(key.data()),
                    static_cast<gssize>(key.size()));
  g_checksum_update(sha1.get(), reinterpret_cast<const guchar*>(ACCEPT_GUID.data()),
                    static_cast<gssize>(ACCEPT_GUID.size()));
  std::array<std::uint8_t, 20> digest{};
  // In: the room in `digest`. Out: the bytes written.
  gsize size = digest.size();
  g_checksum_get_digest(sha1.get(), digest.data(), &size);
  return base64(digest.data(), size);
}

// A header name: an HTTP token (RFC 9110, section 5.6.2).
bool is_token(std::string_view text) {
  // all_of holds for an empty range, so emptiness is refused on its own.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return g_ascii_isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// A header value that stays on its line.
bool is_field_value(std::string_view text) {
  // A CR or LF would end the line early and start another header. An empty value passes.
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The request target and the host: visible ASCII only.
bool is_visible(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // The views need not end in a NUL, so equal sizes are settled first and the comparison stays
  // inside both.
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // A non-blank exists here, so the second search finds one too. For " a b\t" first is 1 and last
  // is 3: three characters, "a b".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether the comma-separated `list` holds `token`, in any case.
bool list_contains(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    // Without a comma, substr(0, npos) is the whole rest, so the last item is compared before the
    // loop breaks.
    if (equal_ignoring_case(trimmed(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Views into the head given to check_upgrade_answer, valid only as long as its bytes are.
struct Field {
  std::string_view name;
  std::string_view value;
};

// The values of every field named `name`, joined as one list (RFC 9110, section 5.3).
std::string field(const std::vector<Field>& fields, std::string_view name) {
  // An absent field and an empty one both give "". A repeated field gives "x, x", which fails an
  // exact comparison.
  std::string joined;
  for (const auto& f : fields) {
    if (!equal_ignoring_case(f.name, name)) continue;
    if (!joined.empty()) joined += ", ";
    joined += f.value;
  }
  return joined;
}

Error not_an_upgrade() {
  return error(Errc::Refused, "the server's answer is not a switch to the WebSocket protocol");
}

}  // namespace

Result<UpgradeRequest> upgrade_request(GUri* uri, const Pairs& headers,
                                       const std::vector<std::string>& protocols) {
  const bool secure = g_strcmp0(g_uri_get_scheme(uri), "wss") == 0;
  const char* host = g_uri_get_host(uri);
  std::string authority = host ? host : "";
  // GUri gives an IPv6 host without its brackets, but a Host header needs them: "::1" with port
  // 8080 becomes "[::1]:8080".
  if (authority.find(':') != std::string::npos) authority = "[" + authority + "]";
  const int port = g_uri_get_port(uri);
  // The port is -1 when the URI has none. A default port is left out, but only for its own scheme:
  // wss on port 80 keeps ":80".
  if (port > 0 && port != (secure ? 443 : 80)) authority += ":" + std::to_string(port);
  std::string target = g_uri_get_path(uri);
  if (target.empty()) target = "/";
  if (const char* query = g_uri_get_query(uri)) target += std::string("?") + query;
  // A URI without a host ends here too, as its authority is empty.
  if (!is_visible(authority) || !is_visible(target)) {
    return error(Errc::Invalid, "not a WebSocket address");
  }

  std::array<std::uint8_t, 16> nonce{};
  if (!random_bytes(nonce.data(), nonce.size())) {
    return error(Errc::Failed, "no random bytes for the WebSocket key");
  }
  const std::string key = base64(nonce.data(), nonce.size());
  std::string text = "GET " + target + " HTTP/1.1\r\nHost: " + authority +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                     "\r\nSec-WebSocket-Version: 13\r\n";
  if (!protocols.empty()) {
    std::string offered;
    for (const auto& p : protocols) {
      // A token holds no comma or space, so the joined list splits back into the same names.
      if (!is_token(p)) return error(Errc::Invalid, "not a WebSocket protocol name");
      if (!offered.empty()) offered += ", ";
      offered += p;
    }
    text += "Sec-WebSocket-Protocol: " + offered + "\r\n";
  }
  for (const auto& [name, value] : headers) {
    if (!is_token(name) || !is_field_value(value)) {
      return error(Errc::Invalid, "a header of the WebSocket request is not one header line");
    }
    text.append(name).append(": ").append(value).append("\r\n");
  }
  text += "\r\n";
  return UpgradeRequest{std::move(text), accept_for(key)};
}

std::size_t answer_head_end(std::string_view received, std::size_t searched) {
  // The blank line may have begun in what was searched before.
  const std::size_t from = searched < 3 ? 0 : searched - 3;
  // With 100 bytes searched and "\r\n\r" at 97 to 99, the search restarts at 97 and, once "\n"
  // arrives, returns 101.
  const auto at = received.find("\r\n\r\n", from);
  return at == std::string_view::npos ? std::string_view::npos : at + 4;
}

Result<std::string> check_upgrade_answer(std::string_view head, std::string_view accept,
                                         const std::vector<std::string>& protocols) {
  // The status line, then one field per line up to the blank line. A folded line (one that begins
  // with a space) is refused rather than joined.
  std::vector<Field> fields;
  int status = 0;
  bool first = true;
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    // A last line without CRLF is taken whole, which empties `head` and ends the loop.
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    if (first) {
      first = false;
      // "HTTP/1.1 101 Switching Protocols"
      if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ' ||
          !std::all_of(line.begin() + 9, line.begin() + 12,
                       [](char c) { return g_ascii_isdigit(c); }) ||
          (line.size() > 12 && line[12] != ' ')) {
        return not_an_upgrade();
      }
      // The checks above made these three characters digits: '1', '0', '1' gives 100 + 0 + 1.
      status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
      continue;
    }
    if (line.empty()) break;
    const auto colon = line.find(':');
    // is_token also refuses an empty name and a space before the colon.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      return not_an_upgrade();
    }
    fields.push_back({line.substr(0, colon), trimmed(line.substr(colon + 1))});
  }
  // An empty head leaves status at 0 and is refused here.
  if (status != 101) {
    return error(Errc::Refused,
                 "the server answered the WebSocket upgrade with status " + std::to_string(status));
  }
  // Upgrade and Connection are lists in any case, such as "keep-alive, Upgrade". The accept value
  // is Base64, where case counts, so it must match exactly. An answer that names an extension is
  // refused.
  if (!list_contains(field(fields, "Upgrade"), "websocket") ||
      !list_contains(field(fields, "Connection"), "upgrade") ||
      field(fields, "Sec-WebSocket-Accept") != accept ||
      !field(fields, "Sec-WebSocket-Extensions").empty()) {
    return not_an_upgrade();
  }
  std::string protocol = field(fields, "Sec-WebSocket-Protocol");
  // No protocol chosen is fine and returns "". Otherwise it must equal one offered name, case
  // included; two joined names match none.
  if (!protocol.empty() &&
      std::find(protocols.begin(), protocols.end(), protocol) == protocols.end()) {
    return not_an_upgrade();
  }
  return protocol;
}

}  // namespace zel::platform::detail
