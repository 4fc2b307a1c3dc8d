/*
 * Checks a text for the token prefix and strips Unicode white space from both ends of a text. The
 * trim walks forward by the length each lead byte announces, then backward over continuation
 * bytes, and passes each slice to one strict UTF-8 decoder. A slice that does not decode ends the
 * walk in that direction.
 */
#include "monitor/token.hpp"

#include <cstdint>

namespace zel::monitor {
namespace {

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Above the last code point, 0x10FFFF, so no decoded character equals it and is_white_space()
// answers false for it.
constexpr char32_t INVALID = 0xFFFFFFFF;

// Decodes the code point that occupies exactly text[pos, pos + len); INVALID when it is not a
// well-formed UTF-8 sequence of that length.
char32_t decode(std::string_view text, size_t pos, size_t len) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[pos + i]); };
  const uint8_t lead = byte(0);
  size_t want;
  char32_t c;
  if (lead < 0x80) {
    want = 1, c = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    want = 2, c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    want = 3, c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    want = 4, c = lead & 0x07;
  } else {
    return INVALID;
  }
  if (want != len) return INVALID;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return INVALID;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // Indexed by length: the smallest code point that needs that many bytes. C0 A0 gives 0x20, below
  // 0x80, so this overlong space is refused, while E3 80 80 gives 0x3000 and passes.
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < smallest[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return INVALID;
  return c;
}

size_t sequence_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

bool has_token_form(std::string_view text) {
  return text.starts_with(TOKEN_PREFIX);
}

std::string trim_unicode_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t len = sequence_length(static_cast<uint8_t>(text[begin]));
    // The length is checked before decode(), which reads its bytes without a bounds check.
    if (len == 0 || begin + len > text.size() || !is_white_space(decode(text, begin, len))) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back over continuation bytes to the start of the last sequence.
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    if (!is_white_space(decode(text, start, end - start))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace zel::monitor
