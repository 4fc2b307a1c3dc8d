// The interactive sign-in against a browser stand-in on loopback (browser.hpp) and a token
// endpoint that records the exact bytes it receives (RawServer): the answers the browser gets,
// the code exchange on the wire, silent connections, cancellation and the deadline. Codes,
// states and verifiers here are test values and are never printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "browser.hpp"
#include "loop.hpp"
#include "loopback_client.hpp"
#include "oidc/callback.hpp"
#include "oidc/pkce.hpp"
#include "oidc/sign_in.hpp"
#include "raw_server.hpp"

namespace zel::oidc {
namespace {

using namespace std::chrono_literals;
using test::LoopbackBrowser;

const std::string TOKENS_JSON =
    R"({"access_token":"test-access","expires_in":3600,"refresh_token":"test-refresh",)"
    R"("token_type":"Bearer"})";

// Content-Length is computed from the body, so a test can change the JSON without touching the
// header.
std::string json_answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The "{port}" here and any "{state}" in the query are left for LoopbackBrowser to fill in, as
// neither is known before the sign-in opens its URL.
std::string callback_request(const std::string& query) {
  return "GET /callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n";
}

// One sign-in against the provider at `server`, run on the test's context until it answers.
struct Attempt {
  // The members are destroyed from the last to the first: the operation goes before the result its
  // callback fills and before the context it runs on.
  test::OwnContext context;
  std::optional<TokenResult> result;
  // Taken inside the callback, so time the test spends afterwards does not count in the measured
  // durations.
  Clock::time_point answered_at;
  platform::Operation attempt;

