#pragma once
// What the tray shows of the cluster monitor: a level (the picture), a header (the tooltip and the
// menu's first line), one line per cluster, and whether a monitor token is set. The monitor decides
// it; the tray shows it.
#include <string>
#include <vector>

namespace zel {

enum class TrayLevel { Normal = 0, Changing = 1, Failing = 2, Reauth = 3 };

// One cluster as the console's summary lists it.
struct ClusterRow {
  std::string id;
  std::string name;
  std::string status;  // compared byte for byte; "ACTIVE", "ERROR", … or any other text
  bool operator==(const ClusterRow&) const = default;
};

struct TrayState {
  TrayLevel level = TrayLevel::Normal;
  std::string header;
  std::vector<ClusterRow> rows;
  bool token_flag = false;
  bool operator==(const TrayState&) const = default;
};

}  // namespace zel
