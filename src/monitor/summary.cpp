#include "monitor/summary.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace zel::monitor {
namespace {

using nlohmann::json;

// Where an object or array sits in the envelope; only the listed members of the first four
// kinds of object are checked for repetition.
enum class Place { Envelope, Data, Counts, Row, ClusterList, Other };

struct Frame {
  Place place;
  std::set<std::string> seen;  // listed members met so far
  std::string key;             // the member being read
};

bool is_listed(Place place, const std::string& key) {
  switch (place) {
    case Place::Envelope:
      return key == "data";
    case Place::Data:
      return key == "counts" || key == "clusters";
    case Place::Counts:
      return key == "clusters" || key == "nodes";
    case Place::Row:
      return key == "id" || key == "name" || key == "status";
    default:
      return false;
  }
}

// Follows the parse to refuse a listed member given twice. nlohmann keeps the last of
// repeated members, so this cannot be told from the parsed value afterwards.
class DuplicateGuard {
 public:
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        frames_.push_back({child_place(false), {}, {}});
        break;
      case json::parse_event_t::array_start:
        frames_.push_back({child_place(true), {}, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case json::parse_event_t::key:
        if (!frames_.empty() && parsed.is_string()) {
          Frame& top = frames_.back();
          top.key = parsed.get_ref<const std::string&>();
          if (is_listed(top.place, top.key) && !top.seen.insert(top.key).second) repeated_ = true;
        }
        break;
      case json::parse_event_t::value:
        break;
    }
    return true;
  }
  bool repeated() const { return repeated_; }

 private:
  Place child_place(bool is_array) const {
    if (frames_.empty()) return is_array ? Place::Other : Place::Envelope;
    const Frame& parent = frames_.back();
    if (parent.place == Place::ClusterList) return is_array ? Place::Other : Place::Row;
    if (parent.place == Place::Envelope && parent.key == "data" && !is_array) return Place::Data;
    if (parent.place == Place::Data && parent.key == "counts" && !is_array) return Place::Counts;
    if (parent.place == Place::Data && parent.key == "clusters" && is_array) {
      return Place::ClusterList;
    }
    return Place::Other;
  }

  std::vector<Frame> frames_;
  bool repeated_ = false;
};

const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::uint32_t> as_u32(const json* value) {
  if (!value) return std::nullopt;
  constexpr auto MAX = std::numeric_limits<std::uint32_t>::max();
  if (value->is_number_unsigned()) {
    const auto n = value->get<json::number_unsigned_t>();
    if (n > MAX) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  // "-0" parses as a signed integer; it is still zero.
  if (value->is_number_integer() && value->get<json::number_integer_t>() == 0) return 0;
  return std::nullopt;
}

std::optional<std::string> as_string(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<Summary> decode_data(const json& data) {
  if (!data.is_object()) return std::nullopt;
  const json* counts = member(data, "counts");
  const json* clusters = member(data, "clusters");
  if (!counts || !counts->is_object() || !clusters || !clusters->is_array()) return std::nullopt;

  Summary summary;
  auto n_clusters = as_u32(member(*counts, "clusters"));
  auto n_nodes = as_u32(member(*counts, "nodes"));
  if (!n_clusters || !n_nodes) return std::nullopt;
  summary.counts = {*n_clusters, *n_nodes};

  summary.clusters.reserve(clusters->size());
  for (const json& row : *clusters) {
    if (!row.is_object()) return std::nullopt;
    auto id = as_string(member(row, "id"));
    auto name = as_string(member(row, "name"));
    auto status = as_string(member(row, "status"));
    if (!id || !name || !status) return std::nullopt;
    summary.clusters.push_back({std::move(*id), std::move(*name), std::move(*status)});
  }
  return summary;
}

}  // namespace

std::optional<FetchErr> status_failure(unsigned status) {
  if (status == 401 || status == 403) return FetchErr::Rejected;
  if (status < 200 || status > 299) return FetchErr::Transient;
  return std::nullopt;
}

std::optional<Summary> decode_envelope(std::string_view body) {
  try {
    DuplicateGuard guard;
    const json envelope =
        json::parse(body.begin(), body.end(), std::ref(guard), /*allow_exceptions=*/false);
    if (guard.repeated() || envelope.is_discarded() || !envelope.is_object()) return std::nullopt;
    const json* data = member(envelope, "data");
    if (!data) return std::nullopt;
    return decode_data(*data);
  } catch (...) {
    // Out of memory, say: a body that cannot be decoded.
    return std::nullopt;
  }
}

TrayLevel level_of(const std::vector<ClusterRow>& rows) {
  if (std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.status == "ERROR"; })) {
    return TrayLevel::Failing;
  }
  if (std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.status != "ACTIVE"; })) {
    return TrayLevel::Changing;
  }
  return TrayLevel::Normal;
}

std::string summary_header(const Counts& counts) {
  return "클러스터 " + std::to_string(counts.clusters) + " · 노드 " + std::to_string(counts.nodes);
}

}  // namespace zel::monitor
