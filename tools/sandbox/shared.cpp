/*
 * Keeps the journal and answers the requests that every site treats alike. A site calls
 * answer_site_basics() first, which logs the request and then either answers it or returns false
 * to leave it to the site. Page reports take the same route into the journal, stamped with the
 * same clock as the log, so both can be put in one order.
 */
#include "shared.hpp"

namespace zel::sandbox {

void Journal::clear() {
  log = json::array();
  reports = json::array();
}

double now_seconds() {
  return static_cast<double>(g_get_monotonic_time()) / 1e6;
}

void record(Journal& journal, const char* service, SoupServerMessage* msg) {
  GUri* uri = soup_server_message_get_uri(msg);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(headers, "Host");
  std::string scheme;
  if (const char* auth = soup_message_headers_get_one(headers, "Authorization")) {
    scheme = auth;
    // "Bearer abc" has its space at index 6, so "Bearer" is kept.
    scheme = scheme.substr(0, scheme.find(' '));
  }
  const char* query = g_uri_get_query(uri);
  // Host and query can be null, and a JSON string can't be built from a null pointer, so they are
  // logged as empty.
  journal.log.push_back({{"seq", ++journal.seq},
                         {"t", now_seconds()},
                         {"service", service},
                         {"method", soup_server_message_get_method(msg)},
                         {"host", host ? host : ""},
                         {"path", g_uri_get_path(uri)},
                         {"query", query ? query : ""},
                         {"auth_scheme", scheme}});
}

void respond(SoupServerMessage* msg, int status, const char* type, const std::string& body) {
  soup_server_message_set_status(msg, status, nullptr);
  // libsoup copies the bytes because the body is often a temporary, such as the dump in
  // respond_json().
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void respond_json(SoupServerMessage* msg, int status, const json& j) {
  respond(msg, status, "application/json", j.dump());
}

json request_json(SoupServerMessage* msg) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  if (!body->data) return json();
  // With exceptions off, malformed text gives a discarded value; like the null for a missing body,
  // it fails take_report()'s is_object() test.
  return json::parse(body->data, body->data + body->length, nullptr, false);
}

namespace {

// POST /__report: the record gets the service and the time it arrived, for GET /reports.
void take_report(Journal& journal, const char* service, SoupServerMessage* msg) {
  json r = request_json(msg);
  if (!r.is_object()) {
    respond_json(msg, 400, {{"error", "expected a JSON object"}});
    return;
  }
  // Set after parsing, so these replace any fields of the same name sent by the page.
  r["service"] = service;
  r["t"] = now_seconds();
  journal.reports.push_back(std::move(r));
  respond_json(msg, 200, {{"ok", true}});
}

}  // namespace

bool answer_site_basics(Journal& journal, const char* service, SoupServerMessage* msg,
                        const std::string& path) {
  record(journal, service, msg);
  // This has to precede the method check, which would refuse the report's POST with 405.
  if (path == "/__report") {
    take_report(journal, service, msg);
    return true;
  }
  const std::string method = soup_server_message_get_method(msg);
  if (method != "GET" && method != "HEAD") {
    respond(msg, 405, "text/plain", "method not allowed\n");
    return true;
  }
  // Browsers ask for this unprompted, and a site that answers every path would otherwise return
  // its page.
  if (path == "/favicon.ico") {
    respond(msg, 404, "text/plain", "not found\n");
    return true;
  }
  return false;
}

gobj<SoupServer> make_server(GTlsCertificate* cert) {
  return gobj<SoupServer>{static_cast<SoupServer*>(g_object_new(
      SOUP_TYPE_SERVER, "server-header", "zel-sandbox", "tls-certificate", cert, nullptr))};
}

}  // namespace zel::sandbox
