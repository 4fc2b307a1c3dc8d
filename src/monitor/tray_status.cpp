#include "locale.hpp"
#include "monitor/monitor.hpp"
#include "platform/tray.hpp"
#include "tray_menu.hpp"
#include "tray_pictures.hpp"

namespace zel::monitor {

void set_tray(const platform::AppHandle& app, TrayLevel level, const std::string& header,
              const std::vector<ClusterRow>& rows, bool token_flag) {
  // The locale and the menu model are worked out on the caller's thread; only the GTK work waits
  // for the UI thread.
  auto menu = monitor_menu(header, rows, token_flag, is_korean());
  auto picture = tray_picture(level);
  app.call_and_wait([&] {
    platform::Tray* tray = platform::Tray::find("main");
    if (!tray) return;
    if (!picture.empty()) (void)tray->set_image(picture);
    (void)tray->set_tooltip(header);
    (void)tray->set_menu(menu);
  });
}

}  // namespace zel::monitor
