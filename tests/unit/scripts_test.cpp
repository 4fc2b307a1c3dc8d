/*
 * Checks the JavaScript text the program builds for its pages, first as strings and then with
 * Node. The string tests pin the escaping of literals, the navigation scripts and the startup
 * scripts. The NodeCheck tests write a script into a temporary directory, run node on it and look
 * at its status and output, and they are skipped when node is not on the PATH.
 */
#include "scripts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace zel {
namespace {

TEST(JsStringLiteral, EscapesEverythingThatCouldEndTheLiteralOrTheScript) {
  struct Row {
    // A string_view can carry a NUL byte, which the row built with an explicit length of 3 needs;
    // a plain C string would end there.
    std::string_view text;
    const char* want;
  };
  // A "<" is escaped only before "/" or "!", so "<b>" and the inner "<script>" stay as they are.
  // U+2028 and U+2029 are escaped, while other UTF-8 text passes through byte for byte.
  const Row rows[] = {
      {"https://h/p", "'https://h/p'"},
      {"", "''"},
      {"a'b", "'a\\'b'"},
      {"a\"b", "'a\\\"b'"},
      {"a\\b", "'a\\\\b'"},
      {"a\\'b", "'a\\\\\\'b'"},
      {"l1\nl2\r\t", "'l1\\nl2\\r\\t'"},
      {std::string_view("\0\x1f\x7f", 3), "'\\x00\\x1f\\x7f'"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", "'\\u2028|\\u2029'"},
      {"</script><script>x()</script>", "'\\x3c/script><script>x()\\x3c/script>'"},
      {"<!--", "'\\x3c!--'"},
      {"<b>", "'<b>'"},
      {"\xed\x95\x9c\xea\xb8\x80 \xe2\x80\x94", "'\xed\x95\x9c\xea\xb8\x80 \xe2\x80\x94'"},
  };
  for (const auto& r : rows) EXPECT_EQ(js_string_literal(r.text), r.want) << r.text;
}

TEST(LocationScripts, HaveTheFixedFormAndCannotBeBrokenOutOf) {
  EXPECT_EQ(assign_script("https://h/p"), "window.location.assign('https://h/p')");
  // A quote in the address becomes %27 before the literal is made, so it never needs a backslash.
  // In the case with \' below, the backslash is doubled and the quote still becomes %27.
  EXPECT_EQ(assign_script("https://h/t?a='x'"), "window.location.assign('https://h/t?a=%27x%27')");
  EXPECT_EQ(assign_script("https://h/');alert(1);//"),
            "window.location.assign('https://h/%27);alert(1);//')");
  EXPECT_EQ(assign_script("https://h/\\');alert(1);//"),
            "window.location.assign('https://h/\\\\%27);alert(1);//')");
  EXPECT_EQ(assign_script("https://h/\n"), "window.location.assign('https://h/\\n')");
  EXPECT_EQ(dashboard_script("https://console.test:8443"),
            "window.location.replace('https://console.test:8443/dashboard')");
  EXPECT_EQ(logout_script("https://console.test"),
            "window.location.assign('https://console.test/api/logout')");
  // Here the quote sits in the origin and gets a backslash, not %27.
  EXPECT_EQ(logout_script("https://c'.test"),
            "window.location.assign('https://c\\'.test/api/logout')");
}

TEST(MarkerScripts, HaveTheFixedText) {
  EXPECT_EQ(
      child_marker_script(),
      "try{window.__ZELCONSOLE__=true;document.documentElement.setAttribute('data-zelconsole',"
      "'1')}catch(e){}");
  const std::string main = main_startup_script();
  const std::string first_line = "try{window.__ZELCONSOLE__=true;}catch(e){}\n";
  ASSERT_TRUE(main.starts_with(first_line));
  // The marker script and the link-routing script, each on its own line.
  const std::string rest = main.substr(first_line.size());
  const auto newline = rest.find('\n');
  ASSERT_NE(newline, std::string::npos);
  // Exactly one newline may remain after the first line, so the script has three lines and none at
  // its end.
  EXPECT_EQ(rest.find('\n', newline + 1), std::string::npos);
  EXPECT_NE(rest.substr(0, newline).find("MutationObserver"), std::string::npos);
  EXPECT_NE(rest.substr(newline + 1).find("'__ext','1'"), std::string::npos);
}

// Scripts are checked with Node's parser when it is installed; their behaviour inside a page is
// covered by the end-to-end tests.
class NodeCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node not on PATH";
    // The process id and the test's name keep tests that run at the same time out of each other's
    // directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("zel-unit-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The overload taking an error code does not throw when removal fails, so cleaning up cannot
    // fail a test.
    std::error_code ignored;
    // GoogleTest calls TearDown even after SetUp has skipped, and dir_ is still empty then.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    auto path = dir_ / name;
    // The unnamed stream is closed at the end of this statement, so the text is on disk before
    // node opens the file.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Runs node and returns its exit status and standard output.
  std::pair<int, std::string> node(const std::string& args) {
    std::string out;
    // Standard error is joined to the output so that a failed check prints Node's message. In a
    // test that compares the output, a warning from Node would therefore count as a difference.
    const std::string command = "node " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, out};
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    // pclose gives a wait status, not the bare exit code: on Linux an exit code of 1 arrives as
    // 256. Compare it with 0 only.
    const int status = ::pclose(pipe);
    return {status, out};
  }
  std::filesystem::path dir_;
};

TEST_F(NodeCheck, StartupScriptIsValidJavaScript) {
  auto [status, out] = node("--check " + write("main.js", main_startup_script()).string());
  EXPECT_EQ(status, 0) << out;
  std::tie(status, out) = node("--check " + write("child.js", child_marker_script()).string());
  EXPECT_EQ(status, 0) << out;
}

TEST_F(NodeCheck, AssignScriptNavigatesToExactlyTheGivenText) {
  // Most of these addresses try to end the literal and set globalThis.pwned; if one succeeded, the
  // program would add " pwned" to its output and the comparison would fail.
  const std::string hostile[] = {
      "https://h/p?q=1",
      "https://h/\\');globalThis.pwned=1;//",
      "https://h/\"+(globalThis.pwned=1)+\"",
      "https://h/\n);globalThis.pwned=1;//",
      "https://h/\xe2\x80\xa8);globalThis.pwned=1;//",
      "https://h/</script><script>globalThis.pwned=1</script>",
      "https://h/\xed\x95\x9c?\x01\x1f",
  };
  std::string program = "const seen=[];globalThis.window={location:{assign:(u)=>seen.push(u)}};\n";
  for (const auto& url : hostile) program += assign_script(url) + ";\n";
  // Hex keeps the comparison byte-exact whatever the text holds.
  program +=
      "process.stdout.write(seen.map((u)=>Buffer.from(u).toString('hex')).join(',')+"
      "(globalThis.pwned?' pwned':''));\n";
  auto [status, out] = node(write("assign.js", program).string());
  ASSERT_EQ(status, 0) << out;
  std::string want;
  for (const auto& url : hostile) {
    if (!want.empty()) want += ',';
    for (char c : url) {
      static constexpr char HEX[] = "0123456789abcdef";
      // The expected text differs from the input in one way: a quote arrives as %27, since
      // assign_script encodes it.
      const std::string bytes = c == '\'' ? std::string("%27") : std::string(1, c);
      // The bytes must be unsigned: 0xe2 gives the digits e and 2, whereas a negative char would
      // index outside HEX.
      for (unsigned char b : bytes) {
        want += HEX[b >> 4];
        want += HEX[b & 0xf];
      }
    }
  }
  EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace zel
