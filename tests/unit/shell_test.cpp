/*
 * Checks small decisions of the desktop shell with tables of inputs and expected answers: which
 * version strings parse, which addresses may be opened outside the program, and how display
 * settings affect backends and pasting. The display functions get their environment as a plain
 * value, so these tests need no running display.
 */
#include <gtest/gtest.h>

#include "platform/display.hpp"
#include "platform/opener.hpp"
#include "semver.hpp"

namespace {

TEST(Semver, ParsesReleaseAndRefusesMalformedVersions) {
  struct Row {
    const char* text;
    bool valid;
  };
  // Leading zeros are refused both in the core numbers and in a numeric pre-release part. The last
  // row has the right form and is refused for the size of its number.
  const Row rows[] = {
      {"0.3.0", true},        {"1.2.3-rc.1+build.5", true},
      {"10.20.30", true},     {"1.2", false},
      {"1.2.3.4", false},     {"01.2.3", false},
      {"1.2.3-", false},      {"1.2.3-01", false},
      {"1.2.3+", false},      {"v1.2.3", false},
      {"1.2.x", false},       {"", false},
      {"1.2.3-rc..1", false}, {"99999999999.0.0", false},
  };
  for (const auto& r : rows) EXPECT_EQ(zel::parse_semver(r.text).has_value(), r.valid) << r.text;

  const auto v = zel::parse_semver("1.2.3-rc.1+build.5");
  ASSERT_TRUE(v);
  // The pre-release and build parts are stored without their "-" and "+".
  EXPECT_EQ(*v, (zel::SemVer{1, 2, 3, "rc.1", "build.5"}));
}

TEST(Opener, OpensOnlyWebMailAndPhoneAddresses) {
  struct Row {
    const char* url;
    bool openable;
  };
  // The scheme is matched without regard to case, as the HTTP row shows.
  const Row rows[] = {
      {"https://example.org/x", true},
      {"HTTP://example.org/", true},
      {"mailto:someone@example.org", true},
      {"tel:+821012345678", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ssh://host", false},
      {"vscode://open?x", false},
      {"zel://localhost/chat.html", false},
      {"no-scheme-at-all", false},
      {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(zel::platform::is_openable_url(r.url), r.openable) << r.url;
}

TEST(Display, XwaylandIsPreferredUnlessTheUserChoseABackend) {
  using zel::platform::DisplayEnvironment;
  struct Row {
    const char* name;
    DisplayEnvironment env;  // GDK_BACKEND, WAYLAND_DISPLAY, DISPLAY
    std::optional<std::string> backends;
    bool clipboard_needs_focus;
  };
  // A backend list is given only when both displays exist and GDK_BACKEND is empty; otherwise the
  // result is nullopt. The clipboard answer follows WAYLAND_DISPLAY alone, so it stays true even
  // when x11 was asked for.
  const Row rows[] = {
      {"X11 session", {"", "", ":0"}, std::nullopt, false},
      {"Wayland with Xwayland", {"", "wayland-0", ":0"}, "x11,wayland", true},
      {"Wayland alone", {"", "wayland-0", ""}, std::nullopt, true},
      {"the user's GDK_BACKEND wins", {"wayland", "wayland-0", ":0"}, std::nullopt, true},
      {"X11 asked for on a Wayland desktop", {"x11", "wayland-0", ":1"}, std::nullopt, true},
      {"no display at all", {"", "", ""}, std::nullopt, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(zel::platform::allowed_backends(r.env), r.backends) << r.name;
    EXPECT_EQ(zel::platform::clipboard_needs_focus(r.env), r.clipboard_needs_focus) << r.name;
  }
}

TEST(Display, APasteNeedsAWindowWhereTheClipboardNeedsAFocusTheProgramHasNot) {
  using zel::platform::paste_needs_window;
  EXPECT_TRUE(paste_needs_window(true, false));    // Wayland, the tray clicked from elsewhere
  EXPECT_FALSE(paste_needs_window(true, true));    // Wayland, a window of the program focused
  EXPECT_FALSE(paste_needs_window(false, false));  // X11 reads the clipboard from anywhere
}

}  // namespace
