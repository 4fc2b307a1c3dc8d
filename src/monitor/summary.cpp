#include "monitor/summary.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace zel::monitor {
namespace {

using nlohmann::json;

// The objects and the array of the envelope whose members are read; every other value is skipped.
enum class Level { Outside, Envelope, Data, Counts, ClusterList, Row };

// The listed members, one bit each. Only one object of each level is open at a time, so one mask
// holds what each open object has seen.
enum Member : unsigned {
  NONE = 0,
  DATA = 1u << 0,
  COUNTS = 1u << 1,
  CLUSTERS = 1u << 2,
  N_CLUSTERS = 1u << 3,
  N_NODES = 1u << 4,
  ID = 1u << 5,
  NAME = 1u << 6,
  STATUS = 1u << 7,
};
constexpr unsigned ROW_MEMBERS = ID | NAME | STATUS;

struct Listed {
  Level level;
  std::string_view key;
  Member member;
};
constexpr Listed LISTED[] = {
    {Level::Envelope, "data", DATA},     {Level::Data, "counts", COUNTS},
    {Level::Data, "clusters", CLUSTERS}, {Level::Counts, "clusters", N_CLUSTERS},
    {Level::Counts, "nodes", N_NODES},   {Level::Row, "id", ID},
    {Level::Row, "name", NAME},          {Level::Row, "status", STATUS},
};

Member listed_member(Level level, std::string_view key) {
  for (const auto& l : LISTED) {
    if (l.level == level && l.key == key) return l.member;
  }
  return NONE;
}

// What an object of this level must have seen when it closes.
unsigned required(Level level) {
  switch (level) {
    case Level::Envelope:
      return DATA;
    case Level::Data:
      return COUNTS | CLUSTERS;
    case Level::Counts:
      return N_CLUSTERS | N_NODES;
    case Level::Row:
      return ROW_MEMBERS;
    default:
      return NONE;
  }
}

Level parent(Level level) {
  switch (level) {
    case Level::Data:
      return Level::Envelope;
    case Level::Counts:
    case Level::ClusterList:
      return Level::Data;
    case Level::Row:
      return Level::ClusterList;
    default:
      return Level::Outside;
  }
}

// Builds the summary while the parser reads the body (nlohmann's SAX interface: returning false
// stops the parse). A listed member given twice shows only in the text, not in a parsed value
// (nlohmann keeps the last), so the keys are checked as they go by. nlohmann's callback parser
// could do the same but rescans the parent array after each object it closes, which takes
// quadratic time on a long cluster list; this reader does constant work per event.
//
// Nothing here recurses: the parser keeps its nesting in a vector of bits, and a skipped value's
// depth is a counter, so deeply nested input cannot exhaust the stack.
class EnvelopeReader {
 public:
  bool null() { return other_value(); }
  bool boolean(bool /*value*/) { return other_value(); }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) {
    return other_value();
  }
  bool binary(json::binary_t& /*value*/) { return other_value(); }

  bool number_unsigned(json::number_unsigned_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) return other_value();
    return count(static_cast<std::uint32_t>(n));
  }
  // Non-negative integers arrive as unsigned; "-0" is the one signed integer that is a count.
  bool number_integer(json::number_integer_t n) { return n == 0 ? count(0) : other_value(); }

  bool string(json::string_t& text) {
    if (skipped_ > 0) return true;
    std::string* field = nullptr;
    switch (take_pending()) {
      case ID:
        field = &summary_.clusters.back().id;
        break;
      case NAME:
        field = &summary_.clusters.back().name;
        break;
      case STATUS:
        field = &summary_.clusters.back().status;
        break;
      case NONE:
        return level_is_object();
      default:
        return false;
    }
    *field = text;
    return true;
  }

  bool start_object(std::size_t /*elements*/) {
    if (skipped_ > 0) return deeper();
    switch (level_) {
      case Level::Outside:
        return enter(Level::Envelope);
      case Level::ClusterList:
        seen_ &= ~ROW_MEMBERS;
        summary_.clusters.emplace_back();
        return enter(Level::Row);
      default:
        break;
    }
    switch (take_pending()) {
      case NONE:
        return skip();
      case DATA:
        return enter(Level::Data);
      case COUNTS:
        return enter(Level::Counts);
      default:
        return false;
    }
  }

  bool start_array(std::size_t /*elements*/) {
    if (skipped_ > 0) return deeper();
    if (!level_is_object()) return false;
    switch (take_pending()) {
      case NONE:
        return skip();
      case CLUSTERS:
        return enter(Level::ClusterList);
      default:
        return false;
    }
  }

  bool key(json::string_t& name) {
    if (skipped_ > 0) return true;
    const Member member = listed_member(level_, name);
    if (member != NONE) {
      if (seen_ & member) return false;
      seen_ |= member;
    }
    pending_ = member;
    return true;
  }

  // The parser pairs every end with its start, so the level closed is the one open.
  bool end_object() {
    if (skipped_ > 0) return shallower();
    const unsigned want = required(level_);
    if ((seen_ & want) != want) return false;
    level_ = parent(level_);
    return true;
  }
  bool end_array() {
    if (skipped_ > 0) return shallower();
    level_ = parent(level_);
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const json::exception& /*error*/) {
    return false;
  }

  // Valid once the parse has succeeded: the envelope then closed with every member it needs.
  Summary take_summary() { return std::move(summary_); }

 private:
  bool level_is_object() const {
    return level_ == Level::Envelope || level_ == Level::Data || level_ == Level::Counts ||
           level_ == Level::Row;
  }
  Member take_pending() { return std::exchange(pending_, NONE); }
  bool enter(Level level) {
    level_ = level;
    return true;
  }
  bool skip() {
    skipped_ = 1;
    return true;
  }
  bool deeper() {
    ++skipped_;
    return true;
  }
  bool shallower() {
    --skipped_;
    return true;
  }

  // A scalar other than a count or a text field: fine where nothing is asked of it.
  bool other_value() {
    if (skipped_ > 0) return true;
    return take_pending() == NONE && level_is_object();
  }

  bool count(std::uint32_t n) {
    if (skipped_ > 0) return true;
    switch (take_pending()) {
      case N_CLUSTERS:
        summary_.counts.clusters = n;
        return true;
      case N_NODES:
        summary_.counts.nodes = n;
        return true;
      case NONE:
        return level_is_object();
      default:
        return false;
    }
  }

  Level level_ = Level::Outside;
  unsigned seen_ = NONE;
  Member pending_ = NONE;    // the listed member the next value is for
  std::size_t skipped_ = 0;  // depth inside a value that is skipped
  Summary summary_;
};

}  // namespace

std::optional<FetchErr> status_failure(unsigned status) {
  if (status == 401 || status == 403) return FetchErr::Rejected;
  if (status < 200 || status > 299) return FetchErr::Transient;
  return std::nullopt;
}

std::optional<Summary> decode_envelope(std::string_view body) {
  try {
    EnvelopeReader reader;
    if (!json::sax_parse(body.begin(), body.end(), &reader)) return std::nullopt;
    return reader.take_summary();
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