  Attempt(test::RawServer& server, LoopbackBrowser& browser, LoginSettings settings = {}) {
    // This object ends with the constructor while the attempt runs on, so whatever login() starts
    // must not refer back to it.
    const SignIn sign_in(
        {server.url("/realms/zelcloud"), "zelcloud-desktop", "ZelCloudDesktop/0.3.0"},
        [&browser](const std::string& url) { browser.open(url); }, settings);
    // The callback holds this Attempt's address, so an Attempt must not be moved or copied while
    // it runs.
    attempt = sign_in.login([this](TokenResult r) {
      answered_at = Clock::now();
      result = std::move(r);
    });
  }
  // Returns after 60 s even without an answer, which is why the callers assert that there is a
  // result before they read it.
  void wait() {
    context.run_until([&] { return result.has_value(); }, 60s);
  }
};

TEST(Login, SignsInAfterIgnoredRequestsAndSendsExactlyTheExchangePairs) {
  test::RawServer provider;
  provider.script({json_answer(TOKENS_JSON)});
  // The first four are a wrong path, a wrong method, a method in lower case and a connection that
  // sends nothing. Two of them carry the right state and a code, so it is the request line alone
  // that gets them turned away. The attempt must go on waiting for the fifth.
  LoopbackBrowser browser({
      "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "POST /callback?code=x&state={state} HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
      "get /callback?code=x&state={state} HTTP/1.1\r\n\r\n",
      LoopbackBrowser::HANG_UP,  // an empty request
      callback_request("code=c+d%2B&state={state}&session_state=s"),
  });
  Attempt a(provider, browser);
  a.wait();
  ASSERT_TRUE(a.result.has_value());
  ASSERT_TRUE(a.result->ok()) << a.result->error().message;
  EXPECT_TRUE(a.result->value().access_token == "test-access");
  EXPECT_TRUE(a.result->value().refresh_token == "test-refresh");
  // The expiry counts from a moment slightly before answered_at, so the difference cannot exceed
  // the 3600 s in the JSON. The lower bound allows ten seconds for a slow machine.
  const auto lifetime = a.result->value().expires_at - a.answered_at;
  EXPECT_GT(lifetime, 3590s);
  EXPECT_LE(lifetime, 3600s);
  EXPECT_EQ(browser.opens(), 1);

  const auto visits = browser.visits();
  ASSERT_EQ(visits.size(), 5u);
  const std::string not_found = answer_bytes(STATUS_NOT_FOUND, "");
  for (int i : {0, 1, 2, 3}) EXPECT_EQ(visits[i].answer, not_found) << "visit " << i;
  EXPECT_EQ(visits[4].answer, answer_bytes(STATUS_OK, SUCCESS_PAGE));

  // The authorization URL as the browser got it, and the one exchange on the wire.
  const int port = browser.port();
  // The challenge and state differ on each run, so the expected URL is rebuilt from the ones the
  // browser saw. The comparison then covers everything else, down to the order of the parameters.
  EXPECT_EQ(browser.url(), auth_url(provider.url("/realms/zelcloud"), "zelcloud-desktop",
                                    redirect_uri(port), browser.challenge(), browser.state()));
  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  EXPECT_TRUE(
      request.starts_with("POST /realms/zelcloud/protocol/openid-connect/token HTTP/1.1\r\n"));
  EXPECT_NE(request.find("\r\nUser-Agent: ZelCloudDesktop/0.3.0\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
            std::string::npos);
  EXPECT_EQ(request.find("Authorization"), std::string::npos);
  // Skips the four bytes of the blank line that ends the headers.
  const std::string body = request.substr(request.find("\r\n\r\n") + 4);
  // The code arrives as "c+d%2B", which decodes to "c d+" and is encoded again to "c+d%2B".
  // Forwarding it undecoded would give "c%2Bd%252B" and fail here. The redirect URI must name the
  // same port as the authorization URL.
  const std::string prefix =
      "grant_type=authorization_code&code=c+d%2B&redirect_uri=http%3A%2F%2F"
      "127.0.0.1%3A" +
      std::to_string(port) + "%2Fcallback&client_id=zelcloud-desktop&code_verifier=";
  ASSERT_TRUE(body.starts_with(prefix));
  // The verifier is the last pair, so everything after the prefix belongs to it, and an additional
  // pair would show up as a wrong length.
  const std::string verifier = body.substr(prefix.size());
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_TRUE(s256(verifier) == browser.challenge()) << "the verifier does not match the challenge";
}

TEST(Login, ARefusedRedirectShowsTheFailurePageAndExchangesNothing) {
  struct Row {
    const char* name;
    std::string query;
    std::string detail;
  };
  // Both rows carry the right state, so they end the attempt instead of being passed over. The
  // first also has a code, which shows that an error wins over it; the second shows that an empty
  // code counts as none.
  const Row rows[] = {
      {"error", "error=access_denied&code=c&state={state}", "invalid: access_denied"},
      {"empty code", "code=&state={state}", "invalid: 코드 없음"},
  };
  for (const auto& r : rows) {
    test::RawServer provider;
    LoopbackBrowser browser({callback_request(r.query)});
    Attempt a(provider, browser);
    a.wait();
    ASSERT_TRUE(a.result.has_value()) << r.name;
    ASSERT_FALSE(a.result->ok()) << r.name;
    EXPECT_EQ(a.result->error().message, r.detail) << r.name;
    const auto visits = browser.visits();
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].answer, answer_bytes(STATUS_BAD_REQUEST, FAILURE_PAGE)) << r.name;
    // The provider has no scripted answer, but a request would still be recorded, so an empty list
    // means that no exchange was tried.
    EXPECT_TRUE(provider.requests().empty()) << r.name;
    // The listener is gone with the attempt.
    EXPECT_FALSE(test::can_connect(browser.port())) << r.name;
  }
}

// Any local process can reach the listener, and the port and state are in the browser's command
// line: a callback that does not carry this attempt's state is refused and changes nothing.
TEST(Login, ACallbackWithoutTheAttemptsStateIsRefusedAndTheAttemptWaitsForItsOwn) {
  struct Row {
    const char* name;
    std::string query;
  };
  // The last row holds the right state first and a wrong one after it, so finding one match is not
  // enough to be accepted. The row with an error shows that the state is checked before the error
  // can end the attempt.
  const Row rows[] = {
      {"wrong state", "code=forged&state=wrong"},
      {"no state", "code=forged"},
      {"empty state", "code=forged&state="},
      {"no query", ""},
      {"an error with a wrong state", "error=access_denied&state=wrong"},
      {"the state, then a wrong one", "code=forged&state={state}&state=wrong"},
  };
  for (const auto& r : rows) {
    test::RawServer provider;
    provider.script({json_answer(TOKENS_JSON)});
    // The visits are made one after another, so the forged callback has been answered before the
    // attempt's own is sent.
    LoopbackBrowser browser(
        {callback_request(r.query), callback_request("code=own&state={state}")});
    Attempt a(provider, browser);
    a.wait();
    ASSERT_TRUE(a.result.has_value()) << r.name;
    EXPECT_TRUE(a.result->ok()) << r.name << ": " << a.result->error().message;
    const auto visits = browser.visits();
    ASSERT_EQ(visits.size(), 2u) << r.name;
    EXPECT_EQ(visits[0].answer, answer_bytes(STATUS_BAD_REQUEST, FAILURE_PAGE)) << r.name;
    EXPECT_EQ(visits[1].answer, answer_bytes(STATUS_OK, SUCCESS_PAGE)) << r.name;
    // One exchange, of the attempt's own code.
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u) << r.name;
    // The ampersands on both sides make this match the whole pair, not a longer code that merely
    // begins with the same letters.
    EXPECT_NE(requests[0].find("&code=own&"), std::string::npos) << r.name;
    EXPECT_FALSE(test::can_connect(browser.port())) << r.name;
  }
}

