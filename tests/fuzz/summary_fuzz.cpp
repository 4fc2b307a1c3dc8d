// The summary decoder on any bytes. Besides crashes and sanitizer reports, it checks that whatever
// the decoder accepts is a summary it would give back from its own plain encoding: text fields that
// are valid UTF-8 (the encoder throws otherwise), counts that survive, every row kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "monitor/summary.hpp"

namespace {

using namespace zel::monitor;

std::string encode(const Summary& summary) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : summary.clusters) {
    rows.push_back({{"id", row.id}, {"name", row.name}, {"status", row.status}});
  }
  const nlohmann::json envelope = {
      {"data",
       {{"counts", {{"clusters", summary.counts.clusters}, {"nodes", summary.counts.nodes}}},
        {"clusters", rows}}}};
  return envelope.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto summary = decode_envelope(body);
  if (!summary) return 0;
  (void)level_of(summary->clusters);
  (void)summary_header(summary->counts);
  if (decode_envelope(encode(*summary)) != summary) std::abort();
  return 0;
}
