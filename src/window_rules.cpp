#include "window_rules.hpp"

#include <algorithm>
#include <cmath>

namespace zel {

std::optional<std::string> child_label(std::string_view path) {
  const auto first = path.find_first_not_of('/');
  std::string label(first == std::string_view::npos ? std::string_view{} : path.substr(first));
  std::replace(label.begin(), label.end(), '/', '-');
  if (!is_valid_label(label)) return std::nullopt;
  return label;
}

std::optional<LogicalPoint> auth_window_position(const std::optional<MainGeometry>& main) {
  if (!main || !std::isfinite(main->scale) || !(main->scale > 0)) return std::nullopt;
  const double s = main->scale;
  return LogicalPoint{(main->x + main->width * 0.5) / s - AUTH_WIDTH / 2.0,
                      (main->y + main->height * 0.5) / s - AUTH_HEIGHT / 2.0};
}

}  // namespace zel
