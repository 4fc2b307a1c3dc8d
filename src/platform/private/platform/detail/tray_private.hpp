#pragma once
// Internals of the tray wrapper shared by its GTK sources.
#include <gtk/gtk.h>
// Types only: the library itself is loaded at run time (see tray_indicator.cpp).
#include <libayatana-appindicator/app-indicator.h>

#include <cstdint>
#include <span>
#include <string>

#include "platform/result.hpp"

namespace zel::platform::tray_detail {

// The few indicator functions the tray uses, resolved from whichever library is installed.
struct IndicatorApi {
  AppIndicator* (*create)(const gchar* id, const gchar* icon_name, AppIndicatorCategory category);
  void (*set_status)(AppIndicator* self, AppIndicatorStatus status);
  void (*set_menu)(AppIndicator* self, GtkMenu* menu);
  void (*set_icon_full)(AppIndicator* self, const gchar* icon_name, const gchar* icon_desc);
  void (*set_title)(AppIndicator* self, const gchar* title);
};

// Fallback hooks called by the indicator when its status-notifier host goes away (show) or comes
// back (hide). `show` returns the status icon the indicator should consider its own.
struct FallbackHooks {
  GtkStatusIcon* (*show)(AppIndicator* indicator);
  void (*hide)(AppIndicator* indicator, GtkStatusIcon* icon);
};

// The loaded library, or nullptr when neither indicator library can be loaded. Loads once; the
// hooks replace the library's own fallback, which would open the menu on a left click.
const IndicatorApi* indicator_api(const FallbackHooks& hooks);

// Checks that `png` decodes as an image and stores it as a file whose name follows its content
// (status-notifier hosts cache pictures by path), in the private directory `owner` under the
// user's runtime directory. Gives the file's absolute path.
Result<std::string> store_picture(const std::string& owner, std::span<const std::uint8_t> png);

}  // namespace zel::platform::tray_detail
