// The HTTP client against servers on loopback: the exact request on the wire, the time limit,
// cancellation, no server, and the extra trust of test builds over real TLS.
#include "platform/http.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "loop.hpp"
#include "platform/handles.hpp"
#include "platform/tls.hpp"
#include "raw_server.hpp"
#include "server_thread.hpp"
#include "test_certificate.hpp"

namespace zel {
namespace {

using namespace std::chrono_literals;
using platform::Errc;
using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::Result;

// Sends one request and runs the context until it answers (or 10 s pass).
std::optional<Result<HttpResponse>> send(test::OwnContext& context, HttpClient& client,
                                         HttpRequest request) {
  // The callback writes into this local, so it is declared before `op`: locals are destroyed in
  // reverse order, and the operation's handle goes before the slot it refers to. The outer
  // optional stays empty when nothing arrived in time, the inner Result holds a response or an
  // error, so callers check both levels.
  std::optional<Result<HttpResponse>> answer;
  auto op = client.send(std::move(request), [&](Result<HttpResponse> r) { answer = std::move(r); });
  context.run_until([&] { return answer.has_value(); }, 10s);
  return answer;
}

// The head's lines after the request line, in order.
std::vector<std::string> header_lines(const std::string& request) {
  std::vector<std::string> lines;
  // Starts just past the request line's CRLF, so the request must contain one: npos + 2 would wrap
  // round to 1.
  size_t at = request.find("\r\n") + 2;
  // Stops at the blank line that ends the head, where the next CRLF sits at `at` itself, so body
  // text is not taken for headers. For "GET / HTTP/1.1\r\nHost: a\r\n\r\n", `at` starts at 16,
  // "Host: a" ends at 23, and the next search finds 25 == `at` and ends the loop.
  for (size_t end; (end = request.find("\r\n", at)) != std::string::npos && end != at;
       at = end + 2) {
    lines.push_back(request.substr(at, end - at));
  }
  return lines;
}

// The request's headers are exactly `given`, in their order, and what HTTP/1.1 itself needs
// (`transport`, wherever libsoup writes them): nothing else.
void expect_headers(const std::string& request, const std::vector<std::string>& given,
                    std::vector<std::string> transport) {
  // Both lists keep the order on the wire. A given header sent twice lands in `ours` twice and
  // fails the comparison, and a changed value lands in `others`.
  std::vector<std::string> ours, others;
  for (const auto& line : header_lines(request)) {
    (std::find(given.begin(), given.end(), line) != given.end() ? ours : others).push_back(line);
  }
  EXPECT_EQ(ours, given);
  // The order matters for the caller's own headers but not for the transport's, so both sides are
  // sorted here. Duplicates survive sorting, so a repeated or extra line still shows.
  std::sort(others.begin(), others.end());
  std::sort(transport.begin(), transport.end());
  EXPECT_EQ(others, transport);
}

TEST(Http, GetSendsTheGivenHeadersInOrderAndNothingElseOfItsOwn) {
  test::OwnContext context;
  test::RawServer server;
  HttpClient client;
  HttpRequest request;
  request.url = server.url("/api/v1/usage/summary?x=1");
  request.headers = {{"Authorization", "Bearer zeld_fixture"}, {"X-Second", "2"}};
  auto answer = send(context, client, request);
  ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error().message : "no answer");
  EXPECT_EQ(answer->value().status, 200);
  EXPECT_EQ(answer->value().body, "ok");

  // One request on the wire also rules out a silent retry or a second connection attempt that got
  // as far as sending.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
            "GET /api/v1/usage/summary?x=1 HTTP/1.1");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());
  expect_headers(requests[0], {"Authorization: Bearer zeld_fixture", "X-Second: 2"},
                 {host, "Connection: Keep-Alive"});
}

TEST(Http, PostSendsTheFormPairsInTheirOrder) {
  test::OwnContext context;
  test::RawServer server;
  HttpClient client;
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/token");
  request.headers = {{"User-Agent", "ZelCloudDesktop/0.3.0"}};
  // The `code` value holds a space, '&' and '=', which have a meaning of their own in a form: sent
  // raw, "a b&c=d" would be read as two fields, `code` and `c`.
  request.form = platform::Pairs{{"grant_type", "authorization_code"},
                                 {"code", "a b&c=d"},
                                 {"redirect_uri", "http://127.0.0.1:5/cb"},
                                 {"client_id", "zelcloud-desktop"}};
  auto answer = send(context, client, request);
  ASSERT_TRUE(answer && answer->ok());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& wire = requests[0];
  EXPECT_EQ(wire.substr(0, wire.find("\r\n")), "POST /token HTTP/1.1");
  const std::string body =
      "grant_type=authorization_code&code=a+b%26c%3Dd&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb"
      "&client_id=zelcloud-desktop";
  // The body is what follows the blank line, whose two CRLFs take 4 bytes. Comparing to the end of
  // the text also catches trailing bytes.
  EXPECT_EQ(wire.substr(wire.find("\r\n\r\n") + 4), body);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());
  expect_headers(wire, {"User-Agent: ZelCloudDesktop/0.3.0"},
                 {host, "Connection: Keep-Alive", "Content-Type: application/x-www-form-urlencoded",
                  "Content-Length: " + std::to_string(body.size())});
}

