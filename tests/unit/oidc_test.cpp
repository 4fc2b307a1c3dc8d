// The sign-in's pure rules: random values and PKCE, the authorization URL, the redirect's request
// line and its answer bytes, and the token endpoint's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "oidc/callback.hpp"
#include "oidc/pkce.hpp"
#include "oidc/token_resp.hpp"

namespace zel::oidc {
namespace {

using namespace std::chrono_literals;

// A "random" source that hands out the given bytes, for values known in advance.
RandomFill fixed_bytes(std::vector<unsigned char> bytes) {
  // The bytes are captured by value, so the filler stays usable after the argument is gone, and
  // each call hands out the same bytes again.
  return [bytes](unsigned char* buffer, std::size_t size) {
    // Refusing any other size makes the tests strict about how many bytes are requested: code that
    // asks for more or fewer gets a failure instead of a partly filled buffer.
    if (size != bytes.size()) return false;
    std::memcpy(buffer, bytes.data(), size);
    return true;
  };
}

TEST(RandB64, LengthAlphabetAndFreshness) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Base64 without padding needs 4n/3 characters, rounded up: 16 bytes give 21.3, so 22, and 32
  // bytes give 42.7, so 43. Zero bytes are a valid request with an empty text as the answer, not a
  // failure.
  for (auto [n, chars] :
       {std::pair{16u, 22u}, {32u, 43u}, {1u, 2u}, {2u, 3u}, {3u, 4u}, {0u, 0u}}) {
    const auto text = rand_b64(n);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), chars) << n << " bytes";
    EXPECT_EQ(text->find_first_not_of(alphabet), std::string::npos) << *text;
  }
  // Two honest draws of 16 bytes agree with a chance of 1 in 2^128, so equality here means that
  // the source repeats itself.
  EXPECT_NE(rand_b64(16), rand_b64(16));
  // Chosen to reach the two characters in which the URL alphabet differs from plain base64. The 24
  // bits split into 62, 63, 62, 63, which are "-", "_", "-", "_".
  EXPECT_EQ(rand_b64(3, fixed_bytes({0xfb, 0xff, 0xbf})), "-_-_");
  // Sixteen bits split into 63, 63 and a last group of four ones filled up with two zeros, which
  // is 60, the character "8". No padding sign follows.
  EXPECT_EQ(rand_b64(2, fixed_bytes({0xff, 0xff})), "__8");
  // When the random source fails there must be no value at all, because a text made from an
  // unfilled buffer could be predictable.
  EXPECT_EQ(rand_b64(4, [](unsigned char*, std::size_t) { return false; }), std::nullopt);
}

TEST(Pkce, TheKnownPairOfRfc7636) {
  // The worked example of RFC 7636, appendix B: these 32 bytes give this verifier, whose
  // S256 challenge is this.
  const auto pair = pkce(
      fixed_bytes({116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                   22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121}));
  // Since the fixed source refuses other sizes, having a value already proves that exactly 32
  // bytes were requested.
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(pair->challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const auto fresh = pkce();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->verifier.size(), 43u);
  // The challenge is the hash of the verifier's text, not of the 32 raw bytes behind it. The
  // server repeats this calculation on the text it is later sent.
  EXPECT_EQ(fresh->challenge, s256(fresh->verifier));
  EXPECT_NE(fresh->verifier, pkce()->verifier);
}

