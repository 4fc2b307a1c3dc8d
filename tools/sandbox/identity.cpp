/*
 * Plays an OpenID Connect provider for a desktop client, with PKCE, rotating refresh tokens,
 * logout and scripted token failures. wants tells which requests belong here and handle routes
 * them. authorize turns a valid request into a single-use code, at once or after a click on a
 * waiting page; token_answer trades the code or a refresh token for an access token tied to a
 * session, and check_access later judges that token by the same session. Slow and endless token
 * answers stay in lists in state_, each with a message reference, until a timer, a disconnect or a
 * reset ends them.
 */
#include "identity.hpp"

#include <algorithm>

#include "issuer.hpp"
#include "pages.hpp"

namespace zel::sandbox {
namespace {

// The one client id that authorize and token_answer accept.
constexpr const char* DESKTOP_CLIENT = "zelcloud-desktop";

using Pairs = FormPairs;

std::string form_decode(std::string text) {
  // Plus signs are replaced before the percent escapes are decoded, so an escaped plus survives:
  // "a+b%2Bc" becomes "a b+c".
  std::replace(text.begin(), text.end(), '+', ' ');
  // The result is null for a malformed escape, and the text then counts as empty.
  char* decoded = g_uri_unescape_string(text.c_str(), nullptr);
  std::string out = decoded ? decoded : "";
  g_free(decoded);
  return out;
}

// application/x-www-form-urlencoded pairs in their order.
Pairs form_pairs(const std::string& text) {
  Pairs pairs;
  size_t at = 0;
  while (at <= text.size()) {
    // "a=1&&b" is cut at 3, 4 and 6 and gives (a, 1) and (b, empty): the empty piece between the
    // ampersands is skipped. The last step puts at past the end, which stops the loop.
    const size_t end = std::min(text.find('&', at), text.size());
    const std::string pair = text.substr(at, end - at);
    if (!pair.empty()) {
      // Only the first equals sign splits, so "c=x=y" has the value "x=y". Without one, the whole
      // piece is the name.
      const size_t eq = pair.find('=');
      pairs.emplace_back(form_decode(pair.substr(0, eq)),
                         eq == std::string::npos ? "" : form_decode(pair.substr(eq + 1)));
    }
    at = end + 1;
  }
  return pairs;
}

// The last value of a name; empty when absent.
std::string value_of(const Pairs& pairs, const std::string& name) {
  std::string value;
  for (const auto& [n, v] : pairs) {
    if (n == name) value = v;
  }
  return value;
}

// Tells an absent name from one with an empty value, which value_of cannot.
bool has(const Pairs& pairs, const std::string& name) {
  return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; });
}

// Gives the log the fields a client sent without their values, which may be codes or tokens.
json names_of(const Pairs& pairs) {
  json names = json::array();
  for (const auto& p : pairs) names.push_back(p.first);
  return names;
}

std::string form_encode(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Reserved characters are escaped as well, so a state of "a&b" goes out as "a%26b" and cannot
    // split into two pairs.
    char* n = g_uri_escape_string(name.c_str(), nullptr, FALSE);
    char* v = g_uri_escape_string(value.c_str(), nullptr, FALSE);
    out += (out.empty() ? "" : "&") + std::string(n) + "=" + v;
    g_free(n);
    g_free(v);
  }
  return out;
}

std::string query_of(SoupServerMessage* msg) {
  const char* query = g_uri_get_query(soup_server_message_get_uri(msg));
  return query ? query : "";
}

std::string body_of(SoupServerMessage* msg) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  return body->data ? std::string(body->data, body->length) : std::string();
}

// base64url without padding of the SHA-256 of the text.
std::string s256(const std::string& verifier) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(verifier.data()),
                    static_cast<gssize>(verifier.size()));
  guint8 digest[32];
  // Carries the buffer size in and the number of bytes written out.
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  // 32 bytes encode to 44 characters with one padding sign, so the result has 43, the length
  // authorize requires of a challenge.
  char* b64 = g_base64_encode(digest, length);
  std::string out = b64;
  g_free(b64);
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  out.erase(std::remove(out.begin(), out.end(), '='), out.end());
  return out;
}