TEST(Http, FormEncodingAsBrowsersWriteIt) {
  struct Row {
    platform::Pairs pairs;
    const char* want;
  };
  // The rows pin the details in which encoders differ: a space becomes '+' while a real '+'
  // becomes %2B, "*-._" stay as they are but '~' is escaped, text is escaped byte by byte as UTF-8
  // (ñ gives C3 B1), and a line break keeps both its CR and its LF. Pairs keep the order given,
  // "b" before "a", and an empty value keeps its '='.
  const Row rows[] = {
      {{}, ""},
      {{{"a", ""}}, "a="},
      {{{"b", "2"}, {"a", "1"}}, "b=2&a=1"},
      {{{"k", "*-._~!'()"}}, "k=*-._%7E%21%27%28%29"},
      {{{"sp ace", "x y+z"}}, "sp+ace=x+y%2Bz"},
      {{{"ñ", "☃"}}, "%C3%B1=%E2%98%83"},
      {{{"nl", "a\r\nb"}}, "nl=a%0D%0Ab"},
  };
  for (const auto& r : rows) EXPECT_EQ(platform::form_urlencode(r.pairs), r.want) << r.want;
}

TEST(Http, TheTimeLimitEndsASlowAnswerAndTheClientGoesOn) {
  test::OwnContext context;
  test::RawServer server;
  // The server's delay is ten times the client's limit, so an answer that arrives in under a
  // second can come from the limit alone.
  server.script({.delay = 3s});
  HttpClient client{{.time_limit = 300ms}};
  HttpRequest request;
  request.url = server.url("/slow");
  const auto start = std::chrono::steady_clock::now();
  auto answer = send(context, client, request);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->code(), Errc::TimedOut);
  // The lower bound leaves 10 ms for timer rounding. It catches a request that fails at once for
  // another reason.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 1s);

  server.script({});
  auto next = send(context, client, request);
  ASSERT_TRUE(next && next->ok()) << "the client works after a request was cut short";
}

TEST(Http, ACancelledRequestNeverAnswersAndLetsGoOfTheConnection) {
  test::OwnContext context;
  test::RawServer server;
  server.script({.never_answer = true});
  HttpClient client;
  HttpRequest request;
  request.url = server.url("/held");
  bool answered = false;
  // `answered` is shared by both halves of the test and must stay false throughout, so a late
  // callback from the first request would also fail the second half.
  auto op = client.send(request, [&](Result<HttpResponse>) { answered = true; });
  // Cancelling waits until the server has the whole request in hand. Otherwise the test could pass
  // on a request that had not been sent yet.
  ASSERT_TRUE(context.run_until([&] { return server.requests().size() == 1; }, 5s));
  EXPECT_TRUE(op.pending());
  op.cancel();
  EXPECT_FALSE(op.pending());
  EXPECT_TRUE(context.run_until([&] { return server.abandoned() == 1; }, 5s));
  // Gives a callback that was already queued time to run, since a check right after the cancel
  // would miss it.
  context.run_for(100ms);
  EXPECT_FALSE(answered);

  // Dropping the client has the same effect on its requests.
  std::optional<HttpClient> doomed{std::in_place};
  // The handle is kept in `dropped` beyond the reset below, so it is the client's end, not the
  // handle's, that stops this request.
  auto dropped = doomed->send(request, [&](Result<HttpResponse>) { answered = true; });
  ASSERT_TRUE(context.run_until([&] { return server.requests().size() == 2; }, 5s));
  doomed.reset();
  EXPECT_TRUE(context.run_until([&] { return server.abandoned() == 2; }, 5s));
  context.run_for(100ms);
  EXPECT_FALSE(answered);
}

TEST(Http, NoServerIsUnavailableAndAnAddressThatDoesNotParseIsInvalid) {
  test::OwnContext context;
  int port = 0;
  {
    test::RawServer gone;  // a port that was just free and is closed again
    port = gone.port();
  }
  HttpClient client;
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto answer = send(context, client, request);
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->code(), Errc::Unavailable);

  request.url = "not a url";
  // An address that does not parse is reported through the callback like other failures, so `send`
  // needs no special case for it.
  answer = send(context, client, request);
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->code(), Errc::Invalid);
}

