/*
 * Computes the label of a child window, whether one more fits, and where the sign-in window goes.
 * The functions keep no state and touch no window: the caller gathers labels and geometry, then
 * acts on the answer.
 */
#include "window_rules.hpp"

#include <algorithm>
#include <cmath>

#include "labels.hpp"

namespace zel {

bool room_for_child_window(const std::vector<std::string>& open_labels) {
  const auto children = std::count_if(open_labels.begin(), open_labels.end(), [](const auto& l) {
    return l != label::MAIN && l != label::AUTH && l != label::TERMINAL && l != label::CHAT;
  });
  return static_cast<std::size_t>(children) < MAX_CHILD_WINDOWS;
}

std::optional<std::string> child_label(std::string_view path) {
  const auto first = path.find_first_not_of('/');
  std::string label(first == std::string_view::npos ? std::string_view{} : path.substr(first));
  // "/files/a" becomes "files-a"; a '/' at the end stays as a trailing '-'.
  std::replace(label.begin(), label.end(), '/', '-');
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == ':' || c == '_';
  };
  if (label.empty() || !std::all_of(label.begin(), label.end(), allowed)) return std::nullopt;
  return label;
}

std::optional<LogicalPoint> auth_window_position(const std::optional<MainGeometry>& main) {
  if (!main || !std::isfinite(main->scale) || !(main->scale > 0)) return std::nullopt;
  const double s = main->scale;
  // Physical centre over scale, less half the logical size: x 100, width 1280 and scale 2 give
  // (100 + 640) / 2 - 260 = 110.
  return LogicalPoint{(main->x + main->width * 0.5) / s - AUTH_WIDTH / 2.0,
                      (main->y + main->height * 0.5) / s - AUTH_HEIGHT / 2.0};
}

AuthPlacement auth_placement(const std::optional<MainGeometry>& main, bool main_exists,
                             bool places_windows) {
  if (places_windows) return {auth_window_position(main), false};
  return {std::nullopt, main_exists};
}

}  // namespace zel
