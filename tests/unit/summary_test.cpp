#include "monitor/summary.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zel::monitor {
namespace {

TEST(DecodeEnvelope, ReadsTheSummary) {
  auto s = decode_envelope(R"({"data":{"counts":{"clusters":3,"nodes":7},"clusters":[
      {"id":"c1","name":"prod \ud55c","status":"ACTIVE"},
      {"id":"c2","name":"dev","status":"SOMETHING_NEW"}]}})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->counts, (Counts{3, 7}));
  ASSERT_EQ(s->clusters.size(), 2u);
  EXPECT_EQ(s->clusters[0], (ClusterRow{"c1", "prod \xed\x95\x9c", "ACTIVE"}));
  EXPECT_EQ(s->clusters[1], (ClusterRow{"c2", "dev", "SOMETHING_NEW"}));
}

TEST(DecodeEnvelope, TakesNoValueFromIgnoredMembers) {
  // Listed names inside ignored values, and members in any order around them.
  auto s = decode_envelope(R"({"id":"e","data":{"nodes":9,"counts":{"x":{"nodes":8},"nodes":7,
      "clusters":3},"clusters":[{"status":"ACTIVE","tags":{"id":"t","name":["u"]},"id":"c1",
      "owner":{"status":"ERROR"},"name":"prod"}],"meta":{"counts":{"clusters":1,"nodes":1}}}})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->counts, (Counts{3, 7}));
  ASSERT_EQ(s->clusters.size(), 1u);
  EXPECT_EQ(s->clusters[0], (ClusterRow{"c1", "prod", "ACTIVE"}));
}