// A loopback redirect of a native application: http to 127.0.0.1 (any port), path /callback.
bool is_loopback_redirect(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const bool ok = g_strcmp0(g_uri_get_scheme(parsed), "http") == 0 &&
                  g_strcmp0(g_uri_get_host(parsed), "127.0.0.1") == 0 &&
                  g_uri_get_port(parsed) > 0 &&
                  g_strcmp0(g_uri_get_path(parsed), "/callback") == 0 && !g_uri_get_query(parsed) &&
                  !g_uri_get_fragment(parsed);
  g_uri_unref(parsed);
  return ok;
}

void redirect(SoupServerMessage* msg, const std::string& to) {
  soup_server_message_set_redirect(msg, 302, to.c_str());
}

json& log_entry(Journal& journal) {
  // The newest journal entry must be the one of the request being handled. The member is created
  // on first use, and the reference holds only while the log does not change size.
  return journal.log.back()["oidc"];
}

// Apart from "tokens" and "slow", the values must be numbers, because token_answer passes them to
// std::stoi as the status.
const char* const TOKEN_ANSWERS[] = {"tokens", "slow", "400", "401", "408", "429", "500", "503"};
// "json" is the normal answer. answer_shaped treats whatever it has no branch for as "endless", so
// a new shape needs a branch there.
const char* const TOKEN_SHAPES[] = {"json",          "huge",           "endless", "not_json",
                                    "missing_access", "extra_members", "redirect"};

// An endless answer's chunks, and the most it sends before it gives up on a client that reads on.
constexpr std::size_t ENDLESS_CHUNK = 64 * 1024;
// 256 MiB is 4096 chunks of 64 KiB, which takes at least 20 seconds at one chunk every 5 ms.
constexpr std::size_t ENDLESS_BOUND = std::size_t{256} << 20;

}  // namespace

// /auth counts only with a response_type and /logout only as a POST, so the console's plain links
// to these two paths are turned down here.
bool Identity::wants(SoupServerMessage* msg, const std::string& path) {
  const std::string base = ISSUER_PROTOCOL_PATH;
  const std::string method = soup_server_message_get_method(msg);
  if (path == base + "/token" || path == base + "/auth/approve" || path == base + "/auth/deny")
    return true;
  if (path == base + "/logout") return method == "POST";
  return path == base + "/auth" && has(form_pairs(query_of(msg)), "response_type");
}

void Identity::handle(SoupServerMessage* msg, const std::string& path) {
  const std::string base = ISSUER_PROTOCOL_PATH;
  const std::string method = soup_server_message_get_method(msg);
  // A GET of /token is not caught here and ends in the 405 below. Logout needs no check of its
  // method, because wants accepts only a POST for it.
  if (path == base + "/token" && method == "POST") return token(msg);
  if (path == base + "/logout") return end_session(msg);
  if (method != "GET") return respond(msg, 405, "text/plain", "method not allowed\n");
  authorize(msg, path);
}

std::string Identity::issue(const char* prefix) {
  // Test values, recognisable in a leak report; the serial keeps them apart.
  char* random = g_uuid_string_random();
  // The first code after a start from serial 0 reads "zsbx-code-1-" and then the random part. The
  // value is also recorded in secrets, which the control API can list.
  std::string value = std::string(prefix) + std::to_string(++state_.serial) + "-" + random;
  g_free(random);
  state_.secrets.push_back(value);
  return value;
}

