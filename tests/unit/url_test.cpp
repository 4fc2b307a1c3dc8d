#include "url.hpp"

#include <gtest/gtest.h>

namespace zel {
namespace {

struct ParsedRow {
  const char* text;
  const char* scheme;
  const char* host;
  const char* path;
  const char* query;
  const char* full = nullptr;  // the serialized text, when it is not the input
};

TEST(ParseUrl, GivesThePortOrTheSchemesDefault) {
  const std::pair<const char*, int> rows[] = {
      {"https://h.test/", 443},
      {"https://h.test:443/", 443},
      {"https://h.test:18443/", 18443},
      {"http://h.test/", 80},
      {"http://h.test:443/", 443},
      {"wss://h.test/v1/ws", 443},
      {"ws://h.test:8080/v1/ws", 8080},
      {"zel://localhost/chat.html", -1},
      {"about:blank", -1},
  };
  for (const auto& [text, port] : rows) EXPECT_EQ(parse_url(text)->port, port) << text;
}

TEST(ParseUrl, GivesTheParts) {
  const ParsedRow rows[] = {
      {"https://Console.ZelCloud.IO", "https", "console.zelcloud.io", "/", ""},
      {"HTTPS://A.b/X/Y?Q=1&__ext=1#frag", "https", "a.b", "/X/Y", "Q=1&__ext=1"},
      {"http://h.test?x", "http", "h.test", "/", "x"},
      {"wss://Chat.Test", "wss", "chat.test", "/", ""},
      {"ws://h.test:8080/v1/ws", "ws", "h.test", "/v1/ws", ""},
      {"https://u:p@H.test:8443/p", "https", "h.test", "/p", ""},
      {"http://ex%41mple.test/", "http", "example.test", "/", ""},
      {"http://[::1]:80/x", "http", "[::1]", "/x", ""},
      {"https://h.test/%zz?a=%", "https", "h.test", "/%zz", "a=%"},
      {"https://h.test/a%2Fb?c=%27", "https", "h.test", "/a%2Fb", "c=%27"},
      // A backslash is a slash in web URLs, up to the query.
      {"https://evil.test\\@h.test/", "https", "evil.test", "/@h.test/", "",
       "https://evil.test/@h.test/"},
      {"https:\\\\h.test\\a?b=\\c", "https", "h.test", "/a", "b=\\c", "https://h.test/a?b=\\c"},
      {"about:blank", "about", "", "blank", ""},
      {"data:text/html,<b>hi</b>", "data", "", "text/html,<b>hi</b>", ""},
      {"blob:https://h.test/0f1e", "blob", "", "https://h.test/0f1e", ""},
      {"mailto:a@b.test", "mailto", "", "a@b.test", ""},
      {"zel://localhost/chat.html", "zel", "localhost", "/chat.html", ""},
      {"file:///tmp/x", "file", "", "/tmp/x", ""},
      // Only web URLs have their host lower-cased.
      {"foo://MiXed/Path", "foo", "MiXed", "/Path", ""},
  };
  for (const auto& r : rows) {
    auto url = parse_url(r.text);
    ASSERT_TRUE(url.has_value()) << r.text;
    EXPECT_EQ(url->scheme, r.scheme) << r.text;
    EXPECT_EQ(url->host, r.host) << r.text;
    EXPECT_EQ(url->path, r.path) << r.text;
    EXPECT_EQ(url->query, r.query) << r.text;
    EXPECT_EQ(url->full, r.full ? r.full : r.text) << r.text;
  }
}

TEST(ParseUrl, RefusesWhatIsNoAbsoluteUrl) {
  const char* rows[] = {
      "",
      "not a url",
      "/relative/path",
      ":foo",
      "https://",
      "https://h.test:99999/",
      "https://exa mple.test/",
      "http://a<b/",
      "http://[::1/",
  };
  for (const char* text : rows) EXPECT_FALSE(parse_url(text).has_value()) << text;
  // An embedded NUL byte.
  EXPECT_FALSE(parse_url(std::string_view("https://h.test/\0x", 17)).has_value());
}

}  // namespace
}  // namespace zel
