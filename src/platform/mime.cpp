/*
 * Picks a content type from the extension of a path's last segment, compared in lower case against
 * a fixed table; with no match the answer is the generic binary type.
 */
#include "platform/detail/mime.hpp"

#include <string>

namespace zel::platform {

const char* mime_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  // The dot is sought in the last segment only, so one in a directory name does not count:
  // "/v1.2/readme" leaves "readme", which has no extension.
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Only ASCII letters are folded, whatever the locale: "LOGO.PNG" gives "png". A name ending in a
  // dot gives an empty extension, which matches no entry.
  std::string ext;
  for (char c : name.substr(dot + 1)) ext.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);

  struct Entry {
    const char* ext;
    const char* type;
  };
  static constexpr Entry table[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
  };
  for (const auto& e : table) {
    if (ext == e.ext) return e.type;
  }
  return "application/octet-stream";
}

}  // namespace zel::platform
