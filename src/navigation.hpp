#pragma once
// Navigation policies of the main window and the sign-in window.
#include <string>
#include <string_view>

#include "url.hpp"

namespace zel {

// Host settings the policies decide on (the build-time settings in production, anything in tests).
struct HostConfig {
  std::string console_host;
  std::string extra_console_hosts;  // comma-separated
  std::string issuer_host;
  std::string extra_issuer_hosts;  // comma-separated
  int console_port = 443;
  int issuer_port = 443;
};

// True when `host` is non-empty and equals one comma-separated, white-space-trimmed entry of
// `list`.
bool in_list(std::string_view list, std::string_view host);

bool is_console_host(const HostConfig& hosts, std::string_view host);
bool is_issuer_host(const HostConfig& hosts, std::string_view host);

// An address of the console or the identity provider: https, one of its hosts and its port.
// Anything else (plain http, another port, another scheme) is an outside address.
bool is_console_address(const HostConfig& hosts, const Url& url);
bool is_issuer_address(const HostConfig& hosts, const Url& url);

// How a navigation came about.
struct NavSource {
  bool new_window = false;   // the engine was asked for a new window (window.open, a _blank link)
  bool user_gesture = true;  // the user's click or key press started it
};

// What the main window does with one navigation.
struct MainNav {
  // Drop: cancelled, and nothing opens.
  enum class Kind { Proceed, OpenTerminal, OpenChild, OpenBrowser, OpenAuth, Drop };
  Kind kind = Kind::Proceed;
  std::string url;          // full URL for every kind but Proceed
  bool page_drops = false;  // OpenChild only
  std::string title;        // OpenChild only
  bool operator==(const MainNav&) const = default;
  bool proceeds() const { return kind == Kind::Proceed; }
};

inline constexpr const char* FILES_TITLE = "ZelConsole 파일 브라우저";
inline constexpr const char* DATA_SOURCE_TITLE = "ZelConsole 데이터 소스";

// A navigation marked for a new window (the `__ext=1` the start-up script adds, or the engine's
// own new-window request) opens something only when the user started it: a page cannot open
// windows or the browser by writing the marker itself.
MainNav decide_main(const HostConfig& hosts, const Url& url, NavSource source = {});

// What the sign-in window does with one navigation.
enum class AuthNav { Proceed, FinishSignIn };
AuthNav decide_auth(const HostConfig& hosts, const Url& url);

}  // namespace zel
