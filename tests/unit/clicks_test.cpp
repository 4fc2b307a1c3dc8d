// Where a click on a notification leads: the lead of each id the server gave the program's
// notifications, for the default action only; nowhere for every other id and action.
#include "notify/clicks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zel::notify {
namespace {

const Lead CONSOLE{Lead::To::Console};
Lead room(const char* id) {
  return Lead{Lead::To::ChatRoom, id};
}

// Each row replays a list of shown notifications and then asks for one click. The list is a vector
// of pairs and not a map because order and repeated ids matter: {7, a} then {7, b} must lead to b.
TEST(ClickRoutes, TheDefaultActionOfAKnownIdLeadsWhereItsNotificationDoes) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::uint32_t, Lead>> shown;
    std::uint32_t id;
    const char* action;
    std::optional<Lead> want;
  };
  const Row rows[] = {
      {"a chat room's notification", {{7, room("c-prod")}}, 7, "default", room("c-prod")},
      {"a cluster change's notification", {{3, CONSOLE}}, 3, "default", CONSOLE},
      {"among others", {{3, CONSOLE}, {7, room("a")}, {9, room("b")}}, 7, "default", room("a")},
      {"an id the program was never given (another program's)",
       {{7, room("a")}},
       8,
       "default",
       std::nullopt},
      {"nothing shown yet", {}, 1, "default", std::nullopt},
      {"another action", {{7, room("a")}}, 7, "reply", std::nullopt},
      {"an action key in another case", {{7, room("a")}}, 7, "Default", std::nullopt},
      {"no action key", {{7, room("a")}}, 7, "", std::nullopt},
      {"a replacement under the same id leads where the newest does",
       {{7, room("a")}, {7, room("b")}},
       7,
       "default",
       room("b")},
      {"a notification that leads nowhere under an id forgets it",
       {{7, room("a")}, {7, Lead{}}},
       7,
       "default",
       std::nullopt},
  };
  for (const auto& r : rows) {
    // A new object for each row, so that no id of an earlier row can answer a later one.
    ClickRoutes routes;
    for (const auto& [id, lead] : r.shown) routes.shown(id, lead);
    EXPECT_EQ(routes.route(r.id, r.action), r.want) << r.name;
  }
}

// Fills the routes to the limit with ids 1 to MAX_IDS, then shows 1 again, which leaves 2 as the
// one shown longest ago. One more id must therefore push out 2 and not 1.
TEST(ClickRoutes, TheNewestIdsAreKept) {
  ClickRoutes routes;
  for (std::uint32_t id = 1; id <= ClickRoutes::MAX_IDS; ++id) routes.shown(id, CONSOLE);
  routes.shown(1, room("a"));  // shown again: the newest now
  routes.shown(ClickRoutes::MAX_IDS + 1, CONSOLE);
  // Showing id 1 twice takes one place, and the id past the limit replaces an older one, so the
  // size stays at the limit.
  EXPECT_EQ(routes.size(), ClickRoutes::MAX_IDS);
  EXPECT_EQ(routes.route(2, DEFAULT_ACTION), std::nullopt) << "the one shown longest ago goes";
  EXPECT_EQ(routes.route(1, DEFAULT_ACTION), room("a"));
  // The id that caused the removal must itself be kept.
  EXPECT_EQ(routes.route(ClickRoutes::MAX_IDS + 1, DEFAULT_ACTION), CONSOLE);
}

}  // namespace
}  // namespace zel::notify
