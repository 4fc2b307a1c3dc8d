// The main window's page for a console it cannot reach: the product, the address, what failed in
// the program's language, and a retry link that only ever points at a web address.
#include "failure_page.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

// Plain substring search. An empty part would be found in any page, so an expected piece has to be
// non-empty to prove anything.
bool has(const std::string& html, const std::string& part) {
  return html.find(part) != std::string::npos;
}

TEST(FailurePage, NamesTheProductTheAddressAndWhatFailedInEitherLanguage) {
  struct Row {
    bool korean;
    LoadFailureKind kind;
    const char *heading, *reason, *retry;
  };
  // Texts such as "certificate" or "broke off" are fragments of a longer sentence, so the wording
  // around them can change without breaking a row.
  const Row rows[] = {
      {true, LoadFailureKind::Dropped, "콘솔에 연결할 수 없습니다", "연결이 끊겼습니다",
       "다시 시도"},
      {true, LoadFailureKind::Refused, "콘솔에 연결할 수 없습니다", "연결을 받지 않습니다",
       "다시 시도"},
      {true, LoadFailureKind::NameNotFound, "콘솔에 연결할 수 없습니다", "주소를 찾을 수 없습니다",
       "다시 시도"},
      {true, LoadFailureKind::Tls, "콘솔에 연결할 수 없습니다", "보안 인증서", "다시 시도"},
      {true, LoadFailureKind::TimedOut, "콘솔에 연결할 수 없습니다", "제시간에", "다시 시도"},
      {false, LoadFailureKind::Dropped, "Cannot reach the console", "broke off", "Try again"},
      {false, LoadFailureKind::Tls, "Cannot reach the console", "certificate", "Try again"},
  };
  for (const auto& row : rows) {
    // The third value is the address shown as text and the fourth the target of the retry link.
    // They are equal here; the next test gives them different values to tell the two apart.
    const auto html = failure_page_html({"ZelConsole", row.korean, "https://console.example/x",
                                         "https://console.example/x", row.kind});
    SCOPED_TRACE(row.reason);
    EXPECT_TRUE(has(html, row.korean ? "lang=\"ko\"" : "lang=\"en\""));
    EXPECT_TRUE(has(html, "<p class=\"product\">ZelConsole</p>"));
    EXPECT_TRUE(has(html, row.heading));
    EXPECT_TRUE(has(html, row.reason));
    EXPECT_TRUE(has(html, "<code>https://console.example/x</code>"));
    // Matching from the attribute through the label to the next tag proves that the label belongs
    // to this link.
    EXPECT_TRUE(has(html, "href=\"https://console.example/x\">" + std::string(row.retry) + "<"));
  }
}

TEST(FailurePage, AddressesAreCleanedAndEscapedAndOnlyWebAddressesAreLinked) {
  // The shown address ends in a right-to-left override and an escape character. Both must vanish:
  // in the expected text </code> directly follows the escaped script tag.
  const auto html = failure_page_html({"ZelConsole", true,
                                       "https://h/\"><script>alert(1)</script>\xe2\x80\xae\x1b",
                                       "https://h/?a=\"'<>&", LoadFailureKind::Dropped});
  EXPECT_FALSE(has(html, "<script>alert"));
  EXPECT_TRUE(has(html, "<code>https://h/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;</code>"));
  EXPECT_TRUE(has(html, "href=\"https://h/?a=&quot;&#39;&lt;&gt;&amp;\""));

  // These leave the page without any link. Even an empty retry address must not produce an empty
  // href.
  for (const char* retry : {"javascript:alert(1)", "data:text/html,x", "", "file:///etc/passwd"}) {
    const auto page =
        failure_page_html({"ZelConsole", false, "https://h/", retry, LoadFailureKind::Dropped});
    EXPECT_FALSE(has(page, "href=")) << retry;
  }

  const std::string long_address = "https://h/" + std::string(500, 'a');
  const auto cut = failure_page_html(
      {"ZelConsole", false, long_address, "https://h/", LoadFailureKind::Dropped});
  EXPECT_TRUE(has(cut, "https://h/" + std::string(MAX_ADDRESS_CHARS - 11, 'a') + "…</code>"));
}

}  // namespace
}  // namespace zel
