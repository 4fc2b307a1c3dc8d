// The token and end-of-session requests against a server on loopback that records the exact
// bytes it receives (RawServer): the form pairs and nothing else, what each answer becomes, time
// limits and an unreachable provider. Tokens here are test values and are never printed.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "loop.hpp"
#include "oidc/sign_in.hpp"
#include "raw_server.hpp"

namespace zel::oidc {
namespace {

using namespace std::chrono_literals;

// Builds a whole HTTP reply, with Content-Length counted from the body's bytes. extra_headers is
// pasted in as it stands, so each header in it must bring its own \r\n, as the Location row below
// does.
std::string answer(const std::string& status, const std::string& body,
                   const std::string& extra_headers = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Drives one refresh on a context of its own. An empty optional means the callback did not come
// within 40 s; a failed refresh is a filled optional holding an error, so callers test has_value()
// before ok().
std::optional<TokenResult> run_refresh(test::RawServer& server, const std::string& token,
                                       HttpSettings settings = {}) {
  test::OwnContext context;
  std::optional<TokenResult> result;
  const SignIn sign_in(
      {server.url("/realms/zelcloud"), "zelcloud-desktop", "ZelCloudDesktop/0.3.0"}, {}, {},
      settings);
  // The handle is declared last and so destroyed first, before the result its callback writes to
  // and the context it runs on.
  auto op = sign_in.refresh(token, [&](TokenResult r) { result = std::move(r); });
  context.run_until([&] { return result.has_value(); }, 40s);
  return result;
}

// Returns what follows the first blank line; the 4 skips \r\n\r\n itself. The request must contain
// that blank line.
std::string body_of(const std::string& request) {
  return request.substr(request.find("\r\n\r\n") + 4);
}

TEST(Refresh, RotatesOrKeepsTheSentTokenAndSendsOnlyItsPairs) {
  test::RawServer server;
  server.script({answer("200 OK", R"({"access_token":"a2","expires_in":0,"refresh_token":"r2"})")});
  auto rotated = run_refresh(server, "r1");
  ASSERT_TRUE(rotated && rotated->ok());
  EXPECT_TRUE(rotated->value().refresh_token == "r2");
  EXPECT_TRUE(rotated->value().access_token == "a2");
  // The clock is read after the answer was handled, so slightly less than 30 s remains; the 25 s
  // bound leaves 5 s for a slow run.
  EXPECT_GT(rotated->value().expires_at - Clock::now(), 25s);  // 0 s counts as 30 s

  // No refresh_token in this answer: the result must then carry the token that was sent, r2,
  // rather than an empty one.
  server.script({answer("200 OK", R"({"access_token":"a3","expires_in":300})")});
  auto kept = run_refresh(server, "r2");
  ASSERT_TRUE(kept && kept->ok());
  EXPECT_TRUE(kept->value().refresh_token == "r2");

  // One server took both refreshes and keeps its record across scripts, so requests[0] is the one
  // that sent r1.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("POST /realms/zelcloud/protocol/openid-connect/token "));
  // The whole body is compared, so an added pair or another order fails. The client names itself
  // by client_id here, not in an Authorization header.
  EXPECT_EQ(body_of(requests[0]),
            "grant_type=refresh_token&refresh_token=r1&client_id=zelcloud-desktop");
  EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
  EXPECT_NE(requests[0].find("\r\nUser-Agent: ZelCloudDesktop/0.3.0\r\n"), std::string::npos);
}

TEST(Refresh, WhatEachAnswerBecomes) {
  struct Row {
    std::string answer;
    std::string detail;
  };
  // Only 400 and 401 become "invalid: " here; the other statuses and unusable 200 bodies become
  // "network: ". The first 200 row lacks expires_in. The 70000-byte one has both required fields,
  // so only its size, above 65536, can make it fail.
  const Row rows[] = {
      {answer("400 Bad Request", R"({"error":"invalid_grant"})"), "invalid: HTTP 400"},
      {answer("401 Unauthorized", ""), "invalid: HTTP 401"},
      {answer("408 Request Timeout", ""), "network: HTTP 408"},
      {answer("429 Too Many Requests", ""), "network: HTTP 429"},
      {answer("500 Internal Server Error", "oops"), "network: HTTP 500"},
      {answer("503 Service Unavailable", ""), "network: HTTP 503"},
      {answer("200 OK", R"({"access_token":"a","refresh_token":"r"})"), "network: 응답 형식"},
      {answer("200 OK", "<html></html>"), "network: 응답 형식"},
      {answer("200 OK", R"({"access_token":")" + std::string(70000, 'a') + R"(","expires_in":1})"),
       "network: 응답 형식"},  // over the 64 KiB a token answer may take
      // A redirect is not followed, even to the same provider.
      {answer("302 Found", "", "Location: /realms/zelcloud/protocol/openid-connect/token\r\n"),
       "network: HTTP 302"},
  };
  // A new server for each row makes the count below that row's own: exactly one request means
  // neither a retry nor a followed redirect.
  for (const auto& r : rows) {
    test::RawServer server;
    server.script({r.answer});
    const auto result = run_refresh(server, "r1");
    ASSERT_TRUE(result.has_value()) << r.detail;
    ASSERT_FALSE(result->ok()) << r.detail;
    EXPECT_EQ(result->error().message, r.detail);
    EXPECT_EQ(server.requests().size(), 1u) << r.detail;
  }
}

TEST(Refresh, ATimeOutOrAnUnreachableProviderIsANetworkError) {
  test::RawServer silent;
  silent.script({.never_answer = true});
  // 300 ms is far below the 40 s wait in run_refresh, so an answer here shows that the request's
  // own limit ended it.
  const auto timed_out = run_refresh(silent, "r1", HttpSettings{300ms});
  ASSERT_TRUE(timed_out.has_value());
  ASSERT_FALSE(timed_out->ok());
  EXPECT_TRUE(timed_out->error().message.starts_with("network: "));
  EXPECT_EQ(timed_out->error().message.find("127.0.0.1"), std::string::npos)
      << "the request's address is in the text";

  // The port is read while the server lives; leaving the inner scope destroys the server, so
  // nothing of this test listens there when the refresh connects.
  int closed_port;
  {
    test::RawServer gone;
    closed_port = gone.port();
  }
  test::OwnContext context;
  std::optional<TokenResult> result;
  const SignIn gone({"http://127.0.0.1:" + std::to_string(closed_port) + "/realms/zelcloud",
                     "zelcloud-desktop", "ZelCloudDesktop/0.3.0"},
                    {});
  auto op = gone.refresh("r1", [&](TokenResult r) { result = std::move(r); });
  context.run_until([&] { return result.has_value(); }, 40s);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  EXPECT_TRUE(result->error().message.starts_with("network: ")) << result->error().message;
  // A provider that cannot be reached has not rejected the token, and callers must be able to tell
  // the two apart.
  EXPECT_FALSE(is_refusal(result->error()));
}

TEST(EndSession, SendsItsPairsAndEndsWhateverTheProviderDoes) {
  test::RawServer server;
  server.script({answer("204 No Content", "")});
  // The callback takes no argument, so the caller learns that the call ended, not how; this
  // returns whether that happened within 40 s.
  auto end = [&](const std::string& issuer, HttpSettings settings = {}) {
    test::OwnContext context;
    bool done = false;
    const SignIn sign_in({issuer, "zelcloud-desktop", "ZelCloudDesktop/0.3.0"}, {}, {}, settings);
    auto op = sign_in.end_session("r1", [&] { done = true; });
    return context.run_until([&] { return done; }, 40s);
  };
  EXPECT_TRUE(end(server.url("/realms/zelcloud")));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("POST /realms/zelcloud/protocol/openid-connect/logout "));
  EXPECT_EQ(body_of(requests[0]), "refresh_token=r1&client_id=zelcloud-desktop");

  // From here only the ending counts: an error status, silence cut off after 300 ms, and a closed
  // port must each still reach the callback.
  server.script({answer("500 Internal Server Error", "")});
  EXPECT_TRUE(end(server.url("/realms/zelcloud")));
  server.script({.never_answer = true});
  EXPECT_TRUE(end(server.url("/realms/zelcloud"), HttpSettings{300ms}));
  int closed_port;
  {
    test::RawServer gone;
    closed_port = gone.port();
  }
  EXPECT_TRUE(end("http://127.0.0.1:" + std::to_string(closed_port) + "/realms/zelcloud"));
}

}  // namespace
}  // namespace zel::oidc
