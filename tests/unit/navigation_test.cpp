/*
 * Pins down what happens to a navigation, both in the main window and during sign-in, as tables of
 * addresses and expected outcomes. Each address is parsed first and then judged against a host
 * configuration; for the main window the whole resulting action is compared, including its
 * address, title and drop setting. The main window's tables share small builders for the expected
 * actions and one set of test hosts, which is copied where other ports are needed. The list
 * matching and the host classes are also tested directly, at the end.
 */
#include "navigation.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace zel {

// googletest finds this printer by argument-dependent lookup, so it stays outside the unnamed
// namespace below. Moved in there it would no longer be found, and a failed row would not print in
// this readable form.
void PrintTo(const MainNav& nav, std::ostream* os) {
  // Indexed by the numeric value of the kind, so the names must keep the order of the enumerators,
  // and a new kind needs its name here too.
  static const char* const KINDS[] = {"Proceed",     "OpenTerminal", "OpenChild",
                                      "OpenBrowser", "OpenAuth",     "Drop"};
  *os << KINDS[static_cast<int>(nav.kind)] << "(" << nav.url << ", drops=" << nav.page_drops
      << ", title=" << nav.title << ")";
}

namespace {

// The uneven spaces in the extra console list are deliberate: rows for alt-console.test and
// spare.test pass only if the pieces are trimmed. The ports stay at their defaults, which the
// tables expect to be the usual https port.
const HostConfig HOSTS{
    .console_host = "console.test",
    .extra_console_hosts = " alt-console.test ,  spare.test",
    .issuer_host = "auth.test",
    .extra_issuer_hosts = "alt-auth.test",
};

Url parsed(const char* text) {
  auto url = parse_url(text);
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void. A bad
  // address is reported here and the table goes on with an empty Url.
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(Url{});
}

// Letting a page load is the default action, so this also requires that such a decision carries no
// address, title or drop setting of its own.
MainNav proceed() {
  return {};
}
// The drop setting and the title stay at their defaults. Comparing with the result therefore also
// proves that terminal, browser and sign-in actions leave them alone.
MainNav with(MainNav::Kind kind, const char* url) {
  MainNav nav;
  nav.kind = kind;
  nav.url = url;
  return nav;
}
MainNav terminal(const char* url) {
  return with(MainNav::Kind::OpenTerminal, url);
}
MainNav browser(const char* url) {
  return with(MainNav::Kind::OpenBrowser, url);
}
MainNav auth(const char* url) {
  return with(MainNav::Kind::OpenAuth, url);
}
// The one builder that sets all the fields. The tables expect drops to be on for file pages and
// off for data source pages.
MainNav child(const char* url, bool drops, const char* title) {
  MainNav nav = with(MainNav::Kind::OpenChild, url);
  nav.page_drops = drops;
  nav.title = title;
  return nav;
}

// The numbers in the table give the order of the rules, and the first that fits decides.
// "/login?__ext=1" on the console goes to the browser by rule 5, although the same path without
// the marker is a sign-in page by rule 6.
TEST(DecideMain, FollowsThePolicyTable) {
  struct Row {
    const char* url;
    MainNav want;
  };
  // The marker is a plain piece of text in the query, so "x__ext=10" carries it and "__ext=0" does
  // not. Hosts are compared whole, which keeps notconsole.test and console.test.evil.test out. In
  // the row with a backslash, that character ends the host just as a slash would: the host is
  // evil.test, console.test is part of the path, and the address handed on has the slash.
  const Row rows[] = {
      // 1: inline schemes, whatever they carry.
      {"about:blank", proceed()},
      {"about:srcdoc?__ext=1", proceed()},
      {"data:text/html,<p>__ext=1</p>", proceed()},
      {"blob:https://console.test/2a7c", proceed()},
      // 2-4: marked console windows; the marker anywhere in the raw query.
      {"https://console.test/terminal/x?__ext=1",
       terminal("https://console.test/terminal/x?__ext=1")},
      {"https://alt-console.test/terminal/a/b?tab=2&__ext=1&z",
       terminal("https://alt-console.test/terminal/a/b?tab=2&__ext=1&z")},
      {"https://console.test/files/a/b?x__ext=10",
       child("https://console.test/files/a/b?x__ext=10", true, FILES_TITLE)},
      {"https://CONSOLE.test/files/a?__ext=1",
       child("https://CONSOLE.test/files/a?__ext=1", true, FILES_TITLE)},
      {"https://spare.test/ds/pg1?__ext=1",
       child("https://spare.test/ds/pg1?__ext=1", false, DATA_SOURCE_TITLE)},
      // Host classes look at the host alone, not the port.
      {"https://console.test:443/files/a?__ext=1",
       child("https://console.test:443/files/a?__ext=1", true, FILES_TITLE)},
      {"https://console.test:18443/files/a?__ext=1",
       browser("https://console.test:18443/files/a?__ext=1")},
      // 5: any other marked URL goes to the browser; paths are case-sensitive and need the slash.
      {"https://console.test/docs/x?__ext=1", browser("https://console.test/docs/x?__ext=1")},
      {"https://console.test/terminal?__ext=1", browser("https://console.test/terminal?__ext=1")},
      {"https://console.test/Files/a?__ext=1", browser("https://console.test/Files/a?__ext=1")},
      {"https://console.test/login?__ext=1", browser("https://console.test/login?__ext=1")},
      {"https://auth.test/x?__ext=1", browser("https://auth.test/x?__ext=1")},
      {"https://other.test/files/a?__ext=1", browser("https://other.test/files/a?__ext=1")},
      {"mailto:a@b.test?subject=__ext=1", browser("mailto:a@b.test?subject=__ext=1")},
      // The marker is looked for in the query only.
      {"https://console.test/files/__ext=1", proceed()},
      {"https://console.test/files/a#__ext=1", proceed()},
      {"https://console.test/files/a?__ext=0", proceed()},
      // 6: sign-in pages of the console.
      {"https://console.test/login", auth("https://console.test/login")},
      {"https://console.test/signup", auth("https://console.test/signup")},
      {"https://console.test/login/sso?next=/", auth("https://console.test/login/sso?next=/")},
      {"https://alt-console.test/signup/step2", auth("https://alt-console.test/signup/step2")},
      // 7: any other console page stays.
      {"https://console.test", proceed()},
      {"https://console.test/loginx", proceed()},
      {"https://console.test/signupx/", proceed()},
      {"https://console.test/Login", proceed()},
      {"https://console.test/terminal/x", proceed()},
      {"https://console.test/files/a", proceed()},
      {"https://console.test/api/logout", proceed()},
      // 8-9: the identity provider.
      {"https://auth.test/realms/z/protocol/openid-connect/logout?x=1", proceed()},
      {"https://alt-auth.test/logout", proceed()},
      {"https://auth.test/realms/z/account", auth("https://auth.test/realms/z/account")},
      {"https://auth.test/LOGOUT", auth("https://auth.test/LOGOUT")},
      // 10: everything else.
      {"https://example.test/", browser("https://example.test/")},
      {"https://console.test.evil.test/", browser("https://console.test.evil.test/")},
      {"https://evil.test\\@console.test/", browser("https://evil.test/@console.test/")},
      {"https://notconsole.test/", browser("https://notconsole.test/")},
      {"mailto:a@b.test", browser("mailto:a@b.test")},
      {"zel://localhost/chat.html", browser("zel://localhost/chat.html")},
      {"file:///etc/passwd", browser("file:///etc/passwd")},
      // A console or issuer host counts only over https on the service's port.
      {"http://console.test/page", browser("http://console.test/page")},
      {"http://console.test/login", browser("http://console.test/login")},
      {"https://console.test:8443/page", browser("https://console.test:8443/page")},
      {"wss://console.test/page", browser("wss://console.test/page")},
      {"http://auth.test/realms/z/account", browser("http://auth.test/realms/z/account")},
      {"https://auth.test:444/logout", browser("https://auth.test:444/logout")},
  };
  // No source is passed, and the marked rows still expect their windows: the default source counts
  // as a user action. What the source changes is tested in OpensOnlyWhatTheUserStarted.
  for (const auto& r : rows) EXPECT_EQ(decide_main(HOSTS, parsed(r.url)), r.want) << r.url;
}

TEST(DecideMain, ServicesOnTheirConfiguredPorts) {
  // A copy, since the shared configuration is constant. Setting the extra list replaces it, so
  // alt-console.test and spare.test are not console hosts in this test.
  HostConfig hosts = HOSTS;
  hosts.extra_console_hosts = "localhost";
  hosts.console_port = 18443;
  hosts.issuer_port = 18444;
  struct Row {
    const char* url;
    MainNav want;
  };
  const Row rows[] = {
      {"https://console.test:18443/projects", proceed()},
      {"https://localhost:18443/login", auth("https://localhost:18443/login")},
      {"https://console.test/projects", browser("https://console.test/projects")},
      {"http://console.test:18443/projects", browser("http://console.test:18443/projects")},
      {"https://auth.test:18444/realms/z/logout", proceed()},
      {"https://auth.test:18443/realms/z/logout",
       browser("https://auth.test:18443/realms/z/logout")},
      // The packaged pages live on "localhost" too, but under their own scheme.
      {"zel://localhost/chat.html", browser("zel://localhost/chat.html")},
  };
  for (const auto& r : rows) EXPECT_EQ(decide_main(hosts, parsed(r.url)), r.want) << r.url;
  // The sign-in decision must use the same test of scheme, host and port as the main window. Plain
  // http, or the issuer's port 18444, makes the page an ordinary foreign one, and the sign-in goes
  // on.
  EXPECT_EQ(decide_auth(hosts, parsed("https://console.test:18443/projects")),
            AuthNav::FinishSignIn);
  EXPECT_EQ(decide_auth(hosts, parsed("http://console.test:18443/projects")), AuthNav::Proceed);
  EXPECT_EQ(decide_auth(hosts, parsed("https://console.test:18444/projects")), AuthNav::Proceed);
}

TEST(DecideMain, OpensOnlyWhatTheUserStarted) {
  // A dropped navigation carries nothing, not even the address that was refused, so every other
  // field is expected empty.
  const MainNav drop{MainNav::Kind::Drop, {}, false, {}};
  struct Row {
    const char* url;
    NavSource source;
    MainNav want;
  };
  // A source is written as new window first, user gesture second. A new-window request has the
  // same effect as the marker: "/files/a" opens a child without it, and "/projects", which would
  // otherwise stay in place, goes to the browser. Inline addresses are decided before the source
  // matters, so "about:blank" proceeds without a gesture.
  const Row rows[] = {
      // The marker, or the engine's own new-window request, opens something after a user action.
      {"https://console.test/files/a?__ext=1",
       {false, true},
       child("https://console.test/files/a?__ext=1", true, FILES_TITLE)},
      {"https://console.test/files/a",
       {true, true},
       child("https://console.test/files/a", true, FILES_TITLE)},
      {"https://example.test/", {true, true}, browser("https://example.test/")},
      {"https://console.test/projects", {true, true}, browser("https://console.test/projects")},
      // Without one, a page that writes the marker itself, or opens windows from a timer, gets
      // nothing.
      {"https://console.test/files/a?__ext=1", {false, false}, drop},
      {"https://example.test/?__ext=1", {false, false}, drop},
      {"https://example.test/", {true, false}, drop},
      {"https://console.test/terminal/t?__ext=1", {true, false}, drop},
      // Unmarked navigations follow the table whoever started them (a redirect to the sign-in).
      {"https://console.test/login", {false, false}, auth("https://console.test/login")},
      {"https://console.test/projects", {false, false}, proceed()},
      {"https://example.test/", {false, false}, browser("https://example.test/")},
      {"about:blank", {true, false}, proceed()},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(decide_main(HOSTS, parsed(r.url), r.source), r.want)
        << r.url << " new_window=" << r.source.new_window << " gesture=" << r.source.user_gesture;
  }
}

// These addresses have no host. Compared naively, an empty host would equal an empty setting, or
// an empty piece of a list such as " , ,", and a mail address would pass for a console page.
TEST(DecideMain, EmptyHostMatchesNoHostClassEvenWhenSettingsAreEmpty) {
  // Positional values fill the four host fields; the ports keep their defaults.
  const HostConfig empty{"", "", "", ""};
  const HostConfig blank_entries{"console.test", " , ,", "auth.test", ","};
  for (const char* text : {"mailto:x@y.test", "file:///x", "zel:chat"}) {
    EXPECT_EQ(decide_main(empty, parsed(text)), browser(text)) << text;
    EXPECT_EQ(decide_main(blank_entries, parsed(text)), browser(text)) << text;
  }
}

TEST(DecideAuth, FollowsThePolicyTable) {
  struct Row {
    const char* url;
    AuthNav want;
  };
  // The sign-in may pass through any foreign page, such as another provider's login. It ends on a
  // console page that is not itself part of signing in. The exceptions match whole path segments,
  // so "/login/" goes on while "/loginx" and a bare "/api" finish. The marker has no effect here.
  const Row rows[] = {
      {"about:blank", AuthNav::Proceed},
      {"data:text/html,x", AuthNav::Proceed},
      {"blob:https://console.test/1", AuthNav::Proceed},
      {"https://auth.test/realms/z/protocol/openid-connect/auth?x", AuthNav::Proceed},
      {"https://alt-auth.test/", AuthNav::Proceed},
      {"https://github.test/login/oauth", AuthNav::Proceed},
      {"mailto:a@b.test", AuthNav::Proceed},
      {"https://console.test/api/auth/callback?code=1", AuthNav::Proceed},
      {"https://console.test/login", AuthNav::Proceed},
      {"https://console.test/signup/verify", AuthNav::Proceed},
      {"https://alt-console.test/login/", AuthNav::Proceed},
      {"https://console.test/", AuthNav::FinishSignIn},
      {"https://console.test/projects", AuthNav::FinishSignIn},
      {"https://console.test/loginx", AuthNav::FinishSignIn},
      {"https://console.test/api", AuthNav::FinishSignIn},
      {"https://spare.test/dashboard?__ext=1", AuthNav::FinishSignIn},
      {"http://console.test/projects", AuthNav::Proceed},
      {"https://console.test:8443/projects", AuthNav::Proceed},
  };
  for (const auto& r : rows) EXPECT_EQ(decide_auth(HOSTS, parsed(r.url)), r.want) << r.url;
}

TEST(InList, ComparesTrimmedPiecesExactly) {
  struct Row {
    const char* list;
    const char* host;
    bool want;
  };
  // Trimming applies to the pieces of the list and not to the host, so " a.test" as a host fails.
  // The comparison is case-sensitive, commas are the one separator, so "a.test b.test" is a single
  // piece, and empty pieces match nothing, not even an empty host.
  const Row rows[] = {
      {"a.test", "a.test", true},
      {"a.test,b.test", "b.test", true},
      {" a.test , b.test ", "a.test", true},
      {"\ta.test\n,b.test", "a.test", true},
      {"a.test,,b.test", "b.test", true},
      {"a.test", "A.test", false},
      {"a.test", "a.tes", false},
      {"a.test", " a.test", false},
      {"a.test b.test", "a.test", false},
      {"", "", false},
      {",", "", false},
      {" , ", "", false},
      {"a.test", "", false},
      {"", "a.test", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(in_list(r.list, r.host), r.want) << '"' << r.list << "\" / \"" << r.host << '"';
  }
}

// The two classes stay apart: the main host of one must not count for the other. The last two
// checks make sure that an empty host belongs to neither, even with a configuration left at its
// defaults.
TEST(HostClasses, UseTheMainHostAndTheExtraList) {
  EXPECT_TRUE(is_console_host(HOSTS, "console.test"));
  EXPECT_TRUE(is_console_host(HOSTS, "spare.test"));
  EXPECT_FALSE(is_console_host(HOSTS, "auth.test"));
  EXPECT_TRUE(is_issuer_host(HOSTS, "alt-auth.test"));
  EXPECT_FALSE(is_issuer_host(HOSTS, "console.test"));
  EXPECT_FALSE(is_console_host(HostConfig{}, ""));
  EXPECT_FALSE(is_issuer_host(HostConfig{}, ""));
}

}  // namespace
}  // namespace zel