TEST(Login, ACallbackWithAWrongStateLeavesTheAttemptToItsDeadline) {
  test::RawServer provider;
  LoopbackBrowser browser({callback_request("code=forged&state=wrong")});
  // The first setting is the deadline of the whole attempt, the second the read limit of one
  // connection. The refused callback is answered at once, and the rest of the 1.5 s passes with
  // nothing more to read.
  Attempt a(provider, browser, LoginSettings{1500ms, 5s});
  a.wait();
  ASSERT_TRUE(a.result.has_value());
  ASSERT_FALSE(a.result->ok());
  // The same code as when no redirect came at all: the refused callback leaves no trace in the
  // result.
  EXPECT_EQ(a.result->error().code, platform::Errc::Cancelled) << a.result->error().message;
  const auto visits = browser.visits();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].answer, answer_bytes(STATUS_BAD_REQUEST, FAILURE_PAGE));
  EXPECT_TRUE(provider.requests().empty());
  EXPECT_TRUE(test::can_bind(browser.port())) << "still listening after the deadline";
}

// The page tells the browser only that the redirect was accepted. The 401 from the token endpoint
// reaches the caller as the attempt's error and does not change what the browser was shown.
TEST(Login, AFailingExchangeStillLeavesTheSuccessPage) {
  test::RawServer provider;
  provider.script({"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
  LoopbackBrowser browser({callback_request("code=c&state={state}")});
  Attempt a(provider, browser);
  a.wait();
  ASSERT_TRUE(a.result.has_value());
  ASSERT_FALSE(a.result->ok());
  EXPECT_EQ(a.result->error().message, "invalid: HTTP 401");
  EXPECT_EQ(browser.visits()[0].answer, answer_bytes(STATUS_OK, SUCCESS_PAGE));
}

TEST(Login, ASilentConnectionIsClosedAfterTheReadLimitAndTheAttemptGoesOn) {
  test::RawServer provider;
  provider.script({json_answer(TOKENS_JSON)});
  // The second visit starts only when the first has ended, so this sign-in cannot finish before
  // the listener has closed the silent connection. That is why this test takes about five seconds.
  LoopbackBrowser browser({"", callback_request("code=c&state={state}")});
  // The empty request above stays open: the browser sends nothing and waits.
  Attempt a(provider, browser);
  a.wait();
  ASSERT_TRUE(a.result.has_value());
  EXPECT_TRUE(a.result->ok());
  const auto visits = browser.visits();
  ASSERT_EQ(visits.size(), 2u);
  EXPECT_TRUE(visits[0].closed_by_peer);
  EXPECT_EQ(visits[0].answer, "");
  // Measured from the browser's side, whose clock need not start at the same instant as the
  // listener's, so the bound sits slightly under five seconds.
  EXPECT_GE(visits[0].closed_after, 4900ms);
  std::printf("a silent connection was closed after %lld ms\n",
              static_cast<long long>(visits[0].closed_after.count()));
  EXPECT_EQ(visits[1].answer, answer_bytes(STATUS_OK, SUCCESS_PAGE));
}

// Connections that send nothing each wait for their own read limit, beside the browser's.
TEST(Login, SilentConnectionsDoNotHoldBackTheRedirect) {
  // Waited out one after another, 30 connections at 5 s each would take 150 s, far past the 20 s
  // deadline given below. The sign-in can only succeed in time if they are read side by side.
  constexpr int SILENT = 30;
  test::RawServer provider;
  provider.script({json_answer(TOKENS_JSON)});
  LoopbackBrowser browser({callback_request("code=c&state={state}")}, {.silent_first = SILENT});
  const auto start = Clock::now();
  Attempt a(provider, browser, LoginSettings{20s, 5s});
  a.wait();
  ASSERT_TRUE(a.result.has_value());
  ASSERT_TRUE(a.result->ok()) << a.result->error().message;
  const auto took = a.answered_at - start;
  std::printf(
      "signed in %lld ms after the browser was sent, past %d silent connections\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
      SILENT);
  // Well before the first silent connection's read limit (5 s) could have let the redirect in.
  EXPECT_LT(took, 2500ms);
  const auto visits = browser.visits();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].answer, answer_bytes(STATUS_OK, SUCCESS_PAGE));
  // The end of the attempt closed them with the listener.
  EXPECT_EQ(browser.silent_closed(), SILENT);
  EXPECT_EQ(provider.requests().size(), 1u);
}