TEST(AuthUrl, TheExactQuery) {
  const auto url =
      auth_url("https://auth.example/realms/zelcloud", "zelcloud-desktop", redirect_uri(43117),
               "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "st-_A9");
  // The whole string is compared, so the order of the parameters is fixed as well. In the redirect
  // address ":" becomes %3A and "/" becomes %2F, and the space between the two scopes becomes a
  // plus. The characters "-" and "_" pass unchanged, so challenge and state appear as given.
  EXPECT_EQ(url,
            "https://auth.example/realms/zelcloud/protocol/openid-connect/auth?"
            "client_id=zelcloud-desktop&response_type=code&"
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A43117%2Fcallback&scope=openid+offline_access&"
            "code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&"
            "code_challenge_method=S256&state=st-_A9");
  // Reserved characters in a client id are encoded as a form encodes them.
  EXPECT_NE(auth_url("https://a.example/r", "a b&c", "r", "c", "s")->find("client_id=a+b%26c&"),
            std::string::npos);
  // An issuer that does not parse as a URL gives no authorization URL instead of a malformed one.
  EXPECT_EQ(auth_url("not a url", "c", "r", "c", "s"), std::nullopt);
}

TEST(RequestLine, UpToTheFirstLineFeed) {
  struct Row {
    std::string bytes, want;
  };
  // A carriage return is removed only when a line feed follows it, so the input without a line
  // feed keeps its own. Bytes that are not valid UTF-8 become replacement characters: 0xff alone
  // is one, and 0xc3, which lacks its second byte, is another.
  const Row rows[] = {
      {"GET /callback?code=a HTTP/1.1\r\nHost: x\r\n\r\n", "GET /callback?code=a HTTP/1.1"},
      {"GET / HTTP/1.1\nHost: x", "GET / HTTP/1.1"},
      {"GET /x\r\r\n", "GET /x\r"},  // one carriage return only
      {"no line feed\r", "no line feed\r"},
      {"", ""},
      {"\n", ""},
      {"GET /\xff\xc3 x\r\n", "GET /\xEF\xBF\xBD\xEF\xBF\xBD x"},
      {"\xe2\x82\n", "\xEF\xBF\xBD"},  // a cut sequence is one replacement
  };
  for (const auto& r : rows) EXPECT_EQ(request_line(r.bytes), r.want) << r.bytes;
}

// The checks run in a fixed order: method and path, then state, then error, then code. With
// "error=access_denied&state=x" the outcome is a wrong state, so a request that does not know the
// state cannot supply a failure reason. An error outranks a code given beside it, and an empty
// error still counts as one.
TEST(ParseCallback, EveryCase) {
  const std::string S = "expected-state";
  struct Row {
    const char* name;
    std::string line;
    CallbackOutcome want;
  };
  // The path is resolved like a URL's but not percent-decoded: "/x/../callback" matches, while
  // "/%63allback" does not, and "/callback/." resolves to a path with a trailing slash, which does
  // not match either. Query values are decoded before use, so "expected%2Dstate" equals the
  // expected state. For a repeated key the last value counts, so "code=a&code=" ends up as an
  // empty code and fails.
  const Row rows[] = {
      {"code and state", "GET /callback?code=abc&state=" + S + " HTTP/1.1", CallbackCode{"abc"}},
      {"state first, other pairs ignored",
       "GET /callback?state=" + S + "&session_state=x&iss=y&code=c1 HTTP/1.1", CallbackCode{"c1"}},
      {"no protocol version", "GET /callback?code=abc&state=" + S, CallbackCode{"abc"}},
      {"runs of white space", "GET \t /callback?code=abc&state=" + S + "   HTTP/1.1",
       CallbackCode{"abc"}},
      {"%2B is a plus", "GET /callback?code=a%2Bb&state=" + S + " HTTP/1.1", CallbackCode{"a+b"}},
      {"a literal plus is a space", "GET /callback?code=a+b&state=" + S + " HTTP/1.1",
       CallbackCode{"a b"}},
      {"percent-encoded state", "GET /callback?code=c&state=expected%2Dstate HTTP/1.1",
       CallbackCode{"c"}},
      {"a fragment is not the query", "GET /callback?code=c&state=" + S + "#x HTTP/1.1",
       CallbackCode{"c"}},
      {"favicon", "GET /favicon.ico HTTP/1.1", NotCallback{}},
      {"POST", "POST /callback?code=abc&state=" + S + " HTTP/1.1", NotCallback{}},
      {"lower-case get", "get /callback?code=abc&state=" + S + " HTTP/1.1", NotCallback{}},
      {"empty line", "", NotCallback{}},
      {"method only", "GET", NotCallback{}},
      {"trailing slash", "GET /callback/?code=abc&state=" + S + " HTTP/1.1", NotCallback{}},
      {"longer path", "GET /callbacks?code=abc&state=" + S + " HTTP/1.1", NotCallback{}},
      {"encoded path", "GET /%63allback?code=abc&state=" + S + " HTTP/1.1", NotCallback{}},
      {"root", "GET / HTTP/1.1", NotCallback{}},
      {"dot segments resolve as a URL's do", "GET /x/../callback?code=c&state=" + S,
       CallbackCode{"c"}},
      {"a backslash is a slash", "GET \\callback?code=c&state=" + S, CallbackCode{"c"}},
      {"a dot segment at the end", "GET /callback/.?code=c&state=" + S, NotCallback{}},
      {"raw UTF-8 and odd characters in the query", "GET /callback?code=\xed\x95\x9c|{`&state=" + S,
       CallbackCode{"\xed\x95\x9c|{`"}},
      {"state repeated, the last wins",
       "GET /callback?code=abc&state=wrong&state=" + S + " HTTP/1.1", CallbackCode{"abc"}},
      {"correct state then a wrong one", "GET /callback?code=abc&state=" + S + "&state=x HTTP/1.1",
       WrongState{}},
      {"no state", "GET /callback?code=abc HTTP/1.1", WrongState{}},
      {"empty state", "GET /callback?code=abc&state= HTTP/1.1", WrongState{}},
      {"no query", "GET /callback HTTP/1.1", WrongState{}},
      {"error with code", "GET /callback?error=access_denied&code=abc&state=" + S + " HTTP/1.1",
       CallbackFailed{"access_denied"}},
      {"empty error", "GET /callback?code=abc&error=&state=" + S + " HTTP/1.1", CallbackFailed{""}},
      {"error's description is not the reason",
       "GET /callback?error=login_required&error_description=x&state=" + S,
       CallbackFailed{"login_required"}},
      {"error with a wrong state", "GET /callback?error=access_denied&state=x HTTP/1.1",
       WrongState{}},
      {"empty code", "GET /callback?code=&state=" + S + " HTTP/1.1", CallbackFailed{"코드 없음"}},
      {"no code", "GET /callback?state=" + S + " HTTP/1.1", CallbackFailed{"코드 없음"}},
      {"code repeated, the last wins", "GET /callback?code=a&code=&state=" + S,
       CallbackFailed{"코드 없음"}},
      {"invalid UTF-8 in the code", "GET /callback?code=%FF&state=" + S,
       CallbackCode{"\xEF\xBF\xBD"}},
  };
  // Both the kind of outcome and the text it carries must agree.
  for (const auto& r : rows) EXPECT_EQ(parse_callback(r.line, S), r.want) << r.name;
}

TEST(Answer, TheThreeAnswersByteForByte) {
  // The sizes are in bytes and appear again as the Content-Length values below, so an edit to
  // either page has to change both numbers.
  EXPECT_EQ(SUCCESS_PAGE.size(), 368u);
  EXPECT_EQ(FAILURE_PAGE.size(), 312u);
  EXPECT_TRUE(
      SUCCESS_PAGE.starts_with("<!doctype html><meta charset=utf-8><title>ZelCloud</title>"));
  EXPECT_TRUE(
      SUCCESS_PAGE.ends_with("<p>You can close this tab and return to the app.</p></body>"));
  EXPECT_TRUE(FAILURE_PAGE.ends_with(
      "<h2>Sign-in failed</h2><p>Please try again from the app.</p></body>"));
  // The end of the header block is the same for the three answers. The last empty line separates
  // it from the body and must be there even when no body follows.
  const std::string head_end = "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  // An empty body is still announced with a length of 0, so the client knows at once that nothing
  // more is coming.
  EXPECT_EQ(answer_bytes(STATUS_NOT_FOUND, ""),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 0\r\n" +
                head_end);
  EXPECT_EQ(answer_bytes(STATUS_OK, SUCCESS_PAGE),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 368\r\n" +
                head_end + std::string(SUCCESS_PAGE));
  EXPECT_EQ(answer_bytes(STATUS_BAD_REQUEST, FAILURE_PAGE),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 312\r\n" +
                head_end + std::string(FAILURE_PAGE));
}

// Strictness covers the fields that are read; others may hold anything, as the numeric id_token
// shows.
TEST(DecodeTokenResp, StrictAboutWhatItReads) {
  struct Row {
    const char* name;
    const char* body;
    bool ok;
    // Rows for a rejected body leave these defaults in place, since nothing is compared once the
    // body is refused.
    std::optional<std::string> refresh = std::nullopt;
    std::uint64_t expires_in = 0;
  };
  // The lifetime has to be written as a non-negative integer: 300.0 and 3e2 are refused although
  // they equal 300. The largest 64-bit value is accepted, and one more is refused instead of
  // wrapping round to 0. A null refresh token means the same as a missing one, but a number in its
  // place spoils the whole answer.
  const Row rows[] = {
      {"all three", R"({"access_token":"a","expires_in":300,"refresh_token":"r"})", true, "r", 300},
      {"others ignored", R"({"token_type":"Bearer","id_token":5,"access_token":"a","expires_in":0,
        "scope":["x"]})",
       true, std::nullopt, 0},
      {"refresh null", R"({"access_token":"a","expires_in":1,"refresh_token":null})", true,
       std::nullopt, 1},
      {"largest lifetime", R"({"access_token":"a","expires_in":18446744073709551615})", true,
       std::nullopt, std::numeric_limits<std::uint64_t>::max()},
      {"no access token", R"({"expires_in":300,"refresh_token":"r"})", false},
      {"no lifetime", R"({"access_token":"a","refresh_token":"r"})", false},
      {"negative lifetime", R"({"access_token":"a","expires_in":-1})", false},
      {"fractional lifetime", R"({"access_token":"a","expires_in":300.5})", false},
      {"lifetime with a fraction of zero", R"({"access_token":"a","expires_in":300.0})", false},
      {"exponent lifetime", R"({"access_token":"a","expires_in":3e2})", false},
      {"lifetime beyond 64 bits", R"({"access_token":"a","expires_in":18446744073709551616})",
       false},
      {"lifetime as text", R"({"access_token":"a","expires_in":"300"})", false},
      {"access token a number", R"({"access_token":1,"expires_in":300})", false},
      {"refresh token a number", R"({"access_token":"a","expires_in":300,"refresh_token":1})",
       false},
      {"an array", R"([{"access_token":"a","expires_in":300}])", false},
      {"not JSON", "<html>ok</html>", false},
      {"cut short", R"({"access_token":"a","expires_in":300)", false},
      {"empty", "", false},
      {"invalid UTF-8", "{\"access_token\":\"\xff\",\"expires_in\":300}", false},
  };
  for (const auto& r : rows) {
    const auto resp = decode_token_resp(r.body);
    // ASSERT stops the test on a mismatch, so the lines after the next one read a value that is
    // really there.
    ASSERT_EQ(resp.has_value(), r.ok) << r.name;
    if (!resp) continue;
    EXPECT_EQ(resp->access_token, "a") << r.name;
    EXPECT_EQ(resp->expires_in, r.expires_in) << r.name;
    EXPECT_EQ(resp->refresh_token, r.refresh) << r.name;
  }
}

