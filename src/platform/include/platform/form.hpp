#pragma once
// application/x-www-form-urlencoded text, as browsers write it. Plain C++: the program's pure cores
// use it too.
#include <string>
#include <utility>
#include <vector>

namespace zel::platform {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Pairs joined by '&', name and value joined by '=', space as '+', and every byte but ASCII
// letters, digits and "*-._" percent-encoded.
inline std::string form_urlencode(const Pairs& pairs) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  auto encode = [](std::string& out, const std::string& text) {
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
          c == '-' || c == '.' || c == '_') {
        out.push_back(static_cast<char>(c));
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    encode(out, name);
    out.push_back('=');
    encode(out, value);
  }
  return out;
}

}  // namespace zel::platform
