// The summary request against a real HTTP server on loopback (libsoup's SoupServer on its own
// thread), through the same client the poller uses.
#include "monitor/fetch.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "loop.hpp"
#include "server_thread.hpp"

namespace {

using zel::monitor::FetchErr;
using zel::monitor::FetchResult;
using zel::monitor::Summary;
using zel::platform::HttpClient;

// One fetch, run to its answer on the test's own context.
FetchResult fetch(HttpClient& client, const std::string& url, const char* token) {
  // Locals are destroyed in reverse order, so the operation goes first, while the slot its
  // callback writes to and the context that runs it still exist. Keep the three in this order.
  zel::test::OwnContext context;
  std::optional<FetchResult> got;
  auto op = zel::monitor::fetch_summary(client, url, token,
                                        [&](FetchResult r) { got.emplace(std::move(r)); });
  // Longer than the largest client limit used in these tests (15 s), so a request that runs into
  // its own limit still answers through the callback instead of ending here as "no answer".
  context.run_until([&] { return got.has_value(); }, std::chrono::seconds(20));
  EXPECT_TRUE(got.has_value()) << "no answer";
  // The expectation above has already failed the test. This only gives the caller a value, since
  // dereferencing an empty optional would be undefined.
  if (!got) return FetchErr::Transient;
  return std::move(*got);
}

bool is_summary(const FetchResult& r) {
  return r.ok();
}
// Call this only on a result that holds no summary; the tests assert that first.
FetchErr kind(const FetchResult& r) {
  return r.error();
}

// The counts say 2 clusters while the list holds one row, so a test reading both can tell the
// count from the length of the list.
constexpr const char* GOOD_BODY =
    R"({"data":{"counts":{"clusters":2,"nodes":5},"clusters":[{"id":"c1","name":"alpha","status":"ACTIVE"}]}})";

// What the server answers next, and what it saw.
struct Script {
  // Guards all the fields below: the handler uses them on the server's thread while the test sets
  // and reads them on its own.
  std::mutex lock;
  int status = 200;
  std::string body = GOOD_BODY;
  std::string content_type = "application/json";
  int delay_ms = 0;
  std::string seen_authorization;
  int seen_headers = 0;
};

class SummaryServer {
 public:
  SummaryServer()
      : thread_([this](SoupServer* server) {
          // A null path makes this the handler for every path. The object's address is handed to
          // libsoup as the handler's data, so a SummaryServer must stay where it was built.
          soup_server_add_handler(server, nullptr, handle, this, nullptr);
        }) {}
  std::string url() const { return thread_.origin("http") + "/api/v1/usage/summary"; }
  Script script;

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* self = static_cast<SummaryServer*>(data);
    Script& s = self->script;
    // Held for the whole handler, the sleep included, so a call to answer() during a slow reply
    // blocks until that reply has been built.
    std::lock_guard guard(s.lock);
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const char* auth = soup_message_headers_get_one(headers, "Authorization");
    s.seen_authorization = auth ? auth : "";
    // Reset on each request, so the count describes the latest one and not a running sum.
    s.seen_headers = 0;
    soup_message_headers_foreach(
        headers, [](const char*, const char*, gpointer n) { ++*static_cast<int*>(n); },
        &s.seen_headers);
    if (s.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(s.delay_ms));
    soup_server_message_set_status(msg, s.status, nullptr);
    // The body is copied because the next answer() may replace the script's string while libsoup
    // is still sending this one.
    soup_server_message_set_response(msg, s.content_type.c_str(), SOUP_MEMORY_COPY, s.body.data(),
                                     s.body.size());
  }

  // Declared after the script, so the script exists before a request can reach the handler and is
  // destroyed only after this member.
  zel::test::ServerThread thread_;
};

// Sets all four fields under one lock, so a request sees either the old answer or the new one,
// never a mix. What the server saw is left alone.
void answer(SummaryServer& server, int status, std::string body,
            const char* type = "application/json", int delay_ms = 0) {
  std::lock_guard guard(server.script.lock);
  server.script.status = status;
  server.script.body = std::move(body);
  server.script.content_type = type;
  server.script.delay_ms = delay_ms;
}

