/*
 * Checks how a remembered map of cluster id to status, set against a fresh list of rows, turns
 * into user notices. The helpers build the expected notices, and a single table feeds each pair of
 * inputs to notify_diffs and compares the whole result, so count, order and wording all matter.
 * Clusters are matched by id, and the name in the text comes from the fresh row.
 */
#include "monitor/diffs.hpp"

#include <gtest/gtest.h>

namespace zel::monitor {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Notice
// and outside the unnamed one. The third member is not printed, so a difference only there would
// not show in the failure text.
void PrintTo(const Notice& n, std::ostream* os) {
  *os << "{" << n.title << " | " << n.body << " | lead " << static_cast<int>(n.lead.to) << "}";
}

namespace {

using Seen = std::map<std::string, std::string>;
using Rows = std::vector<ClusterRow>;

// Every cluster notice leads to the console.
const Lead CONSOLE{Lead::To::Console};
// Carries no name because the remembered map holds only id and status, and the row that had the
// name is gone. Several removals therefore give equal notices.
const Notice REMOVED{"🗑 삭제됨", "클러스터가 목록에서 제거되었습니다.", "", CONSOLE};
Notice ready(const std::string& name) {
  return {"✅ 준비 완료", name + " 이(가) 준비되었습니다.", "", CONSOLE};
}
// Expected instead of ready() only when the remembered status is exactly "ERROR"; lower-case
// "error" counts as any other status.
Notice recovered(const std::string& name) {
  return {"✅ 복구됨", name + " 이(가) 정상으로 돌아왔습니다.", "", CONSOLE};
}
Notice failed(const std::string& name) {
  return {"⚠️ 클러스터 오류", name + " 이(가) 오류 상태입니다.", "", CONSOLE};
}

TEST(NotifyDiffs, RaisesTheNoticesOfTheTable) {
  struct Row {
    const char* name;
    Seen last_seen;
    Rows rows;
    std::vector<Notice> want;
  };
  // An id missing from the remembered map raises nothing, even in ERROR. Changes follow row order
  // and removals come last: with a, z and m remembered and rows m, a, the result is m recovered, a
  // failed, then one removal for z.
  const Row rows[] = {
      {"nothing seen yet", {}, {{"a", "A", "ERROR"}}, {}},
      {"nothing seen and nothing listed", {}, {}, {}},
      {"unchanged", {{"a", "ERROR"}}, {{"a", "A", "ERROR"}}, {}},
      {"updating to active", {{"a", "UPDATING"}}, {{"a", "A", "ACTIVE"}}, {ready("A")}},
      {"unknown to active", {{"a", "weird"}}, {{"a", "A", "ACTIVE"}}, {ready("A")}},
      {"error to active", {{"a", "ERROR"}}, {{"a", "A", "ACTIVE"}}, {recovered("A")}},
      {"active to error", {{"a", "ACTIVE"}}, {{"a", "A", "ERROR"}}, {failed("A")}},
      {"provisioning to error", {{"a", "PROVISIONING"}}, {{"a", "A", "ERROR"}}, {failed("A")}},
      {"error to deleting", {{"a", "ERROR"}}, {{"a", "A", "DELETING"}}, {}},
      {"active to updating", {{"a", "ACTIVE"}}, {{"a", "A", "UPDATING"}}, {}},
      {"case differs only", {{"a", "ACTIVE"}}, {{"a", "A", "active"}}, {}},
      {"to lower-case error", {{"a", "ACTIVE"}}, {{"a", "A", "error"}}, {}},
      {"lower-case error to active", {{"a", "error"}}, {{"a", "A", "ACTIVE"}}, {ready("A")}},
      {"new cluster already failing",
       {{"a", "ACTIVE"}},
       {{"a", "A", "ACTIVE"}, {"b", "B", "ERROR"}},
       {}},
      {"renamed only", {{"a", "ACTIVE"}}, {{"a", "New name", "ACTIVE"}}, {}},
      {"the new name is used",
       {{"a", "ERROR"}},
       {{"a", "New name", "ACTIVE"}},
       {recovered("New name")}},
      {"name inserted as is",
       {{"a", "ACTIVE"}},
       {{"a", "{name} <b>%s", "ERROR"}},
       {failed("{name} <b>%s")}},
      {"changes in row order",
       {{"a", "ACTIVE"}, {"b", "UPDATING"}, {"c", "ERROR"}},
       {{"c", "C", "ACTIVE"}, {"a", "A", "ERROR"}, {"b", "B", "ACTIVE"}},
       {recovered("C"), failed("A"), ready("B")}},
      {"removed", {{"a", "ACTIVE"}, {"b", "ERROR"}}, {{"a", "A", "ACTIVE"}}, {REMOVED}},
      {"two removed, identical notices",
       {{"a", "ACTIVE"}, {"b", "ERROR"}, {"c", "ACTIVE"}},
       {{"b", "B", "ERROR"}},
       {REMOVED, REMOVED}},
      {"list emptied",
       {{"a", "ACTIVE"}, {"b", "ERROR"}, {"c", "UPDATING"}},
       {},
       {REMOVED, REMOVED, REMOVED}},
      {"removals after changes",
       {{"a", "ACTIVE"}, {"z", "ACTIVE"}, {"m", "ERROR"}},
       {{"m", "M", "ACTIVE"}, {"a", "A", "ERROR"}},
       {recovered("M"), failed("A"), REMOVED}},
      {"repeated id: each row compared",
       {{"a", "UPDATING"}},
       {{"a", "A1", "ACTIVE"}, {"a", "A2", "ERROR"}},
       {ready("A1"), failed("A2")}},
  };
  for (const auto& r : rows) EXPECT_EQ(notify_diffs(r.last_seen, r.rows), r.want) << r.name;
}

}  // namespace
}  // namespace zel::monitor
