/*
 * Opens a URL in the desktop's default application if its scheme is one of a short list; other
 * URLs are dropped silently.
 */
#include <gio/gio.h>

#include <string>

#include "platform/opener.hpp"

namespace zel::platform {
namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_openable_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme.push_back(lower(c));
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

void open_default(std::string_view url) {
  if (!is_openable_url(url)) return;
  const std::string text(url);
  // With no callback given, a failed launch goes unreported.
  g_app_info_launch_default_for_uri_async(text.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace zel::platform
