#pragma once
// Where a click on one of the program's notifications leads: the notification server names the
// notification by the id it gave it and the action by its key; the program remembers the lead of
// each id it was given, for the newest MAX_IDS of them. An id it was never given (another
// program's notification, or one of its own it has forgotten) and any action but the default one
// (a click on the notification itself) lead nowhere.
// Plain C++: the adapter records each id the server answers with and asks here when a click comes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "notice.hpp"

namespace zel::notify {

// The key of the action a click on the notification itself invokes.
inline constexpr const char* DEFAULT_ACTION = "default";

class ClickRoutes {
 public:
  static constexpr std::size_t MAX_IDS = 256;

  // The server shows a notification under `id` (a new one, or one that took the place of an earlier
  // one under the same id): a click on it leads to `lead`.
  void shown(std::uint32_t id, Lead lead);
  // Where the action `action` invoked on the notification `id` leads; nullopt for nowhere.
  std::optional<Lead> route(std::uint32_t id, std::string_view action) const;

  std::size_t size() const { return leads_.size(); }

 private:
  struct Kept {
    Lead lead;
    std::uint64_t shown;  // when, counted in notifications shown
  };
  std::unordered_map<std::uint32_t, Kept> leads_;
  std::uint64_t count_ = 0;
};

}  // namespace zel::notify
