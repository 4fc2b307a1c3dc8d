#include "window_rules.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/window.hpp"

namespace zel {
namespace {

TEST(ChildLabel, DerivesLabelsFromPaths) {
  struct Row {
    const char* path;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {"/files/a/b", "files-a-b"},
      {"/ds/pg1", "ds-pg1"},
      {"//files//a/", "files--a-"},
      {"/files/A_b:c-D9", "files-A_b:c-D9"},
      {"files/a", "files-a"},
      // Characters the window registry refuses: no window.
      {"/files/a.txt", std::nullopt},
      {"/files/a%20b", std::nullopt},
      {"/files/a b", std::nullopt},
      {"/files/\xed\x95\x9c", std::nullopt},
      {"/files/a~b", std::nullopt},
      {"/", std::nullopt},
      {"///", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) {
    const auto label = child_label(r.path);
    EXPECT_EQ(label, r.want) << r.path;
    // Every label it gives is one the window registry takes.
    if (label) {
      EXPECT_TRUE(platform::is_valid_label(*label)) << *label;
    }
  }
}

TEST(IsValidLabel, AcceptsOnlyTheRegistryCharacters) {
  using platform::is_valid_label;
  for (const char* label : {"main", "auth", "files-a-b", "a/b:c_d-E9", "-", "/"}) {
    EXPECT_TRUE(is_valid_label(label)) << label;
  }
  for (const char* label : {"", "a.b", "a%b", "a b", "a\tb", "a?b", "a\\b", "\xc3\xa9"}) {
    EXPECT_FALSE(is_valid_label(label)) << label;
  }
  EXPECT_FALSE(is_valid_label(std::string_view("a\0b", 3)));
}

TEST(AuthWindowPosition, CentresTheSignInWindowOnTheMainWindow) {
  struct Row {
    MainGeometry main;
    LogicalPoint want;
  };
  const Row rows[] = {
      {{100, 100, 2560, 1680, 2.0}, {430, 110}},
      {{0, 0, 1280, 840, 1.0}, {380, 60}},
      {{-1920, 40, 1000, 600, 1.0}, {-1680, -20}},
      {{150, 75, 1500, 900, 1.5}, {340, -10}},
  };
  for (const auto& r : rows) {
    auto at = auth_window_position(r.main);
    ASSERT_TRUE(at.has_value());
    EXPECT_DOUBLE_EQ(at->x, r.want.x);
    EXPECT_DOUBLE_EQ(at->y, r.want.y);
  }
}

TEST(AuthWindowPosition, UnknownGeometryOrScaleCentresOnTheScreen) {
  EXPECT_EQ(auth_window_position(std::nullopt), std::nullopt);
  for (double scale : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(auth_window_position(MainGeometry{100, 100, 800, 600, scale}), std::nullopt) << scale;
  }
}

TEST(AuthPlacement, ByCoordinatesWhereTheProgramPlacesWindowsElseOverTheMainWindow) {
  const MainGeometry main{100, 100, 2560, 1680, 2.0};
  struct Row {
    const char* name;
    std::optional<MainGeometry> main;
    bool main_exists;
    bool places_windows;
    AuthPlacement want;
  };
  const Row rows[] = {
      {"X11: centred on the main window", main, true, true, {LogicalPoint{430, 110}, false}},
      {"X11, geometry unreadable: on the screen", std::nullopt, true, true, {}},
      {"X11, no main window: on the screen", std::nullopt, false, true, {}},
      // A Wayland display reads (0, 0) for every window: the coordinates mean nothing there.
      {"Wayland: the compositor places it over the main window",
       main,
       true,
       false,
       {std::nullopt, true}},
      {"Wayland, no main window: on the screen", std::nullopt, false, false, {}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(auth_placement(r.main, r.main_exists, r.places_windows), r.want) << r.name;
  }
}

TEST(ChildWindows, AreCappedAndTheProgramsOwnWindowsDoNotCount) {
  std::vector<std::string> labels = {"main", "auth", "terminal", "chat"};
  for (std::size_t i = 0; i < MAX_CHILD_WINDOWS; ++i) {
    EXPECT_TRUE(room_for_child_window(labels)) << i << " child windows";
    labels.push_back("files-" + std::to_string(i));
  }
  EXPECT_FALSE(room_for_child_window(labels));
  labels.erase(labels.begin() + 4);  // one child window closed
  EXPECT_TRUE(room_for_child_window(labels));
}

}  // namespace
}  // namespace zel
