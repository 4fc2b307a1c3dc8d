#pragma once
// Version texts as semantic versioning 2.0 writes them.
#include <optional>
#include <string>
#include <string_view>

namespace zel {

struct SemVer {
  unsigned long major = 0, minor = 0, patch = 0;
  std::string pre_release;  // without '-'
  std::string build;        // without '+'
  bool operator==(const SemVer&) const = default;
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD] as semantic versioning 2.0 writes it; nullopt otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace zel
