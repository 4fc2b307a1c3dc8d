#pragma once
// A desktop notification as the program decides it: a title and a body, plain text, and what it is
// about.
#include <string>

namespace zel {

struct Notice {
  std::string title;
  std::string body;
  // What the notice is about (a chat room, say): a later notice with the same tag takes the place
  // of this one on the screen. Empty for a notice that stands alone.
  std::string tag = {};
  bool operator==(const Notice&) const = default;
};

}  // namespace zel
