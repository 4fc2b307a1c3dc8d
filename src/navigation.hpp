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
};

// True when `host` is non-empty and equals one comma-separated, white-space-trimmed entry of
// `list`.
bool in_list(std::string_view list, std::string_view host);

bool is_console_host(const HostConfig& hosts, std::string_view host);
bool is_issuer_host(const HostConfig& hosts, std::string_view host);

// What the main window does with one navigation.
struct MainNav {
  enum class Kind { Proceed, OpenTerminal, OpenChild, OpenBrowser, OpenAuth };
  Kind kind = Kind::Proceed;
  std::string url;          // full URL for every kind but Proceed
  bool page_drops = false;  // OpenChild only
  std::string title;        // OpenChild only
  bool operator==(const MainNav&) const = default;
  bool proceeds() const { return kind == Kind::Proceed; }
};

inline constexpr const char* FILES_TITLE = "ZelConsole 파일 브라우저";
inline constexpr const char* DATA_SOURCE_TITLE = "ZelConsole 데이터 소스";

MainNav decide_main(const HostConfig& hosts, const Url& url);

// What the sign-in window does with one navigation.
enum class AuthNav { Proceed, FinishSignIn };
AuthNav decide_auth(const HostConfig& hosts, const Url& url);

}  // namespace zel
