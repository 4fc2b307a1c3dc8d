#pragma once
// What the sandbox's services share: the request log and the pages' reports (as the control API
// shows them), and the helpers that answer a request.

#include <libsoup/soup.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace zel::sandbox {

using json = nlohmann::json;

// Named deleters rather than lambdas: a lambda's type differs in every file that includes this
// header, so a handle could not be passed from one file to another.
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
template <class T>
using gobj = std::unique_ptr<T, ObjectUnref>;
using gerror = std::unique_ptr<GError, ErrorFree>;

// Every request the sites received and every report their pages sent, since the last reset.
struct Journal {
  json log = json::array();
  json reports = json::array();
  long long seq = 0;  // counts up for the life of the process: a reset does not restart it

  void clear();
};

// Seconds on the monotonic clock, the time base of the log and the reports.
double now_seconds();

// Adds a request to the log under the service's name. Only the scheme word of an Authorization
// header is kept, never the credential after it.
void record(Journal& journal, const char* service, SoupServerMessage* msg);

void respond(SoupServerMessage* msg, int status, const char* type, const std::string& body);
void respond_json(SoupServerMessage* msg, int status, const json& j);
// The request's body as JSON; a discarded value when it is missing or not JSON.
json request_json(SoupServerMessage* msg);

// What every site (console, identity provider, other site) does first with a request: logs it,
// keeps what a page reports to POST /__report on its own origin, refuses methods other than GET
// and HEAD, and has no /favicon.ico. Returns true when that answered the request.
bool answer_site_basics(Journal& journal, const char* service, SoupServerMessage* msg,
                        const std::string& path);

// A server with the sandbox's certificate (used by its HTTPS listeners) and no handler yet.
gobj<SoupServer> make_server(GTlsCertificate* cert);

}  // namespace zel::sandbox