TEST(DecodeEnvelope, AcceptsAndRefusesBodies) {
  struct Row {
    const char* name;
    const char* body;
    bool ok;
  };
  const Row rows[] = {
      {"empty cluster list", R"({"data":{"counts":{"clusters":3,"nodes":7},"clusters":[]}})", true},
      {"extra members everywhere",
       R"({"v":2,"data":{"x":[1],"counts":{"clusters":1,"nodes":2,"gpus":9},"clusters":[
           {"id":"a","name":"n","status":"ACTIVE","region":{"id":"r","id":"again"}}],"more":null},
           "meta":{"data":1,"data":2}})",
       true},
      {"largest counts", R"({"data":{"counts":{"clusters":4294967295,"nodes":0},"clusters":[]}})",
       true},
      {"minus zero", R"({"data":{"counts":{"clusters":-0,"nodes":0},"clusters":[]}})", true},
      {"white space around",
       " \n{\"data\":{\"counts\":{\"clusters\":0,\"nodes\":0},\"clusters\":[]}}\n ", true},
      {"an unlisted member repeated at each level",
       R"({"v":1,"v":2,"data":{"x":1,"x":2,"counts":{"gpus":1,"gpus":2,"clusters":1,"nodes":1},
           "clusters":[{"id":"a","name":"n","status":"ACTIVE","zone":"a","zone":"b"}]}})",
       true},
      {"listed names at the wrong level, repeated",
       R"({"status":1,"status":2,"data":{"nodes":1,"nodes":2,"id":3,"id":4,"counts":{"data":1,
           "data":2,"clusters":0,"nodes":0},"clusters":[]}})",
       true},
      {"listed names repeated inside ignored values",
       R"({"x":{"data":1,"data":2,"clusters":[{"id":1,"id":2}]},"data":{"counts":{"clusters":1,
           "nodes":1},"clusters":[{"id":"a","name":"n","status":"ACTIVE","more":[{"status":1,
           "status":2}]}],"y":[{"counts":{},"counts":[]}]}})",
       true},
      {"ignored values nested before the listed ones",
       R"({"x":[{"a":[[]]},[{}],{}],"data":{"y":{"z":[[{"w":{}}]]},"counts":{"q":[{}],"clusters":0,
           "nodes":0},"clusters":[]}})",
       true},
      {"integer beyond 64 bits in an ignored member",
       R"({"big":18446744073709551616,"data":{"counts":{"clusters":0,"nodes":0},"clusters":[]}})",
       true},
      // Missing members.
      {"no data", R"({"counts":{"clusters":1,"nodes":1},"clusters":[]})", false},
      {"no counts", R"({"data":{"clusters":[]}})", false},
      {"no clusters", R"({"data":{"counts":{"clusters":0,"nodes":0}}})", false},
      {"no nodes", R"({"data":{"counts":{"clusters":0},"clusters":[]}})", false},
      {"row without status", R"({"data":{"counts":{"clusters":1,"nodes":1},"clusters":[
           {"id":"a","name":"n"}]}})",
       false},
      {"row without id", R"({"data":{"counts":{"clusters":1,"nodes":1},"clusters":[
           {"name":"n","status":"ACTIVE"}]}})",
       false},
      // Numbers outside unsigned 32 bits.
      {"nodes -1", R"({"data":{"counts":{"clusters":1,"nodes":-1},"clusters":[]}})", false},
      {"clusters 2^32", R"({"data":{"counts":{"clusters":4294967296,"nodes":1},"clusters":[]}})",
       false},
      {"nodes 2^64",
       R"({"data":{"counts":{"clusters":1,"nodes":18446744073709551616},"clusters":[]}})", false},
      {"float", R"({"data":{"counts":{"clusters":1.0,"nodes":1},"clusters":[]}})", false},
      {"exponent", R"({"data":{"counts":{"clusters":1e2,"nodes":1},"clusters":[]}})", false},
      {"number as text", R"({"data":{"counts":{"clusters":"1","nodes":1},"clusters":[]}})", false},
      {"null count", R"({"data":{"counts":{"clusters":null,"nodes":1},"clusters":[]}})", false},
      {"minus zero as a float", R"({"data":{"counts":{"clusters":-0.0,"nodes":0},"clusters":[]}})",
       false},
      {"below the signed 64-bit range",
       R"({"data":{"counts":{"clusters":-9223372036854775809,"nodes":0},"clusters":[]}})", false},
      // The JSON reader refuses a number it cannot hold (RFC 8259 lets a reader set the range),
      // wherever it stands.
      {"number beyond double range in an ignored member",
       R"({"big":1e400,"data":{"counts":{"clusters":0,"nodes":0},"clusters":[]}})", false},
      // Wrong types.
      {"id a number", R"({"data":{"counts":{"clusters":1,"nodes":1},"clusters":[
           {"id":1,"name":"n","status":"ACTIVE"}]}})",
       false},
      {"status null", R"({"data":{"counts":{"clusters":1,"nodes":1},"clusters":[
           {"id":"a","name":"n","status":null}]}})",
       false},
      {"row an array", R"({"data":{"counts":{"clusters":1,"nodes":1},"clusters":[["a","n","x"]]}})",
       false},
      {"clusters an object", R"({"data":{"counts":{"clusters":0,"nodes":0},"clusters":{}}})",
       false},
      {"counts an array", R"({"data":{"counts":[0,0],"clusters":[]}})", false},
      {"data null", R"({"data":null})", false},
      {"top level array", R"([{"data":{}}])", false},
      // Listed members given twice, at each level.
      {"data twice", R"({"data":{"counts":{"clusters":0,"nodes":0},"clusters":[]},
           "data":{"counts":{"clusters":0,"nodes":0},"clusters":[]}})",
       false},
      {"counts twice",
       R"({"data":{"counts":{"clusters":0,"nodes":0},"counts":{"clusters":0,"nodes":0},
           "clusters":[]}})",
       false},
      {"nodes twice", R"({"data":{"counts":{"clusters":0,"nodes":1,"nodes":2},"clusters":[]}})",
       false},
      {"clusters twice",
       R"({"data":{"counts":{"clusters":0,"nodes":0},"clusters":[],"clusters":[]}})", false},
      {"status twice in the second row", R"({"data":{"counts":{"clusters":2,"nodes":0},"clusters":[
           {"id":"a","name":"n","status":"ACTIVE"},
           {"id":"b","name":"m","status":"ERROR","status":"ACTIVE"}]}})",
       false},
      // Not JSON.
      {"empty", "", false},
      {"html error page", "<html><body>502 Bad Gateway</body></html>", false},
      {"truncated", R"({"data":{"counts":{"clusters":0,"nodes":0},"clusters":[)", false},
      {"trailing text", R"({"data":{"counts":{"clusters":0,"nodes":0},"clusters":[]}} x)", false},
      {"invalid UTF-8",
       "{\"data\":{\"counts\":{\"clusters\":1,\"nodes\":1},\"clusters\":["
       "{\"id\":\"a\",\"name\":\"\xff\",\"status\":\"ACTIVE\"}]}}",
       false},
      {"invalid UTF-8 in an ignored value",
       "{\"x\":\"\xc0\x80\",\"data\":{\"counts\":{\"clusters\":0,\"nodes\":0},\"clusters\":[]}}",
       false},
      {"invalid UTF-8 in an ignored name",
       "{\"x\xed\xa0\x80\":1,\"data\":{\"counts\":{\"clusters\":0,\"nodes\":0},\"clusters\":[]}}",
       false},
      {"lone surrogate escape in an ignored value",
       R"({"x":"\ud800","data":{"counts":{"clusters":0,"nodes":0},"clusters":[]}})", false},
  };
  for (const auto& r : rows) EXPECT_EQ(decode_envelope(r.body).has_value(), r.ok) << r.name;
}

