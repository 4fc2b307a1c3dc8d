/*
 * Compares the statuses remembered by cluster id with the new rows: the first pass finds changed
 * clusters and collects the ids still listed, the second finds remembered ids that are no longer
 * among them.
 */
#include "monitor/diffs.hpp"

#include <optional>
#include <set>
#include <string_view>

#include "display_text.hpp"

namespace zel::monitor {
namespace {

std::optional<Notice> change_notice(std::string_view before, const ClusterRow& row) {
  // A change to any other status is silent, but it still counts as the status before the next
  // change: ERROR, then "UPDATING", then ACTIVE ends in the ready notice, not the recovered one.
  if (row.status != "ACTIVE" && row.status != "ERROR") return std::nullopt;
  const std::string name = display_text(row.name, MAX_NAME_CHARS);
  if (row.status == "ACTIVE") {
    if (before == "ERROR") return Notice{"✅ 복구됨", name + " 이(가) 정상으로 돌아왔습니다."};
    return Notice{"✅ 준비 완료", name + " 이(가) 준비되었습니다."};
  }
  if (row.status == "ERROR")
    return Notice{"⚠️ 클러스터 오류", name + " 이(가) 오류 상태입니다."};
  return std::nullopt;
}

}  // namespace

std::vector<Notice> notify_diffs(const std::map<std::string, std::string>& last_seen,
                                 const std::vector<ClusterRow>& rows) {
  std::vector<Notice> notices;
  if (last_seen.empty()) return notices;

  std::set<std::string_view> present;
  for (const auto& row : rows) {
    // Recorded before the `continue` below, or new and unchanged clusters would be missing from
    // the set and the unchanged ones reported as removed.
    present.insert(row.id);
    auto it = last_seen.find(row.id);
    if (it == last_seen.end() || it->second == row.status) continue;
    if (auto notice = change_notice(it->second, row)) notices.push_back(std::move(*notice));
  }
  for (const auto& [id, status] : last_seen) {
    if (!present.contains(id))
      notices.push_back({"🗑 삭제됨", "클러스터가 목록에서 제거되었습니다."});
  }
  // A click on any of them opens the console, where the clusters are.
  for (auto& notice : notices) notice.lead = Lead{Lead::To::Console};
  return notices;
}

}  // namespace zel::monitor
