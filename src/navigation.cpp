/*
 * Decides where a navigation goes, from the address, the host settings and, for the main window,
 * how it came about. decide_main() lets inline schemes through, then handles new-window requests,
 * and only then sorts the rest into console, issuer and outside addresses. decide_auth() uses the
 * same address tests to spot the sign-in window reaching an ordinary console page. Nothing here
 * keeps state or opens a window itself.
 */
#include "navigation.hpp"

namespace zel {
namespace {

constexpr std::string_view WHITE_SPACE = " \t\n\r\f\v";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(WHITE_SPACE);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(WHITE_SPACE);
  return s.substr(first, last - first + 1);
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}

bool is_inline_scheme(std::string_view scheme) {
  return scheme == "about" || scheme == "blob" || scheme == "data";
}

bool is_sign_in_path(std::string_view path) {
  // "/login" and "/login/x" match but "/loginx" does not, because the prefixes end in a slash.
  return path == "/login" || path == "/signup" || starts_with(path, "/login/") ||
         starts_with(path, "/signup/");
}

bool has_ext_marker(const Url& url) {
  return url.query.find("__ext=1") != std::string::npos;
}

MainNav open(MainNav::Kind kind, const Url& url) {
  MainNav nav;
  nav.kind = kind;
  nav.url = url.full;
  return nav;
}

MainNav open_child(const Url& url, bool page_drops, const char* title) {
  MainNav nav = open(MainNav::Kind::OpenChild, url);
  nav.page_drops = page_drops;
  nav.title = title;
  return nav;
}

}  // namespace

bool in_list(std::string_view list, std::string_view host) {
  // An empty entry, as in "a,,b", trims to an empty string and would otherwise match an empty
  // host.
  if (host.empty()) return false;
  while (true) {
    const auto comma = list.find(',');
    // For "a, b" the first pass compares "a" and the second " b" trimmed to "b". With no comma
    // left, substr() takes the whole rest.
    if (trim(list.substr(0, comma)) == host) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

bool is_console_host(const HostConfig& hosts, std::string_view host) {
  return !host.empty() && (host == hosts.console_host || in_list(hosts.extra_console_hosts, host));
}

bool is_issuer_host(const HostConfig& hosts, std::string_view host) {
  return !host.empty() && (host == hosts.issuer_host || in_list(hosts.extra_issuer_hosts, host));
}

bool is_console_address(const HostConfig& hosts, const Url& url) {
  return url.scheme == "https" && url.port == hosts.console_port &&
         is_console_host(hosts, url.host);
}

bool is_issuer_address(const HostConfig& hosts, const Url& url) {
  return url.scheme == "https" && url.port == hosts.issuer_port && is_issuer_host(hosts, url.host);
}

MainNav decide_main(const HostConfig& hosts, const Url& url, NavSource source) {
  using Kind = MainNav::Kind;
  if (is_inline_scheme(url.scheme)) return {};

  const bool console = is_console_address(hosts, url);
  if (has_ext_marker(url) || source.new_window) {
    // Asked before a target is chosen, so without a user gesture even a console terminal address
    // opens nothing.
    if (!source.user_gesture) return MainNav{Kind::Drop, {}, false, {}};
    if (console && starts_with(url.path, "/terminal/")) return open(Kind::OpenTerminal, url);
    if (console && starts_with(url.path, "/files/")) return open_child(url, true, FILES_TITLE);
    if (console && starts_with(url.path, "/ds/")) return open_child(url, false, DATA_SOURCE_TITLE);
    return open(Kind::OpenBrowser, url);
  }
  if (console) return is_sign_in_path(url.path) ? open(Kind::OpenAuth, url) : MainNav{};
  if (is_issuer_address(hosts, url)) {
    // An issuer path containing "/logout" stays in the main window; the issuer's other pages give
    // OpenAuth.
    return url.path.find("/logout") != std::string::npos ? MainNav{} : open(Kind::OpenAuth, url);
  }
  return open(Kind::OpenBrowser, url);
}

AuthNav decide_auth(const HostConfig& hosts, const Url& url) {
  if (is_inline_scheme(url.scheme)) return AuthNav::Proceed;
  if (is_issuer_address(hosts, url)) return AuthNav::Proceed;
  if (!is_console_address(hosts, url)) return AuthNav::Proceed;
  // Console API and sign-in paths leave the sign-in window running; another console path, such as
  // "/", finishes the sign-in.
  if (starts_with(url.path, "/api/") || is_sign_in_path(url.path)) return AuthNav::Proceed;
  return AuthNav::FinishSignIn;
}

}  // namespace zel