TEST(DecodeEnvelope, RefusesEveryCutOfAValidBody) {
  const std::string body = R"({"data":{"counts":{"clusters":1,"nodes":2},"clusters":[)"
                           R"({"id":"a","name":"n","status":"ACTIVE","x":[{"y":1}]}]}})";
  ASSERT_TRUE(decode_envelope(body).has_value());
  for (std::size_t n = 0; n < body.size(); ++n) {
    EXPECT_FALSE(decode_envelope(body.substr(0, n)).has_value()) << body.substr(0, n);
  }
}

// Nesting costs the decoder no stack: an ignored value of any depth is skipped, and an unclosed
// one is refused without a crash.
TEST(DecodeEnvelope, SurvivesDeepNesting) {
  constexpr std::size_t DEPTH = 100000;
  const std::string summary = R"("data":{"counts":{"clusters":0,"nodes":0},"clusters":[]})";
  std::string objects;
  for (std::size_t i = 0; i < DEPTH; ++i) objects += R"({"a":)";
  objects += "1" + std::string(DEPTH, '}');
  const std::string arrays = std::string(DEPTH, '[') + std::string(DEPTH, ']');

  EXPECT_TRUE(decode_envelope("{\"x\":" + arrays + "," + summary + "}").has_value());
  EXPECT_TRUE(decode_envelope("{\"x\":" + objects + "," + summary + "}").has_value());
  EXPECT_TRUE(decode_envelope(R"({"data":{"counts":{"clusters":1,"nodes":0},"clusters":[)"
                              R"({"id":"a","name":"n","status":"S","x":)" +
                              arrays + "}]}}")
                  .has_value());
  EXPECT_FALSE(decode_envelope(std::string(DEPTH, '[')).has_value());
  EXPECT_FALSE(decode_envelope(objects.substr(0, objects.size() - DEPTH - 1)).has_value());
  EXPECT_FALSE(decode_envelope("{\"x\":" + std::string(DEPTH, '[') + summary + "}").has_value());
}

TEST(StatusFailure, SortsStatusesBeforeTheBodyIsRead) {
  EXPECT_EQ(status_failure(200), std::nullopt);
  EXPECT_EQ(status_failure(204), std::nullopt);
  EXPECT_EQ(status_failure(299), std::nullopt);
  EXPECT_EQ(status_failure(401), FetchErr::Rejected);
  EXPECT_EQ(status_failure(403), FetchErr::Rejected);
  for (unsigned status : {0u, 199u, 300u, 304u, 400u, 404u, 429u, 500u, 503u}) {
    EXPECT_EQ(status_failure(status), FetchErr::Transient) << status;
  }
}

TEST(LevelOf, ErrorFirstThenAnythingNotActive) {
  using R = ClusterRow;
  struct Row {
    const char* name;
    std::vector<ClusterRow> rows;
    TrayLevel want;
  };
  const Row rows[] = {
      {"no rows", {}, TrayLevel::Normal},
      {"all active", {R{"a", "a", "ACTIVE"}, R{"b", "b", "ACTIVE"}}, TrayLevel::Normal},
      {"lower-case active", {R{"a", "a", "ACTIVE"}, R{"b", "b", "active"}}, TrayLevel::Changing},
      {"updating", {R{"a", "a", "UPDATING"}}, TrayLevel::Changing},
      {"unknown status", {R{"a", "a", ""}}, TrayLevel::Changing},
      {"error before updating",
       {R{"a", "a", "ERROR"}, R{"b", "b", "UPDATING"}},
       TrayLevel::Failing},
      {"error after updating", {R{"a", "a", "UPDATING"}, R{"b", "b", "ERROR"}}, TrayLevel::Failing},
      {"lower-case error", {R{"a", "a", "error"}}, TrayLevel::Changing},
  };
  for (const auto& r : rows) EXPECT_EQ(level_of(r.rows), r.want) << r.name;
}

TEST(SummaryHeader, ShowsTheCountsAsGiven) {
  EXPECT_EQ(summary_header({3, 7}), "클러스터 3 · 노드 7");
  EXPECT_EQ(summary_header({0, 0}), "클러스터 0 · 노드 0");
  EXPECT_EQ(summary_header({4294967295u, 12345}), "클러스터 4294967295 · 노드 12345");
}

}  // namespace
}  // namespace zel::monitor