void Identity::authorize(SoupServerMessage* msg, const std::string& path) {
  const std::string base = ISSUER_PROTOCOL_PATH;
  const Pairs query = form_pairs(query_of(msg));
  IdentityState::Authorization request;
  if (path == base + "/auth") {
    request = {value_of(query, "client_id"), value_of(query, "redirect_uri"),
               value_of(query, "code_challenge"), value_of(query, "state")};
    // A client or redirect the provider does not know gets no redirect, only a page.
    if (request.client_id != DESKTOP_CLIENT || !is_loopback_redirect(request.redirect_uri)) {
      log_entry(journal_) = {{"refused", "client or redirect"}};
      return respond(msg, 400, "text/html; charset=utf-8",
                     page("잘못된 요청", "잘못된 요청", "<p>invalid request</p>\n"));
    }
    // The added spaces make the search match whole words: "openid profile" contains " openid ",
    // while "openidx" does not.
    const std::string scope = " " + value_of(query, "scope") + " ";
    const bool good = value_of(query, "response_type") == "code" &&
                      scope.find(" openid ") != std::string::npos &&
                      value_of(query, "code_challenge_method") == "S256" &&
                      request.challenge.size() == 43 && !request.state.empty();
    if (!good) {
      log_entry(journal_) = {{"refused", "request"}};
      // From here on errors may travel by redirect, since the address has passed the check above.
      // The state goes back with them so that the client can match the answer to its request.
      return redirect(msg,
                      request.redirect_uri + "?" +
                          form_encode({{"error", "invalid_request"}, {"state", request.state}}));
    }
    if (!state_.settings.auto_approve) {
      // The id shares its counter with issue, so the ids are unique but leave gaps. The request
      // waits in the map until one of the two links is followed.
      const std::string id = std::to_string(++state_.serial);
      state_.waiting[id] = request;
      const std::string approve = std::string(ISSUER_PROTOCOL_PATH) + "/auth/approve?request=" + id;
      const std::string deny = std::string(ISSUER_PROTOCOL_PATH) + "/auth/deny?request=" + id;
      return respond(msg, 200, "text/html; charset=utf-8",
                     page("ZelCloud 계정", "ZelCloud 데스크톱 로그인",
                          link_list({{"approve", approve, false, "승인 / Approve"},
                                     {"deny", deny, false, "거부 / Deny"}}) +
                              "</div>\n"));
    }
  } else {
    const auto it = state_.waiting.find(value_of(query, "request"));
    if (it == state_.waiting.end()) return respond(msg, 404, "text/plain", "no such request\n");
    request = it->second;
    // Removed before the choice is looked at, so a request is decided once; following either link
    // again gives the 404 above.
    state_.waiting.erase(it);
    if (path == base + "/auth/deny") {
      return redirect(msg, request.redirect_uri + "?" +
                               form_encode({{"error", "access_denied"}, {"state", request.state}}));
    }
  }
  // Both the automatic approval and the approve link arrive here. The code is stored with its
  // request, whose challenge and redirect address token_answer compares at the exchange.
  const std::string code = issue("zsbx-code-");
  state_.codes[code] = request;
  redirect(msg,
           request.redirect_uri + "?" + form_encode({{"code", code}, {"state", request.state}}));
}

void Identity::token(SoupServerMessage* msg) {
  // The answer is worked out before any delay or odd shape is applied, so the code is spent or the
  // refresh token rotated even if the client never receives the result.
  auto [status, answer] = token_answer(form_pairs(body_of(msg)));
  log_entry(journal_)["status"] = status;
  // Shapes apply to successful answers only and come before the "slow" check, so with both set the
  // shaped answer is sent without the delay.
  if (status == 200 && state_.settings.token_shape != "json") {
    return answer_shaped(msg, status, std::move(answer));
  }
  if (state_.settings.token_answer != "slow") return respond_json(msg, status, answer);
  // Status and body are fixed now, so a later change of settings does not alter this answer. The
  // reference taken next keeps the message alive until release drops it.
  auto held = std::make_unique<HeldToken>(HeldToken{this, msg, status, answer.dump(), 0});
  g_object_ref(msg);
  soup_server_message_pause(msg);
  held->timer = g_timeout_add(state_.settings.slow_ms, on_held_timer, held.get());
  g_signal_connect(msg, "disconnected", G_CALLBACK(on_held_gone), held.get());
  state_.held.push_back(std::move(held));
}

