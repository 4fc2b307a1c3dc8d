#pragma once
// The desktop clipboard's text.
#include <string>

namespace zel::platform {

// UI thread. The clipboard's text content; empty when the clipboard cannot be read or holds no
// text.
std::string clipboard_text();

}  // namespace zel::platform
