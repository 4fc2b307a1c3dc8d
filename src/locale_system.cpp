// is_korean over the process environment.
#include <glib.h>

#include "locale.hpp"

namespace zel {
namespace {

std::optional<std::string_view> variable(const char* name) {
  const char* value = g_getenv(name);
  // A string_view must not be built from a null pointer, so an unset variable becomes nullopt
  // here.
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

bool is_korean() {
  const auto tag =
      message_locale_tag(variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG"));
  // The view points into `tag`, which lives until the call returns.
  return is_korean_tag(tag ? std::optional<std::string_view>(*tag) : std::nullopt);
}

}  // namespace zel
