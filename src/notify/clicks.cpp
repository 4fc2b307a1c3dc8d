#include "notify/clicks.hpp"

#include <algorithm>
#include <utility>

namespace zel::notify {

void ClickRoutes::shown(std::uint32_t id, Lead lead) {
  if (lead.to == Lead::To::Nowhere) {
    leads_.erase(id);
    return;
  }
  leads_[id] = Kept{std::move(lead), ++count_};
  if (leads_.size() <= MAX_IDS) return;
  // The notification shown longest ago goes: it is the likeliest to be gone from the screen.
  const auto oldest = std::min_element(
      leads_.begin(), leads_.end(),
      [](const auto& a, const auto& b) { return a.second.shown < b.second.shown; });
  leads_.erase(oldest);
}

std::optional<Lead> ClickRoutes::route(std::uint32_t id, std::string_view action) const {
  if (action != DEFAULT_ACTION) return std::nullopt;
  const auto it = leads_.find(id);
  if (it == leads_.end()) return std::nullopt;
  return it->second.lead;
}

}  // namespace zel::notify
