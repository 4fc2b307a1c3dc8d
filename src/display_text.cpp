#include "display_text.hpp"

#include <vector>

namespace zel {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The next code point of `text` from `at` (advanced past it); REPLACEMENT for a byte that does
// not start a well-formed UTF-8 sequence, which is then skipped alone.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(at);
  std::size_t length = 0;
  char32_t cp = 0, min = 0;
  if (b0 < 0x80) {
    ++at;
    return b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++at;
    return REPLACEMENT;
  }
  if (at + length > text.size()) {
    ++at;
    return REPLACEMENT;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(at + i);
    if ((b & 0xC0) != 0x80) {
      ++at;
      return REPLACEMENT;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++at;
    return REPLACEMENT;
  }
  at += length;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_line_break_or_tab(char32_t cp) {
  return cp == '\t' || cp == '\n' || cp == '\v' || cp == '\f' || cp == '\r';
}

bool is_dropped(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||       // C0, DEL, C1
         cp == 0x2028 || cp == 0x2029 ||                  // line and paragraph separators
         cp == 0x061C || cp == 0x200E || cp == 0x200F ||  // bidirectional marks
         (cp >= 0x202A && cp <= 0x202E) ||                // embeddings and overrides
         (cp >= 0x2066 && cp <= 0x2069);                  // isolates
}

}  // namespace

std::string display_text(std::string_view text, std::size_t max_chars) {
  std::vector<char32_t> kept;
  kept.reserve(text.size() < max_chars + 1 ? text.size() : max_chars + 1);
  for (std::size_t at = 0; at < text.size() && kept.size() <= max_chars;) {
    const char32_t cp = next_code_point(text, at);
    if (is_line_break_or_tab(cp)) {
      kept.push_back(' ');
    } else if (!is_dropped(cp)) {
      kept.push_back(cp);
    }
  }
  if (kept.size() > max_chars) {
    kept.resize(max_chars == 0 ? 0 : max_chars - 1);
    if (max_chars > 0) kept.push_back(U'…');
  }
  std::string out;
  out.reserve(kept.size());
  for (char32_t cp : kept) append_utf8(out, cp);
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < max_chars && at < text.size(); ++n) next_code_point(text, at);
  return text.substr(0, at);
}

std::string count_text(std::size_t count) {
  if (count > MAX_COUNT_SHOWN) return std::to_string(MAX_COUNT_SHOWN) + "+";
  return std::to_string(count);
}

}  // namespace zel
