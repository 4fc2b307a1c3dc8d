// Times the summary decoder on generated bodies of 10,000 and 100,000 clusters and prints how the
// time grows with the body: a linear decoder gives about 10x. The plain nlohmann parse of the same
// bodies is printed beside it for scale.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "monitor/summary.hpp"
#include "summary_body.hpp"

namespace {

using zel::monitor::decode_envelope;

constexpr int RUNS = 5;

// Median wall time of RUNS calls, in milliseconds.
double median_ms(const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < RUNS; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    times.push_back(took.count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void print_growth(const char* what, double small_ms, double large_ms) {
  std::printf("%s 100k/10k: %.1fx (10k %.1f ms, 100k %.1f ms)\n", what, large_ms / small_ms,
              small_ms, large_ms);
}

}  // namespace

int main() {
  const std::string small = zel::bench::summary_body(10'000);
  const std::string large = zel::bench::summary_body(100'000);

  // A decoder that refused the bodies would be timed on its first error: check them first.
  for (const auto* body : {&small, &large}) {
    const auto summary = decode_envelope(*body);
    if (!summary || summary->clusters.size() != summary->counts.clusters) {
      std::fprintf(stderr, "the generated body of %zu bytes does not decode\n", body->size());
      return 1;
    }
  }

  std::size_t rows = 0;  // read back, so that no call is optimised away
  const auto decode_ms = [&](const std::string& body) {
    return median_ms([&] { rows += decode_envelope(body)->clusters.size(); });
  };
  const auto parse_ms = [&](const std::string& body) {
    return median_ms([&] { rows += nlohmann::json::parse(body)["data"]["clusters"].size(); });
  };
  print_growth("decode", decode_ms(small), decode_ms(large));
  print_growth("plain parse", parse_ms(small), parse_ms(large));
  std::printf("(%zu rows read; bodies of %zu and %zu bytes)\n", rows, small.size(), large.size());
  return 0;
}
