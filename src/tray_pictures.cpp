#include "tray_pictures.hpp"

#include <gio/gio.h>

#include <string>

#include "config.hpp"

extern "C" GResource* zel_icons_get_resource(void);

namespace zel {

namespace {

std::span<const std::uint8_t> built_in(const char* name) {
  const std::string path = std::string(config::RESOURCE_PREFIX) + "/icons/" + name;
  // Compiled-in resources live as long as the program, so the data outlives the GBytes wrapper.
  GBytes* bytes = g_resource_lookup_data(zel_icons_get_resource(), path.c_str(),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  g_bytes_unref(bytes);
  return {data, size};
}

}  // namespace

std::span<const std::uint8_t> tray_picture(TrayLevel level) {
  switch (level) {
    case TrayLevel::Normal:
      break;
    case TrayLevel::Changing:
      return built_in("tray-changing.png");
    case TrayLevel::Failing:
      return built_in("tray-failing.png");
    case TrayLevel::Reauth:
      return built_in("tray-reauth.png");
  }
  return built_in("tray-normal.png");
}

std::vector<std::span<const std::uint8_t>> window_icon_pictures() {
  std::vector<std::span<const std::uint8_t>> pictures;
  for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png"}) {
    if (const auto png = built_in(name); !png.empty()) pictures.push_back(png);
  }
  return pictures;
}

}  // namespace zel
