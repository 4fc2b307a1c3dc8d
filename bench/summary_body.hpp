#pragma once
// Usage summaries for the benchmarks: a valid envelope of `clusters` rows, each with an ignored
// member nested in it, as a console with extra fields would send. `turn` moves every thousandth
// cluster (counted from `turn`) to the next status, so that successive turns differ a little.
#include <cstddef>
#include <string>

namespace zel::bench {

inline std::string summary_body(std::size_t clusters, std::size_t turn = 0) {
  static const char* const STATUSES[] = {"ACTIVE", "ACTIVE", "UPDATING", "ERROR"};
  std::string body = R"({"data":{"counts":{"clusters":)" + std::to_string(clusters) +
                     R"(,"nodes":)" + std::to_string(clusters * 3) + R"(},"clusters":[)";
  for (std::size_t i = 0; i < clusters; ++i) {
    if (i > 0) body += ',';
    const std::string n = std::to_string(i);
    const std::size_t status = i + ((i + turn) % 1000 == 0 ? 1 : 0);
    body += R"({"id":"c-)" + n + R"(","name":"cluster )" + n + R"(","status":")" +
            STATUSES[status % 4] + R"(","region":{"id":"kr-)" + std::to_string(i % 7) +
            R"(","zones":[1,2]}})";
  }
  body += "]}}";
  return body;
}

}  // namespace zel::bench
