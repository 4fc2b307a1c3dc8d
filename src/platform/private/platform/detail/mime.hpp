#pragma once
// Content types of the packaged pages, by file extension.
#include <string_view>

namespace zel::platform {

// "text/html; charset=utf-8" for "/chat.html" and so on; "application/octet-stream" when the
// extension is unknown.
const char* mime_type_for(std::string_view path);

}  // namespace zel::platform