TEST(Login, CallbacksOnSeveralConnectionsAtOnceMakeOneExchange) {
  test::RawServer provider;
  provider.script({json_answer(TOKENS_JSON)});
  // All five are valid and identical, so each would be accepted on its own. Only the first one
  // handled may lead to an exchange.
  const std::vector<std::string> callbacks(5, callback_request("code=c&state={state}"));
  LoopbackBrowser browser(callbacks, {.together = true});
  Attempt a(provider, browser);
  a.wait();
  ASSERT_TRUE(a.result.has_value());
  ASSERT_TRUE(a.result->ok()) << a.result->error().message;
  // The context has to keep running here: after the wait nothing else would drive a second
  // exchange, and its absence would prove nothing.
  a.context.run_for(300ms);  // for a second exchange to reach the provider, were there one
  EXPECT_EQ(provider.requests().size(), 1u);
  // One connection has the success page; the listener closed the others unanswered.
  int answered = 0;
  // Which connection wins is not fixed, so the answers are counted and not looked up by index.
  for (const auto& v : browser.visits()) {
    EXPECT_TRUE(v.closed_by_peer);
    if (v.answer.empty()) continue;
    ++answered;
    EXPECT_EQ(v.answer, answer_bytes(STATUS_OK, SUCCESS_PAGE));
  }
  EXPECT_EQ(answered, 1);
}

