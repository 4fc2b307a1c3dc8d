#include "collab/wire.hpp"

#include <utility>
#include <vector>

namespace zel::collab {

using nlohmann::json;

bool nesting_within(const json& value, std::size_t max_depth) {
  // Arrays and objects still to look into, with the depth of their elements.
  std::vector<std::pair<const json*, std::size_t>> open;
  if (value.is_structured()) open.emplace_back(&value, 1);
  while (!open.empty()) {
    const auto [node, depth] = open.back();
    open.pop_back();
    if (depth > max_depth) return false;
    for (const auto& element : *node) {
      if (element.is_structured()) open.emplace_back(&element, depth + 1);
    }
  }
  return true;
}

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<json> parse_frame(std::string_view text) {
  if (text.size() > MAX_FRAME_BYTES) return std::nullopt;
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !nesting_within(value, MAX_NESTING)) return std::nullopt;
  return value;
}

std::string_view message_type(const json& msg) {
  if (!msg.is_object()) return {};
  const auto t = msg.find("t");
  if (t == msg.end() || !t->is_string()) return {};
  return t->get_ref<const std::string&>();
}

std::string auth_frame(std::string_view access_token) {
  return compact({{"t", "auth"}, {"token", access_token}});
}

std::string sync_frame() {
  return compact({{"t", "sync"}});
}

}  // namespace zel::collab