std::pair<int, json> Identity::token_answer(const FormPairs& form) {
  json& entry = log_entry(journal_);
  entry = {{"form_names", names_of(form)}, {"grant_type", value_of(form, "grant_type")}};
  const std::string& answer = state_.settings.token_answer;
  auto refuse = [&](const char* error) {
    entry["refused"] = error;
    return std::pair<int, json>{400, {{"error", error}}};
  };
  // A scripted status comes before any look at the code or refresh token, so "503" spends nothing
  // and the same request can succeed once the setting is back to "tokens".
  if (answer != "tokens" && answer != "slow") return {std::stoi(answer), {{"error", "scripted"}}};
  if (value_of(form, "client_id") != DESKTOP_CLIENT) return refuse("invalid_client");

  IdentityState::Session* session = nullptr;
  const std::string grant = value_of(form, "grant_type");
  if (grant == "authorization_code") {
    const std::string code = value_of(form, "code");
    const std::string verifier = value_of(form, "code_verifier");
    // Recorded before any check, so the verifier of a refused exchange is among the secrets too.
    if (!verifier.empty()) state_.secrets.push_back(verifier);
    const auto it = state_.codes.find(code);
    if (it == state_.codes.end()) return refuse("invalid_grant");
    // A copy, because the erase below destroys the map's entry. As the erase comes before the
    // checks, a wrong verifier uses up the code too.
    const auto request = it->second;
    state_.codes.erase(it);  // a code is good for one exchange
    entry["pkce"] = s256(verifier) == request.challenge ? "match" : "mismatch";
    entry["redirect_uri_matches"] = value_of(form, "redirect_uri") == request.redirect_uri;
    if (entry["pkce"] != "match" || !entry["redirect_uri_matches"].get<bool>())
      return refuse("invalid_grant");
    // The session gets a refresh token even under omit_refresh; the answer just leaves it out. The
    // pointer is taken after the push, which may move the whole vector.
    state_.sessions.push_back({issue("zsbx-refresh-"), {}, false});
    session = &state_.sessions.back();
  } else if (grant == "refresh_token") {
    const std::string sent = value_of(form, "refresh_token");
    for (auto& s : state_.sessions) {
      // Spent tokens are matched too, so that the log can tell a token used twice from one that
      // was never issued.
      if (s.refresh_token == sent || s.used.count(sent)) session = &s;
    }
    if (!session || session->revoked) return refuse("invalid_grant");
    if (session->refresh_token != sent) {
      entry["reused"] = true;
      return refuse("invalid_grant");
    }
    // Under omit_refresh the client gets no replacement, so the token it sent stays the current
    // one and keeps working.
    if (!state_.settings.omit_refresh) {
      session->used.insert(sent);
      session->refresh_token = issue("zsbx-refresh-");
      entry["rotated"] = true;
    }
  } else {
    return refuse("unsupported_grant_type");
  }

  const std::string access = issue("zsbx-access-");
  // The session is stored by position and not by pointer, because the vector moves its elements
  // when it grows. Sessions are only added until a reset clears them along with this map, so a
  // position stays right.
  state_.access[access] = {static_cast<size_t>(session - state_.sessions.data()),
                           now_seconds() + static_cast<double>(state_.settings.expires_in)};
  // expires_raw changes only what the client is told. check_access still goes by expires_in, so
  // the two can be made to disagree.
  json tokens = {{"access_token", access},
                 {"expires_in", state_.settings.expires_raw.value_or(state_.settings.expires_in)},
                 {"token_type", "Bearer"},
                 {"scope", "openid offline_access"}};
  if (!state_.settings.omit_refresh) tokens["refresh_token"] = session->refresh_token;
  return {200, tokens};
}

