#pragma once
// Desktop notifications: the one way the program's native code shows one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "notice.hpp"
#include "platform/worker.hpp"

namespace zel::notify {

// Shows notifications under the name "ZelConsole": each with its title as the summary and its body
// as the text, both passed on unchanged (no markup escaping). show() copies the notices and returns
// at once from any thread; the calls to the notification service run on the worker given here,
// rationed as notify::Ration says: a notice with a tag replaces the notification of the last one
// with that tag, and all of them share a budget of a few a second, so the newest of a flood shows
// once that allows. Failures (no session bus, no notification service, a refusal, a stopped
// worker) are dropped. Copies share one ration.
// A notice with a lead is shown with the default action where the server offers actions, and the
// server's id for it is remembered with its lead (notify::ClickRoutes), for lead_for().
class Notifier {
 public:
  explicit Notifier(platform::Worker worker);

  void show(std::string_view title, std::string_view body) const;
  void show(Notice notice) const;
  // Several at once, in order, handed to the worker in one task.
  void show(std::vector<Notice> notices) const;

  // Any thread. Where the action `action` invoked on the server's notification `id` leads: the
  // lead of one of these notices, for a click on it; nullopt for anything else.
  std::optional<Lead> lead_for(std::uint32_t id, std::string_view action) const;

  // What lives on the worker (notify.cpp).
  struct State;
  struct Leads;

 private:
  platform::Worker worker_;
  std::shared_ptr<State> state_;
  std::shared_ptr<Leads> leads_;
};

}  // namespace zel::notify
