#pragma once
// A parsed URL as the navigation policies need it. Parsing follows the WHATWG URL standard for
// the parts used here: the host of http(s) URLs is lower-cased, an empty http(s) path is "/".
#include <optional>
#include <string>
#include <string_view>

namespace zel {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string host;    // empty when the URL has none
  int port = -1;       // the explicit port, else the scheme's default (80, 443); -1 when none
  std::string path;
  std::string query;  // raw, without '?'; empty when absent
  std::string full;   // the complete serialized text
};

// nullopt when the text is not an absolute URL.
std::optional<Url> parse_url(std::string_view text);

}  // namespace zel
