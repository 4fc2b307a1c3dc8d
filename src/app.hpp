#pragma once
// The program: start-up and the set-up handler.
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_handle.hpp"
#include "platform/result.hpp"

namespace zel {

// Runs the application; returns only when it ends, with the process exit status.
int run();

// The set-up handler: main window, load watchdog, tray, monitor, chat.
platform::Status setup(platform::AppHandle app);

struct SemVer {
  unsigned long major = 0, minor = 0, patch = 0;
  std::string pre_release;  // without '-'
  std::string build;        // without '+'
  bool operator==(const SemVer&) const = default;
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD] as semantic versioning 2.0 writes it; nullopt otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace zel