TEST(Http, ABodyIsReadUpToItsLimitAndNoFurther) {
  test::OwnContext context;
  test::RawServer server;
  HttpClient client;
  HttpRequest request;
  request.url = server.url("/summary");

  // A body that never ends: the request fails once the limit has arrived, and lets go.
  server.script({.answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n",
                 .endless_chunks = 64 * 1024});
  const auto start = std::chrono::steady_clock::now();
  // A chunked answer states no length in advance, so the client has to count the bytes as they
  // arrive and cannot refuse on the head alone.
  auto endless = send(context, client, request);
  ASSERT_TRUE(endless.has_value());
  ASSERT_FALSE(endless->ok());
  EXPECT_EQ(endless->code(), Errc::TooLarge);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The server's own count shows that the reading stopped; the error code by itself would not.
  EXPECT_LT(server.endless_sent(), 64u * 1024 * 1024) << "the client kept reading";

  // Exactly at the limit is read; one byte more is refused.
  for (const std::size_t size : {platform::MAX_BODY_BYTES, platform::MAX_BODY_BYTES + 1}) {
    // Here the length is stated in the head and the body really has that many bytes, so the two
    // rows differ by a single byte and nothing else.
    server.script({.answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                             "\r\nConnection: close\r\n\r\n" + std::string(size, 'x')});
    auto answer = send(context, client, request);
    ASSERT_TRUE(answer.has_value());
    // One check serves both rows: success is expected for the limit itself and failure for the
    // limit plus one.
    EXPECT_EQ(answer->ok(), size == platform::MAX_BODY_BYTES) << size;
    if (answer->ok()) {
      EXPECT_EQ(answer->value().body.size(), size);
    }
  }
}

TEST(Http, RedirectsAreAnswersNotFollowed) {
  test::OwnContext context;
  // The redirect's target is a live server that records what it gets, so a client that followed
  // would leave a request there, with the bearer token at risk of going along.
  test::RawServer elsewhere, server;
  server.script({.answer = "HTTP/1.1 302 Found\r\nLocation: " + elsewhere.url("/taken") +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
  HttpClient client;
  HttpRequest request;
  request.url = server.url("/summary");
  request.headers = {{"Authorization", "Bearer zeld_fixture"}};
  auto answer = send(context, client, request);
  // `ok()` means that an answer came, whatever its status: a 302 is a response here, not an error.
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->value().status, 302);
  context.run_for(100ms);
  EXPECT_TRUE(elsewhere.requests().empty()) << "the redirect was followed";
}

// The certificate is trusted from the listed host only. The refusal comes first: TLS session state
// is shared inside a process once a host has been trusted.
TEST(ExtraTrust, TheCertificateIsTrustedFromItsHostsOnly) {
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char dir_template[] = "/tmp/zel-http-test.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  {
    std::string cert_file;
    auto certificate = test::make_certificate(dir, cert_file);
    ASSERT_TRUE(certificate) << "openssl could not make a certificate";
    test::ServerThread server(
        [](SoupServer* s) {
          // A null path makes this the handler for whatever path is asked for. The static "tls"
          // body is neither copied nor freed by libsoup, and 3 is its length.
          soup_server_add_handler(
              s, nullptr,
              [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
                soup_server_message_set_status(msg, 200, nullptr);
                soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "tls", 3);
              },
              nullptr, nullptr);
        },
        certificate.get());
    ASSERT_NE(server.port(), 0);
    // The list names the address but not "localhost". Both requests below go to the same server
    // and certificate, so the host in the URL is what tells them apart.
    platform::set_extra_trust({cert_file, {"127.0.0.1"}});

    test::OwnContext context;
    HttpClient client{{.time_limit = 10s}};
    HttpRequest request;
    request.url = "https://localhost:" + std::to_string(server.port()) + "/";
    auto refused = send(context, client, request);
    ASSERT_TRUE(refused.has_value());
    // Whatever error comes back is accepted: what counts is that no response gets through.
    EXPECT_FALSE(refused->ok()) << "a host the certificate is not trusted for";

    request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    auto trusted = send(context, client, request);
    ASSERT_TRUE(trusted && trusted->ok()) << (trusted ? trusted->error().message : "no answer");
    EXPECT_EQ(trusted->value().body, "tls");
    // The setting outlives the client, so it is cleared for the tests that run later in this
    // process.
    platform::set_extra_trust({});
  }
  // Runs after the inner block has ended, when the server and the certificate object are gone.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zel
