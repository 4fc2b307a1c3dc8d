#pragma once
// A desktop notification as the program decides it: a title and a body, plain text.
#include <string>

namespace zel {

struct Notice {
  std::string title;
  std::string body;
  bool operator==(const Notice&) const = default;
};

}  // namespace zel