void Identity::answer_shaped(SoupServerMessage* msg, int status, json tokens) {
  const std::string& shape = state_.settings.token_shape;
  if (shape == "huge") {
    // The padding is 32 MiB, or 33,554,432 characters, in an otherwise valid answer.
    tokens["padding"] = std::string(std::size_t{32} << 20, 'x');
    return respond_json(msg, status, tokens);
  }
  if (shape == "not_json") return respond(msg, status, "text/html", "<html><p>tokens</p></html>");
  if (shape == "missing_access") {
    tokens.erase("access_token");
    return respond_json(msg, status, tokens);
  }
  if (shape == "extra_members") {
    for (int i = 0; i < 1000; ++i) tokens["extra_" + std::to_string(i)] = i;
    return respond_json(msg, status, tokens);
  }
  if (shape == "redirect") {
    return soup_server_message_set_redirect(msg, 302, "https://127.0.0.1:9/elsewhere");
  }
  // "endless": the head, then a chunk every few milliseconds.
  soup_server_message_set_status(msg, status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(headers, "application/json", nullptr);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  // The 17 bytes open a JSON string that is never closed, so what follows is one value without
  // end.
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC,
                           "{\"access_token\":\"", 17);
  auto answer = std::make_unique<EndlessAnswer>(EndlessAnswer{this, msg});
  g_object_ref(msg);
  answer->timer = g_timeout_add(5, on_endless_tick, answer.get());
  g_signal_connect(msg, "disconnected", G_CALLBACK(on_endless_gone), answer.get());
  state_.endless.push_back(std::move(answer));
}

gboolean Identity::on_endless_tick(gpointer data) {
  auto* answer = static_cast<EndlessAnswer*>(data);
  // Static because SOUP_MEMORY_STATIC makes no copy: the buffer has to outlive the messages that
  // point to it.
  static const std::string chunk(ENDLESS_CHUNK, 'x');
  soup_message_body_append(soup_server_message_get_response_body(answer->msg),
                           SOUP_MEMORY_STATIC, chunk.data(), chunk.size());
  // The server pauses the message when it has written all it has, so each new chunk needs an
  // unpause.
  soup_server_message_unpause(answer->msg);
  answer->sent += chunk.size();
  if (answer->sent < ENDLESS_BOUND) return G_SOURCE_CONTINUE;
  // Cleared so that end_endless does not remove the source that is running now. That call also
  // destroys answer, so it is the last use.
  answer->timer = 0;
  answer->identity->end_endless(answer);
  return G_SOURCE_REMOVE;
}

void Identity::on_endless_gone(SoupServerMessage*, gpointer data) {
  auto* answer = static_cast<EndlessAnswer*>(data);
  answer->identity->end_endless(answer);
}

// Reached from the size bound, a disconnect or a reset. The first takes the entry off the list and
// a later call finds nothing.
void Identity::end_endless(EndlessAnswer* answer) {
  auto& all = state_.endless;
  const auto it =
      std::find_if(all.begin(), all.end(), [answer](const auto& a) { return a.get() == answer; });
  if (it == all.end()) return;
  std::unique_ptr<EndlessAnswer> a = std::move(*it);
  all.erase(it);
  if (a->timer) g_source_remove(a->timer);
  // Disconnected before the body is completed and sent, so no signal can reach the object once it
  // is destroyed.
  g_signal_handlers_disconnect_by_data(a->msg, a.get());
  soup_message_body_complete(soup_server_message_get_response_body(a->msg));
  soup_server_message_unpause(a->msg);
  g_object_unref(a->msg);
}

void Identity::on_held_gone(SoupServerMessage*, gpointer held) {
  auto* h = static_cast<HeldToken*>(held);
  h->identity->release(h, false);
}

gboolean Identity::on_held_timer(gpointer held) {
  auto* h = static_cast<HeldToken*>(held);
  // Zero tells release that this source needs no removal; it ends by the return value below.
  // release destroys h.
  h->timer = 0;
  h->identity->release(h, true);
  return G_SOURCE_REMOVE;
}

void Identity::release(HeldToken* held, bool answer) {
  auto& all = state_.held;
  const auto it =
      std::find_if(all.begin(), all.end(), [held](const auto& h) { return h.get() == held; });
  if (it == all.end()) return;
  // The local takes ownership, so the object outlives its list entry and is freed when this method
  // returns.
  std::unique_ptr<HeldToken> h = std::move(*it);
  all.erase(it);
  if (h->timer) g_source_remove(h->timer);
  g_signal_handlers_disconnect_by_data(h->msg, h.get());
  // False means the client is gone: nothing is written and only the reference is dropped.
  if (answer) {
    respond(h->msg, h->status, "application/json", h->body);
    soup_server_message_unpause(h->msg);
  }
  g_object_unref(h->msg);
}

