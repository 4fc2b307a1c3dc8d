/*
 * Checks how locale settings from the environment become a choice between Korean and another
 * language. A POSIX locale name is turned into a language tag, or into nothing when it names no
 * language; one of three variables is picked to supply that name; and the tag is then judged, with
 * a missing tag counting as Korean. The last test chains the picking and the judging.
 */
#include "locale.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zel {
namespace {

TEST(IsKoreanTag, NoTagOrAKoreanTagIsKorean) {
  struct Row {
    std::optional<std::string_view> tag;
    bool want;
  };
  // A missing tag and an empty one differ: the first is Korean, the second is not. Case is
  // ignored, and the language part decides, so "zh-KR" fails despite its region.
  const Row rows[] = {
      {std::nullopt, true}, {"ko-KR", true},  {"ko", true},     {"KO-kr", true},
      {"Ko", true},         {"en-US", false}, {"en", false},    {"", false},
      {"k", false},         {"ja-JP", false}, {"zh-KR", false}, {"eo", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(is_korean_tag(r.tag), r.want) << (r.tag ? std::string(*r.tag) : "(none)");
  }
}

TEST(LocaleTag, PosixLocaleNamesBecomeLanguageTags) {
  struct Row {
    std::string_view posix;
    std::optional<std::string> want;
  };
  // The encoding after the dot and the modifier after the at sign are cut, then the underscore
  // becomes a hyphen: "sr_RS.UTF-8@latin" gives "sr-RS".
  const Row rows[] = {
      {"ko_KR.UTF-8", "ko-KR"}, {"ko_KR", "ko-KR"},        {"ko", "ko"},
      {"en_US.UTF-8", "en-US"}, {"de_DE@euro", "de-DE"},   {"sr_RS.UTF-8@latin", "sr-RS"},
      {"C", std::nullopt},      {"C.UTF-8", std::nullopt}, {"POSIX", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(locale_tag(r.posix), r.want) << r.posix;
}

// The chat item reads "Chat" with LANG=en_US.UTF-8 and "대화" with ko_KR or no locale.
TEST(MessageLocaleTag, FirstNonEmptyOfLcAllLcMessagesLangDecides) {
  using O = std::optional<std::string_view>;
  struct Row {
    const char* name;
    O lc_all, lc_messages, lang;
    bool korean;
  };
  // A variable set to C still wins its turn. With LC_ALL=C the result is no tag, LANG=en_US.UTF-8
  // is not consulted, and no tag means Korean.
  const Row rows[] = {
      {"LANG=en_US.UTF-8", {}, {}, "en_US.UTF-8", false},
      {"LANG=ko_KR.UTF-8", {}, {}, "ko_KR.UTF-8", true},
      {"no locale at all", {}, {}, {}, true},
      {"LANG=C", {}, {}, "C", true},
      {"LANG=C.UTF-8", {}, {}, "C.UTF-8", true},
      {"LC_ALL over LANG", "en_US.UTF-8", {}, "ko_KR.UTF-8", false},
      {"LC_MESSAGES over LANG", {}, "ko_KR.UTF-8", "en_US.UTF-8", true},
      {"LC_ALL over LC_MESSAGES", "ko_KR.UTF-8", "en_GB.UTF-8", {}, true},
      {"empty LC_ALL is unset", "", {}, "en_US.UTF-8", false},
      {"LC_ALL=C masks LANG", "C", {}, "en_US.UTF-8", true},
  };
  for (const auto& r : rows) {
    const auto tag = message_locale_tag(r.lc_all, r.lc_messages, r.lang);
    EXPECT_EQ(is_korean_tag(tag ? std::optional<std::string_view>(*tag) : std::nullopt), r.korean)
        << r.name;
  }
}

}  // namespace
}  // namespace zel
