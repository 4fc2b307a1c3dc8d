#pragma once
// The monitor token's accepted form, and the clean-up of pasted text.
#include <string>
#include <string_view>

namespace zel::monitor {

inline constexpr std::string_view TOKEN_PREFIX = "zeld_";

// At least five bytes, the first five equal to TOKEN_PREFIX byte for byte. The rest is opaque.
bool has_token_form(std::string_view text);

// `text` without the Unicode White_Space characters at either end. Bytes that are not valid
// UTF-8 count as content and stop the trimming.
std::string trim_unicode_whitespace(std::string_view text);

}  // namespace zel::monitor
