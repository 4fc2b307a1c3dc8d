#include "notify/notify.hpp"

#include <chrono>
#include <string>

#include "config.hpp"
#include "platform/notifications.hpp"
#include "platform/process.hpp"

namespace zel::notify {
namespace {

// Servers answer in milliseconds; the bound keeps a hung server from holding on to the call.
constexpr std::chrono::seconds NOTIFY_LIMIT{5};

}  // namespace

Notifier::Notifier(platform::Worker worker)
    : worker_(std::move(worker)), icon_(platform::executable_name()) {}

void Notifier::show(std::string_view title, std::string_view body) const {
  platform::Notification notification{config::PRODUCT_NAME, icon_, std::string(title),
                                      std::string(body)};
  worker_.post([notification = std::move(notification)]() mutable {
    platform::send_notification(std::move(notification), NOTIFY_LIMIT);
  });
}

}  // namespace zel::notify