TEST(FetchSummary, SendsOnlyTheBearerHeaderAndDecodesTheSummary) {
  SummaryServer server;
  HttpClient client{{std::chrono::seconds(15)}};
  FetchResult got = fetch(client, server.url(), "zeld_fixture");
  ASSERT_TRUE(is_summary(got));
  const auto& summary = got.value();
  EXPECT_EQ(summary.counts.clusters, 2u);
  ASSERT_EQ(summary.clusters.size(), 1u);
  EXPECT_EQ(summary.clusters[0].name, "alpha");
  std::lock_guard guard(server.script.lock);
  // Compared inside EXPECT_TRUE, so a failure prints the expression and not the header's value.
  EXPECT_TRUE(server.script.seen_authorization == "Bearer zeld_fixture");
  // Host, Authorization and Connection (HTTP/1.1 keep-alive): no other header.
  EXPECT_EQ(server.script.seen_headers, 3);
}

TEST(FetchSummary, SortsEveryOtherAnswerIntoRejectedOrTransient) {
  SummaryServer server;
  HttpClient client{{std::chrono::seconds(15)}};
  struct Row {
    const char* name;
    int status;
    const char* body;
    const char* type;
    FetchErr want;
  };
  // Of these rows only 401 and 403 are Rejected, and 403 stays so even with a body that would
  // decode. A 200 whose body does not decode is Transient, just like a 500.
  const Row rows[] = {
      {"401", 401, "{}", "application/json", FetchErr::Rejected},
      {"403 with a summary body", 403, GOOD_BODY, "application/json", FetchErr::Rejected},
      {"500", 500, GOOD_BODY, "application/json", FetchErr::Transient},
      {"302 without a target", 302, "", "text/plain", FetchErr::Transient},
      {"HTML error page", 200, "<html><body>Bad gateway</body></html>", "text/html",
       FetchErr::Transient},
      {"summary missing counts", 200, R"({"data":{"clusters":[]}})", "application/json",
       FetchErr::Transient},
      {"empty body", 204, "", "application/json", FetchErr::Transient},
  };
  for (const auto& r : rows) {
    answer(server, r.status, r.body, r.type);
    FetchResult got = fetch(client, server.url(), "zeld_fixture");
    ASSERT_FALSE(is_summary(got)) << r.name;
    EXPECT_EQ(kind(got), r.want) << r.name;
  }
  // The same client still works after all of them.
  answer(server, 200, GOOD_BODY);
  EXPECT_TRUE(is_summary(fetch(client, server.url(), "zeld_fixture")));
}

TEST(FetchSummary, AnAnswerPastTheTimeLimitIsTransientAndTheClientRecovers) {
  SummaryServer server;
  HttpClient client{{std::chrono::milliseconds(300)}};
  // The server answers after 1500 ms and the client gives up at 300 ms. The 1400 ms bound below
  // leaves 1100 ms of slack on a busy machine, yet still proves that the answer was not waited
  // for.
  answer(server, 200, GOOD_BODY, "application/json", 1500);
  const auto start = std::chrono::steady_clock::now();
  FetchResult got = fetch(client, server.url(), "zeld_fixture");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(is_summary(got));
  EXPECT_EQ(kind(got), FetchErr::Transient);
  EXPECT_LT(took, std::chrono::milliseconds(1400)) << "the limit did not cut the request short";

  // Also puts the delay back to 0 through the default argument; otherwise the next fetch would run
  // into the 300 ms limit again.
  answer(server, 200, GOOD_BODY);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // let the slow answer finish
  EXPECT_TRUE(is_summary(fetch(client, server.url(), "zeld_fixture")));
}

TEST(FetchSummary, NoServerIsTransient) {
  int port = 0;
  {
    SummaryServer gone;  // a port that was just free and is closed again
    port = std::stoi(gone.url().substr(std::string("http://127.0.0.1:").size()));
  }
  HttpClient client{{std::chrono::seconds(5)}};
  FetchResult got =
      fetch(client, "http://127.0.0.1:" + std::to_string(port) + "/api/v1/usage/summary", "zeld_x");
  ASSERT_FALSE(is_summary(got));
  EXPECT_EQ(kind(got), FetchErr::Transient);
}

}  // namespace
