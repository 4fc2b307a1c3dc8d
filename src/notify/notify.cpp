#include "notify/notify.hpp"

#include <gio/gio.h>

#include <string>

#include "config.hpp"
#include "platform/handles.hpp"
#include "platform/notifications.hpp"
#include "services.hpp"

namespace zel::notify {
namespace {

// Servers answer in milliseconds; the bound keeps a hung server from holding on to the call.
constexpr std::chrono::seconds NOTIFY_LIMIT{5};

// The executable's file name, which notification servers look up as a themed icon.
const std::string& icon_name() {
  static const std::string name = [] {
    platform::gstr target{g_file_read_link("/proc/self/exe", nullptr)};
    if (!target) return std::string();
    std::string path = target.get();
    // The kernel marks an executable replaced on disk (an upgrade) this way.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    platform::gstr base{g_path_get_basename(path.c_str())};
    return std::string(base.get());
  }();
  return name;
}

}  // namespace

void show_on(const platform::Worker& worker, std::string_view title, std::string_view body) {
  platform::Notification notification{config::PRODUCT_NAME, icon_name(), std::string(title),
                                      std::string(body)};
  worker.post([notification = std::move(notification)]() mutable {
    platform::send_notification(std::move(notification), NOTIFY_LIMIT);
  });
}

void show(const platform::AppHandle& app, std::string_view title, std::string_view body) {
  if (auto s = services(app)) show_on(s->tasks, title, body);
}

}  // namespace zel::notify