TEST(StatusError, WhatEachStatusMeans) {
  struct Row {
    int status;
    std::optional<std::string> detail;
  };
  // The 2xx range is no error, and 4xx is a refusal except for 408 and 429. Whatever remains
  // counts as a network problem, including redirects and a status of 0.
  const Row rows[] = {
      {200, std::nullopt},
      {204, std::nullopt},
      {299, std::nullopt},
      {400, "invalid: HTTP 400"},
      {401, "invalid: HTTP 401"},
      {403, "invalid: HTTP 403"},
      {499, "invalid: HTTP 499"},
      // "Not now" from the provider or a rate limiter in front of it: transient, so that a
      // refresh never signs the user out for it.
      {408, "network: HTTP 408"},
      {429, "network: HTTP 429"},
      {500, "network: HTTP 500"},
      {503, "network: HTTP 503"},
      {302, "network: HTTP 302"},  // redirects are not followed
      {100, "network: HTTP 100"},
      {0, "network: HTTP 0"},
  };
  for (const auto& r : rows) {
    const auto error = status_error(r.status);
    EXPECT_EQ(error ? std::optional(error->message) : std::nullopt, r.detail) << r.status;
    // Only a refusal is final: everything else is worth another try later.
    if (error) {
      EXPECT_EQ(is_refusal(*error), r.detail->starts_with("invalid: ")) << r.status;
    }
  }
  EXPECT_EQ(cancelled().message, "cancelled");
  // Cancelling must not look like a refusal: it says nothing about whether the provider still
  // accepts the tokens.
  EXPECT_FALSE(is_refusal(cancelled()));
}

