#pragma once
// The console's usage summary: its JSON format, the tray level it gives and the header line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tray_state.hpp"

namespace zel::monitor {

// Where the console serves the summary, below its origin.
inline constexpr const char* SUMMARY_PATH = "/api/v1/usage/summary";

struct Counts {
  std::uint32_t clusters = 0;
  std::uint32_t nodes = 0;
  bool operator==(const Counts&) const = default;
};

struct Summary {
  Counts counts;
  std::vector<ClusterRow> clusters;  // in the server's order
  bool operator==(const Summary&) const = default;
};

// Why one fetch of the summary gave no summary.
enum class FetchErr {
  Rejected,   // 401 or 403: the token was refused
  Transient,  // anything else: retried next cycle
};

// The failure an HTTP status means before any body is read: nullopt for 200-299.
std::optional<FetchErr> status_failure(unsigned status);

// Decodes the response body {"data": Summary}. Every listed member is required and may appear
// only once in its object; members not listed are ignored at every level; counts are unsigned
// 32-bit integers. nullopt when the body is not such an object.
std::optional<Summary> decode_envelope(std::string_view body);

// Failing if any row is "ERROR", else Changing if any row is not "ACTIVE", else Normal.
TrayLevel level_of(const std::vector<ClusterRow>& rows);

// "클러스터 {clusters} · 노드 {nodes}".
std::string summary_header(const Counts& counts);

}  // namespace zel::monitor
