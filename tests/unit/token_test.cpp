#include "monitor/token.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zel::monitor {
namespace {

TEST(TokenForm, PrefixComparedByteForByte) {
  struct Row {
    std::string text;
    bool want;
  };
  const Row rows[] = {
      {"zeld_", true},
      {"zeld_abc123", true},
      {"zeld_토큰", true},
      {"", false},
      {"zeld", false},
      {"Zeld_abc", false},
      {"ZELD_abc", false},
      {" zeld_abc", false},
      {"abc zeld_", false},
      {"zeld-abc", false},
      {std::string("zeld\0_", 6), false},
  };
  for (const auto& r : rows) EXPECT_EQ(has_token_form(r.text), r.want) << "'" << r.text << "'";
}

TEST(TrimUnicodeWhitespace, TrimsWhiteSpaceCharactersAtBothEndsOnly) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"nothing to trim", "zeld_x", "zeld_x"},
      {"empty", "", ""},
      {"only white space", " \t\r\n\u3000\u00A0", ""},
      {"spaces before, line break after", "   zeld_x\n", "zeld_x"},
      {"CRLF and tabs", "\t\tzeld_x\r\n", "zeld_x"},
      {"ideographic space U+3000", "\u3000zeld_x\u3000", "zeld_x"},
      {"no-break space U+00A0", "\u00A0zeld_x\u00A0", "zeld_x"},
      {"next line U+0085, line and paragraph separators", "\u0085\u2028zeld_x\u2029", "zeld_x"},
      {"en quad to hair space, narrow and medium spaces", "\u2000\u200Azeld_x\u202F\u205F",
       "zeld_x"},
      {"ogham space mark, vertical tab, form feed", "\u1680\v\fzeld_x", "zeld_x"},
      {"inner white space stays", " zeld_a b\u3000c ", "zeld_a b\u3000c"},
      {"zero-width space U+200B is not white space", "\u200Bzeld_x\u200B", "\u200Bzeld_x\u200B"},
      {"BOM U+FEFF is not white space", "\uFEFFzeld_x", "\uFEFFzeld_x"},
      {"Korean text kept whole", " 토큰 ", "토큰"},
      {"invalid byte stops trimming", " \xFFzeld_x\xC2 ", "\xFFzeld_x\xC2"},
      {"overlong space is not a space", "\xC0\xA0zeld_x", "\xC0\xA0zeld_x"},
      {"truncated U+3000 at the end", "zeld_x\xE3\x80", "zeld_x\xE3\x80"},
  };
  for (const auto& r : rows) EXPECT_EQ(trim_unicode_whitespace(r.in), r.want) << r.name;
}

}  // namespace
}  // namespace zel::monitor
