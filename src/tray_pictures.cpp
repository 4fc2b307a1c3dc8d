#include "tray_pictures.hpp"

#include <gio/gio.h>

#include <string>

#include "config.hpp"

extern "C" GResource* zel_icons_get_resource(void);

namespace zel {

std::span<const std::uint8_t> tray_picture(monitor::TrayLevel level) {
  const char* name = "tray-normal.png";
  switch (level) {
    case monitor::TrayLevel::Normal:
      break;
    case monitor::TrayLevel::Changing:
      name = "tray-changing.png";
      break;
    case monitor::TrayLevel::Failing:
      name = "tray-failing.png";
      break;
    case monitor::TrayLevel::Reauth:
      name = "tray-reauth.png";
      break;
  }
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

}  // namespace zel
