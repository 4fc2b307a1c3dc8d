// Outside text on its way to a label or a notification: control and bidirectional characters go,
// long names are shortened, and the tray lines and notices use the cleaned names.
#include "display_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "monitor/diffs.hpp"
#include "tray_menu.hpp"

namespace zel {
namespace {

using namespace std::string_literals;

TEST(DisplayText, RemovesWhatCanHideOrReorderTextAndKeepsTheRest) {
  // The fields are std::string rather than const char* so that an input can hold a NUL and the
  // text after it.
  struct Row {
    std::string name, in, want;
  };
  // Some literals are split because a hex escape swallows every hex digit after it: "\x7fb" would
  // be read as one escape. Invalid input gives one U+FFFD per byte here, so the three-byte
  // surrogate becomes three.
  const Row rows[] = {
      {"plain", "prod-db", "prod-db"},
      {"Korean and emoji", "운영 클러스터 🚀", "운영 클러스터 🚀"},
      {"NUL keeps what follows", "prod\0-db"s, "prod-db"},
      {"escape sequence", "prod\x1b[31mred", "prod[31mred"},
      {"line breaks and tabs become spaces", "a\nb\tc\r\nd", "a b c  d"},
      {"DEL and C1 controls",
       "a\x7f"
       "b\xc2\x85"
       "c\xc2\x9b"
       "d",
       "abcd"},
      {"right-to-left override", "fdp.exe\u202e — 정상", "fdp.exe — 정상"},
      {"isolates and marks", "\u2066a\u2067b\u2068c\u2069\u200e\u200f\u061c", "abc"},
      {"line and paragraph separators", "a\u2028b\u2029c", "abc"},
      {"invalid UTF-8 becomes U+FFFD",
       "a\xff"
       "b\xc3",
       "a\uFFFDb\uFFFD"},
      {"overlong encoding and surrogate",
       "\xc0\xaf"
       "x\xed\xa0\x80",
       "\uFFFD\uFFFDx\uFFFD\uFFFD\uFFFD"},
  };
  // The limit of 80 is longer than any input in the table, so shortening plays no part.
  for (const auto& r : rows) EXPECT_EQ(display_text(r.in, 80), r.want) << r.name;
}

// The ellipsis counts towards the limit: seven letters at limit 6 become five plus "…".
TEST(DisplayText, ShortensLongTextToItsLimitInCharacters) {
  EXPECT_EQ(display_text("abcdef", 6), "abcdef");
  EXPECT_EQ(display_text("abcdefg", 6), "abcde…");
  // Seven Hangul syllables take 21 bytes in UTF-8, yet limit 4 keeps three of them, so the count
  // is not in bytes.
  EXPECT_EQ(display_text("가나다라마바사", 4), "가나다…");
  EXPECT_EQ(display_text("\u202e\u202e\u202eabc", 3), "abc") << "dropped characters do not count";
  const std::string long_name(5000, 'n');
  const std::string shown = display_text(long_name, MAX_NAME_CHARS);
  EXPECT_EQ(shown, std::string(MAX_NAME_CHARS - 1, 'n') + "…");
}

TEST(DisplayText, TrayLinesAndNoticesShowCleanedNames) {
  // The s suffix keeps the text after the NUL; a plain literal would end the name at "prod".
  const ClusterRow spoof{"c1", "prod\0db\u202e — 정상"s, "ERROR"};
  EXPECT_EQ(cluster_line(spoof), "🔴 proddb — 정상 — 오류");
  // A status outside the known ones is shown as text, so it needs the same cleaning as the name.
  EXPECT_EQ(cluster_line({"c2", "x", "WEIRD\x1b[0m\u202e"}), "🟡 x — WEIRD[0m");

  const auto notices = monitor::notify_diffs({{"c1", "ACTIVE"}}, {spoof});
  // ASSERT ends the test here on a wrong count, before notices[0] could read an empty vector.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, "proddb — 정상 이(가) 오류 상태입니다.");
}

}  // namespace
}  // namespace zel