void Identity::end_session(SoupServerMessage* msg) {
  const Pairs form = form_pairs(body_of(msg));
  const std::string sent = value_of(form, "refresh_token");
  bool revoked = false;
  for (auto& s : state_.sessions) {
    // Only a session's current token revokes it, not a spent one, and an already revoked session
    // counts as no match. The reply is 204 either way, so the log is where the difference shows.
    if (!sent.empty() && s.refresh_token == sent && !s.revoked) s.revoked = revoked = true;
  }
  log_entry(journal_) = {{"form_names", names_of(form)}, {"revoked", revoked}};
  soup_server_message_set_status(msg, 204, nullptr);
}

std::string Identity::set(const json& settings) {
  if (!settings.is_object()) return "expected a JSON object";
  // Works on a copy, so an error at any member leaves the settings unchanged. A known name with a
  // value of the wrong kind gets the same message as an unknown name.
  IdentitySettings next = state_.settings;
  for (const auto& [key, value] : settings.items()) {
    if (key == "auto_approve" && value.is_boolean()) {
      next.auto_approve = value.get<bool>();
    } else if (key == "omit_refresh" && value.is_boolean()) {
      next.omit_refresh = value.get<bool>();
    } else if (key == "expires_in" && value.is_number_unsigned()) {
      next.expires_in = value.get<std::uint64_t>();
    } else if (key == "slow_ms" && value.is_number_unsigned() && value.get<unsigned>() > 0) {
      next.slow_ms = value.get<unsigned>();
    } else if (key == "token_shape" && value.is_string() &&
               std::find(std::begin(TOKEN_SHAPES), std::end(TOKEN_SHAPES),
                         value.get<std::string>()) != std::end(TOKEN_SHAPES)) {
      next.token_shape = value.get<std::string>();
    } else if (key == "expires_raw") {
      // Null removes the override, while other JSON is taken as it is, even a text or an object,
      // to be sent as expires_in.
      next.expires_raw = value.is_null() ? std::nullopt : std::optional<json>(value);
    } else if (key == "token_answer" && value.is_string() &&
               std::find(std::begin(TOKEN_ANSWERS), std::end(TOKEN_ANSWERS),
                         value.get<std::string>()) != std::end(TOKEN_ANSWERS)) {
      next.token_answer = value.get<std::string>();
    } else {
      return key + ": not a setting of the identity provider, or not a value it takes";
    }
  }
  state_.settings = next;
  return "";
}

AccessInfo Identity::check_access(const std::string& token) const {
  const auto it = state_.access.find(token);
  // An unknown token and one of a revoked session give the same default result. Revocation is
  // tested first, so a token both revoked and expired is not reported as expired.
  if (it == state_.access.end() || state_.sessions[it->second.session].revoked) return {};
  if (now_seconds() > it->second.expires_at) return {AccessInfo::Expired, {}};
  return {AccessInfo::Valid, SIGNED_IN_ACCOUNT};
}

void Identity::revoke_all() {
  // Sessions stay in the list, so refreshing gives invalid_grant and their access tokens stop
  // working. Codes not yet exchanged are untouched and can still open a new session.
  for (auto& s : state_.sessions) s.revoked = true;
}

void Identity::reset() {
  while (!state_.held.empty()) release(state_.held.front().get(), true);
  while (!state_.endless.empty()) end_endless(state_.endless.front().get());
  // The secrets stay, for a test that looks for them after a reset.
  auto secrets = std::move(state_.secrets);
  // By now the held and endless lists are empty, so no timer or signal points into the old state.
  // The serial starts over as well, and the random part added by issue keeps new values apart from
  // the secrets kept.
  state_ = IdentityState{};
  state_.secrets = std::move(secrets);
}

}  // namespace zel::sandbox