TEST(Login, TwoAttemptsUseDifferentPortsVerifiersAndStates) {
  test::RawServer provider;
  // Both attempts are answered from this one scripted response; the test relies on it being served
  // again for the second exchange.
  provider.script({json_answer(TOKENS_JSON)});
  LoopbackBrowser first({callback_request("code=c&state={state}")});
  LoopbackBrowser second({callback_request("code=c&state={state}")});
  {
    // The scope ends the first attempt, and with it its listener, before the second one starts.
    Attempt a(provider, first);
    a.wait();
    ASSERT_TRUE(a.result && a.result->ok());
  }
  {
    Attempt b(provider, second);
    b.wait();
    ASSERT_TRUE(b.result && b.result->ok());
  }
  EXPECT_NE(first.port(), second.port());
  EXPECT_NE(first.state(), second.state());
  EXPECT_NE(first.challenge(), second.challenge());
  EXPECT_EQ(first.state().size(), 22u);
  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Cuts from the last pair to the end of the request, so only the verifiers are compared. If the
  // pair were absent, substr would throw and fail the test.
  auto verifier = [](const std::string& r) { return r.substr(r.find("code_verifier=")); };
  EXPECT_NE(verifier(requests[0]), verifier(requests[1]));
}

TEST(Login, AnAbandonedAttemptClosesItsListenerAndConnectionAtOnce) {
  test::RawServer provider;
  LoopbackBrowser browser({""});  // connects and waits for an answer that never comes
  // Both limits are far longer than the test, so neither the deadline nor the read limit can be
  // what closes the listener or the connection; only the cancel can.
  Attempt a(provider, browser, LoginSettings{300s, 30s});
  // Readable right after construction because login() opens the browser before it returns. The
  // assertion guards against a URL without a port, which would make the checks below meaningless.
  const int port = browser.port();
  ASSERT_NE(port, 0);
  // Listening on 127.0.0.1 only: another loopback address of the machine finds nothing.
  EXPECT_FALSE(test::can_connect(port, "127.0.0.2"));
  EXPECT_FALSE(test::can_bind(port));
  // Let the browser's connection be accepted, then abandon the attempt.
  a.context.run_for(300ms);
  a.attempt.cancel();
  // The context does not run between the cancel and these two checks, so cancel() must itself have
  // closed the listener; closing it in a later turn of the loop would fail here.
  EXPECT_FALSE(test::can_connect(port)) << "still listening";
  EXPECT_TRUE(test::can_bind(port)) << "the port is still taken";
  const auto visits = browser.visits();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_TRUE(visits[0].closed_by_peer);
  EXPECT_EQ(visits[0].answer, "");
  EXPECT_LT(visits[0].closed_after, 30s) << "the connection stayed open until the read limit";
  // Runs the loop once more, so that a callback still queued from the cancelled attempt would be
  // delivered and noticed.
  a.context.run_for(100ms);
  EXPECT_FALSE(a.result.has_value()) << "an abandoned attempt answered";
  EXPECT_TRUE(provider.requests().empty());
}

TEST(Login, NoRedirectBeforeTheDeadlineIsCancelled) {
  test::RawServer provider;
  // With no requests the browser is opened and its thread ends without connecting, so only the 300
  // ms deadline can finish the attempt.
  LoopbackBrowser browser({});
  Attempt a(provider, browser, LoginSettings{300ms, 5s});
  a.wait();
  ASSERT_TRUE(a.result.has_value());
  ASSERT_FALSE(a.result->ok());
  EXPECT_EQ(a.result->error().code, platform::Errc::Cancelled);
  EXPECT_EQ(a.result->error().message, "cancelled");
  EXPECT_EQ(browser.opens(), 1);
  EXPECT_TRUE(test::can_bind(browser.port()));
}

TEST(Login, AnIssuerThatIsNoUrlFailsWithoutOpeningTheBrowser) {
  test::OwnContext context;
  std::optional<TokenResult> result;
  int opens = 0;
  // Built by hand because Attempt takes its issuer from a running server. The failure arrives
  // through the same callback as other outcomes, and the counter shows that the issuer was refused
  // before a URL was handed to the browser.
  const SignIn sign_in({"no url", "zelcloud-desktop", "ZelCloudDesktop/0.3.0"},
                       [&](const std::string&) { ++opens; });
  auto attempt = sign_in.login([&](TokenResult r) { result = std::move(r); });
  context.run_until([&] { return result.has_value(); }, 5s);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error().message, "invalid: issuer url");
  EXPECT_EQ(opens, 0);
}

}  // namespace
}  // namespace zel::oidc
