#pragma once
// Desktop notifications: the one way the program's native code shows one.
#include <string>
#include <string_view>

#include "notice.hpp"
#include "platform/worker.hpp"

namespace zel::notify {

// Shows notifications under the name "ZelConsole": each with its title as the summary and its body
// as the text, both passed on unchanged (no markup escaping). show() copies both texts and returns
// at once from any thread; the call to the notification service runs on the worker given here.
// Failures (no session bus, no notification service, a refusal, a stopped worker) are dropped.
class Notifier {
 public:
  explicit Notifier(platform::Worker worker);

  void show(std::string_view title, std::string_view body) const;
  void show(const Notice& notice) const { show(notice.title, notice.body); }

 private:
  platform::Worker worker_;
  std::string icon_;  // the executable's name, which notification servers look up as an icon
};

}  // namespace zel::notify