TEST(TokensFrom, LifetimeRefreshFallbackAndFailures) {
  // One reading of the clock serves the whole test and is passed in, so the lifetimes can be
  // compared exactly, without a tolerance.
  const auto now = Clock::now();
  const std::optional<std::string> none;
  struct Row {
    const char* name;
    const char* body;
    std::optional<std::string> previous;
    std::chrono::seconds lifetime;
    const char* refresh;
  };
  // The lifetime is held between 30 and 86400 seconds: 10 becomes 30 and 86401 becomes 86400. The
  // upper bound also keeps the largest 64-bit lifetime from overflowing when it is added to the
  // time. The previous refresh token is a fallback for answers that bring none, and a new one
  // replaces it.
  const Row rows[] = {
      {"lifetime as given", R"({"access_token":"a","expires_in":3600,"refresh_token":"r2"})", none,
       3600s, "r2"},
      {"short lifetime raised to 30 s",
       R"({"access_token":"a","expires_in":10,"refresh_token":"r"})", none, 30s, "r"},
      {"zero lifetime", R"({"access_token":"a","expires_in":0,"refresh_token":"r"})", none, 30s,
       "r"},
      {"the largest lifetime capped at a day",
       R"({"access_token":"a","expires_in":18446744073709551615,"refresh_token":"r"})", none,
       86400s, "r"},
      {"just over a day", R"({"access_token":"a","expires_in":86401,"refresh_token":"r"})", none,
       86400s, "r"},
      {"no refresh token: the previous one", R"({"access_token":"a","expires_in":60})", "previous",
       60s, "previous"},
      {"null refresh token: the previous one",
       R"({"access_token":"a","expires_in":60,"refresh_token":null})", "previous", 60s, "previous"},
      {"a new refresh token wins", R"({"access_token":"a","expires_in":60,"refresh_token":"new"})",
       "previous", 60s, "new"},
  };
  for (const auto& r : rows) {
    const auto result = tokens_from(200, r.body, r.previous, now);
    // The message is read only when the check fails, which is when the result holds an error.
    ASSERT_TRUE(result.ok()) << r.name << ": " << result.error().message;
    EXPECT_EQ(result.value().access_token, "a") << r.name;
    EXPECT_EQ(result.value().refresh_token, r.refresh) << r.name;
    // The difference undoes the addition of the same starting time, which leaves the lifetime
    // after both bounds were applied.
    EXPECT_EQ(result.value().expires_at - now, r.lifetime) << r.name;
  }

  struct Failure {
    const char* name;
    int status;
    const char* body;
    std::optional<std::string> previous;
    const char* detail;
  };
  // The status is judged before the body: with 400 even a well-formed answer is reported as
  // "invalid: HTTP 400". A 200 whose body cannot be decoded counts as a network problem, since it
  // does not show that the provider refused. A good answer without a refresh token, and with no
  // previous one to fall back on, is invalid.
  const Failure failures[] = {
      {"no refresh token at all", 200, R"({"access_token":"a","expires_in":60})", none,
       "invalid: refresh token 없음"},
      {"not JSON", 200, "oops", "p", "network: 응답 형식"},
      {"no lifetime", 200, R"({"access_token":"a","refresh_token":"r"})", "p",
       "network: 응답 형식"},
      {"refused, body not looked at", 400, R"({"access_token":"a","expires_in":60})", "p",
       "invalid: HTTP 400"},
      {"server error", 500, "", "p", "network: HTTP 500"},
      {"rate limited", 429, "", "p", "network: HTTP 429"},
  };
  for (const auto& f : failures) {
    const auto result = tokens_from(f.status, f.body, f.previous, now);
    // Must stop here on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(result.ok()) << f.name;
    EXPECT_EQ(result.error().message, f.detail) << f.name;
  }
}

}  // namespace
}  // namespace zel::oidc
