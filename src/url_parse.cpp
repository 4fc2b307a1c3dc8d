// URL parsing over GLib's GUri, adjusted to what the WHATWG URL standard gives for the parts the
// policies read: web URLs (http, https, ws, wss) always have a host, their host is ASCII lower
// case, and their empty path is "/".
#include <glib.h>

#include <algorithm>
#include <string_view>

#include "platform/handles.hpp"
#include "url.hpp"

namespace zel {
namespace {

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

// Code points the WHATWG host parser refuses in a domain (after percent-decoding, which GUri
// has already done).
bool has_forbidden_host_char(std::string_view host) {
  constexpr std::string_view forbidden = " \t\n\r#/:<>?@[\\]^|%";
  return std::any_of(host.begin(), host.end(), [&](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || forbidden.find(c) != std::string_view::npos;
  });
}

int default_port(std::string_view scheme) {
  return scheme == "https" || scheme == "wss" ? 443 : 80;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

std::string or_empty(const char* s) {
  return s ? std::string(s) : std::string();
}

}  // namespace

namespace {

std::optional<Url> parse_text(const std::string& input) {
  platform::gerror error;
  // ENCODED keeps path and query as written; RELAXED accepts what browsers accept, such as a
  // stray '%' that is not an escape.
  platform::guri uri{g_uri_parse(
      input.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED),
      platform::out(error))};
  if (!uri) return std::nullopt;

  Url url;
  url.scheme = ascii_lower(or_empty(g_uri_get_scheme(uri.get())));
  url.host = or_empty(g_uri_get_host(uri.get()));
  url.path = or_empty(g_uri_get_path(uri.get()));
  url.query = or_empty(g_uri_get_query(uri.get()));
  url.full = input;
  url.port = g_uri_get_port(uri.get());
  if (url.scheme.empty()) return std::nullopt;

  if (is_web_scheme(url.scheme)) {
    if (url.host.empty()) return std::nullopt;
    if (url.host.find(':') != std::string::npos) {
      // An IPv6 literal, validated by GUri; serialized in brackets as WHATWG does.
      url.host = "[" + ascii_lower(url.host) + "]";
    } else {
      if (has_forbidden_host_char(url.host)) return std::nullopt;
      url.host = ascii_lower(url.host);
    }
    if (url.path.empty()) url.path = "/";
    if (url.port < 0) url.port = default_port(url.scheme);
  }
  return url;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  // GUri wants a NUL-terminated string; an embedded NUL is no URL.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string input(text);
  auto url = parse_text(input);
  const bool web = url ? is_web_scheme(url->scheme)
                       : is_web_scheme(ascii_lower(input.substr(0, input.find(':'))));
  if (!web) return url;
  // In a web URL a backslash before the query is a slash, as browsers read it: otherwise
  // "https://evil.test\\@console.test/" would name the host after the '@'.
  const auto end = std::min(input.find_first_of("?#"), input.size());
  if (input.find('\\') >= end) return url;
  std::replace(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(end), '\\', '/');
  return parse_text(input);
}

}  // namespace zel
