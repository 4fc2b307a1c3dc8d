// One monitor cycle as the program runs it (decode the summary, notice the changes, build the
// tray menu) against a summary of 10,000 clusters: the median time of a cycle, and the heap in use
// over 10,000 cycles, whose summaries change a few statuses every time (so that notices and new
// menus are made each cycle). Prints one line per figure, the budget beside it, and exits 1 when a
// budget is missed. Times are wall-clock on this machine; nothing here is a test.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "monitor/poller_core.hpp"
#include "monitor/summary.hpp"
#include "summary_body.hpp"
#include "tray_menu.hpp"

namespace {

using namespace zel;

constexpr std::size_t CLUSTERS = 10'000;
constexpr int CYCLES = 10'000;
constexpr double CYCLE_BUDGET_MS = 50.0;
// The heap may grow after the first 100 cycles by no more than this (allocator slack).
constexpr double HEAP_SLACK_KIB = 512.0;

std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int main() {
  // A few bodies, made before timing, that the cycles take in turn.
  std::vector<std::string> bodies;
  for (std::size_t turn = 0; turn < 8; ++turn)
    bodies.push_back(bench::summary_body(CLUSTERS, turn));

  monitor::PollerCore core(Millis{60'000});
  std::size_t entries = 0;  // read back, so that nothing is optimised away
  const auto cycle = [&](int i) {
    const auto summary = monitor::decode_envelope(bodies[i % bodies.size()]);
    if (!summary) return false;
    const auto out = core.on_summary(*summary);
    if (out.tray) {
      entries += monitor_menu(out.tray->header, out.tray->rows, out.tray->token_flag, true).size();
    }
    entries += out.notices.size();
    return true;
  };

  std::vector<double> times;
  std::size_t heap_after_100 = 0, heap_peak_after = 0;
  for (int i = 0; i < CYCLES; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!cycle(i)) {
      std::fprintf(stderr, "the generated summary does not decode\n");
      return 2;
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    times.push_back(took.count());
    if (i == 99) heap_after_100 = heap_in_use();
    if (i >= 100) heap_peak_after = std::max(heap_peak_after, heap_in_use());
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  const double growth_kib =
      (static_cast<double>(heap_peak_after) - static_cast<double>(heap_after_100)) / 1024.0;

  bool held = true;
  const auto line = [&](const char* figure, double ratio, bool ok, const char* detail) {
    std::printf("%-26s %6.2f  %s  %s\n", figure, ratio, ok ? "ok  " : "MISS", detail);
    held = held && ok;
  };
  char detail[200];
  std::snprintf(detail, sizeof detail, "median %.2f ms of %d cycles (budget %.0f ms; p99 %.2f ms)",
                median, CYCLES, CYCLE_BUDGET_MS, times[times.size() * 99 / 100]);
  line("monitor cycle, 10k", median / CYCLE_BUDGET_MS, median <= CYCLE_BUDGET_MS, detail);
  std::snprintf(detail, sizeof detail,
                "heap %.0f KiB after 100 cycles, at most %+.0f KiB later (budget +%.0f KiB)",
                heap_after_100 / 1024.0, growth_kib, HEAP_SLACK_KIB);
  line("monitor heap, 10k cycles", growth_kib / HEAP_SLACK_KIB, growth_kib <= HEAP_SLACK_KIB,
       detail);
  std::printf("(%zu menu entries and notices made)\n", entries);
  return held ? 0 : 1;
}
