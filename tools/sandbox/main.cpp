// zel-sandbox: a local stand-in for the ZelCloud services on loopback addresses (see README.md).

#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "pages.hpp"
#include "sandbox_addresses.hpp"

namespace {

namespace addr = zel::sandbox::addresses;

using json = nlohmann::json;

template <class T>
using gobj = std::unique_ptr<T, decltype([](T* p) { g_object_unref(p); })>;
using gerror = std::unique_ptr<GError, decltype([](GError* e) { g_error_free(e); })>;

enum class Service { Console, Issuer, Other, Control };

const char* service_name(Service s) {
  switch (s) {
    case Service::Console:
      return "console";
    case Service::Issuer:
      return "issuer";
    case Service::Other:
      return "other";
    case Service::Control:
      return "control";
  }
  return "?";
}

// The console's usage summary (GET /api/v1/usage/summary), set through POST /monitor.
constexpr const char* SUMMARY_PATH = "/api/v1/usage/summary";
constexpr guint SLOW_SECONDS = 20;
const char* const ANSWERS[] = {"summary", "401", "403", "500", "slow", "html"};

struct Monitor {
  std::vector<std::string> tokens;  // accepted monitor tokens; test values, never logged
  json counts = {{"clusters", 0}, {"nodes", 0}};
  json clusters = json::array();
  std::string answer = "summary";
};

// A summary request held back by the "slow" answer; the message carries a reference.
struct SlowAnswer {
  SoupServerMessage* msg;
  guint timer;
};

struct Sandbox {
  json log = json::array();
  json reports = json::array();
  long long seq = 0;
  bool console_never_loads = false;
  bool console_drops = false;  // console pages: the connection is closed without an answer
  // Console responses held open; each carries a reference that release() or its end drops.
  std::vector<SoupServerMessage*> held;
  Monitor monitor;
  std::vector<SlowAnswer> slow;
};

Sandbox g_box;

void forget_held(SoupServerMessage* msg) {
  for (auto it = g_box.held.begin(); it != g_box.held.end(); ++it) {
    if (*it == msg) {
      g_box.held.erase(it);
      g_signal_handlers_disconnect_by_func(msg, reinterpret_cast<gpointer>(forget_held), nullptr);
      g_object_unref(msg);
      return;
    }
  }
}

void release_held() {
  auto held = g_box.held;
  for (SoupServerMessage* msg : held) {
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    soup_message_body_append(body, SOUP_MEMORY_STATIC, "</body></html>\n", 15);
    soup_message_body_complete(body);
    soup_server_message_unpause(msg);
    forget_held(msg);
  }
}

void record(Service service, SoupServerMessage* msg) {
  GUri* uri = soup_server_message_get_uri(msg);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(headers, "Host");
  // Only the scheme word of an Authorization header is kept, never the credential after it.
  std::string scheme;
  if (const char* auth = soup_message_headers_get_one(headers, "Authorization")) {
    scheme = auth;
    scheme = scheme.substr(0, scheme.find(' '));
  }
  const char* query = g_uri_get_query(uri);
  g_box.log.push_back({{"seq", ++g_box.seq},
                       {"t", static_cast<double>(g_get_monotonic_time()) / 1e6},
                       {"service", service_name(service)},
                       {"method", soup_server_message_get_method(msg)},
                       {"host", host ? host : ""},
                       {"path", g_uri_get_path(uri)},
                       {"query", query ? query : ""},
                       {"auth_scheme", scheme}});
}

void respond(SoupServerMessage* msg, int status, const char* type, const std::string& body) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void respond_json(SoupServerMessage* msg, int status, const json& j) {
  respond(msg, status, "application/json", j.dump());
}

json request_json(SoupServerMessage* msg) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  if (!body->data) return json();
  return json::parse(body->data, body->data + body->length, nullptr, false);
}

// A page of a service that reports to its own origin: POST /__report is kept for GET /reports.
bool handle_report(Service service, SoupServerMessage* msg, const char* path) {
  if (std::string(path) != "/__report") return false;
  json r = request_json(msg);
  if (!r.is_object()) {
    respond_json(msg, 400, {{"error", "expected a JSON object"}});
    return true;
  }
  r["service"] = service_name(service);
  r["t"] = static_cast<double>(g_get_monotonic_time()) / 1e6;
  g_box.reports.push_back(std::move(r));
  respond_json(msg, 200, {{"ok", true}});
  return true;
}

void hold_console_page(SoupServerMessage* msg) {
  soup_server_message_set_status(msg, 200, nullptr);
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(h, "text/html; charset=utf-8", nullptr);
  soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
  const std::string head = zel::sandbox::console_page_head();
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                           head.data(), head.size());
  // The server pauses the message by itself once the chunk is written and waits for more.
  g_box.held.push_back(static_cast<SoupServerMessage*>(g_object_ref(msg)));
  g_signal_connect(msg, "finished", G_CALLBACK(forget_held), nullptr);
  g_signal_connect(msg, "disconnected", G_CALLBACK(forget_held), nullptr);
}

bool bearer_accepted(SoupServerMessage* msg) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* auth = soup_message_headers_get_one(headers, "Authorization");
  if (!auth) return false;
  std::string_view value = auth;
  constexpr std::string_view scheme = "Bearer ";
  if (!value.starts_with(scheme)) return false;
  value.remove_prefix(scheme.size());
  const auto& tokens = g_box.monitor.tokens;
  return std::find(tokens.begin(), tokens.end(), value) != tokens.end();
}

void answer_summary(SoupServerMessage* msg) {
  if (!bearer_accepted(msg)) {
    respond_json(msg, 401, {{"error", "invalid token"}});
    return;
  }
  respond_json(
      msg, 200,
      {{"data", {{"counts", g_box.monitor.counts}, {"clusters", g_box.monitor.clusters}}}});
}

void finish_slow(SoupServerMessage* msg, bool answer);

void on_slow_gone(SoupServerMessage* msg) {
  finish_slow(msg, false);
}

gboolean on_slow_timer(gpointer data) {
  auto* msg = static_cast<SoupServerMessage*>(data);
  for (auto& s : g_box.slow)
    if (s.msg == msg) s.timer = 0;  // this source ends by returning G_SOURCE_REMOVE
  finish_slow(msg, true);
  return G_SOURCE_REMOVE;
}

// Ends a held summary request: answers it (when its client is still there) and drops it.
void finish_slow(SoupServerMessage* msg, bool answer) {
  auto it = std::find_if(g_box.slow.begin(), g_box.slow.end(),
                         [msg](const SlowAnswer& s) { return s.msg == msg; });
  if (it == g_box.slow.end()) return;
  const guint timer = it->timer;
  g_box.slow.erase(it);
  if (timer != 0) g_source_remove(timer);
  g_signal_handlers_disconnect_by_func(msg, reinterpret_cast<gpointer>(on_slow_gone), nullptr);
  if (answer) {
    answer_summary(msg);
    soup_server_message_unpause(msg);
  }
  g_object_unref(msg);
}

void release_slow() {
  while (!g_box.slow.empty()) finish_slow(g_box.slow.front().msg, true);
}

void handle_summary(SoupServerMessage* msg) {
  const std::string& answer = g_box.monitor.answer;
  if (answer == "401" || answer == "403") {
    respond_json(msg, std::stoi(answer), {{"error", "refused"}});
  } else if (answer == "500") {
    respond(msg, 500, "text/plain", "internal server error\n");
  } else if (answer == "html") {
    respond(msg, 200, "text/html; charset=utf-8",
            "<!doctype html><html><head><title>Maintenance</title></head>"
            "<body><h1>Down for maintenance</h1></body></html>\n");
  } else if (answer == "slow") {
    soup_server_message_pause(msg);
    g_object_ref(msg);
    const guint timer = g_timeout_add_seconds(SLOW_SECONDS, on_slow_timer, msg);
    g_box.slow.push_back({msg, timer});
    g_signal_connect(msg, "finished", G_CALLBACK(on_slow_gone), nullptr);
    g_signal_connect(msg, "disconnected", G_CALLBACK(on_slow_gone), nullptr);
  } else {
    answer_summary(msg);
  }
}

// POST /monitor: replaces the members given, keeps the others.
std::string set_monitor(const json& m) {
  if (!m.is_object()) return "expected a JSON object";
  Monitor next = g_box.monitor;
  for (const auto& [key, value] : m.items()) {
    if (key == "tokens") {
      if (!value.is_array()) return "tokens: expected an array of strings";
      next.tokens.clear();
      for (const auto& t : value) {
        if (!t.is_string()) return "tokens: expected an array of strings";
        next.tokens.push_back(t.get<std::string>());
      }
    } else if (key == "counts") {
      if (!value.is_object()) return "counts: expected an object";
      next.counts = value;
    } else if (key == "clusters") {
      if (!value.is_array()) return "clusters: expected an array";
      next.clusters = value;
    } else if (key == "answer") {
      if (!value.is_string() || std::find(std::begin(ANSWERS), std::end(ANSWERS),
                                          value.get<std::string>()) == std::end(ANSWERS))
        return "answer: expected one of summary, 401, 403, 500, slow, html";
      next.answer = value.get<std::string>();
    } else {
      return "unknown member: " + key;
    }
  }
  const bool was_slow = g_box.monitor.answer == "slow";
  g_box.monitor = std::move(next);
  if (was_slow && g_box.monitor.answer != "slow") release_slow();
  return {};
}

void handle_site(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                 gpointer data) {
  const auto service = static_cast<Service>(GPOINTER_TO_INT(data));
  record(service, msg);
  if (handle_report(service, msg, path)) return;
  const std::string method = soup_server_message_get_method(msg);
  if (method != "GET" && method != "HEAD") {
    respond(msg, 405, "text/plain", "method not allowed\n");
    return;
  }
  const std::string p = path;
  const char* html = "text/html; charset=utf-8";
  if (p == "/favicon.ico") {
    respond(msg, 404, "text/plain", "not found\n");
    return;
  }
  switch (service) {
    case Service::Console:
      if (p == SUMMARY_PATH) {
        handle_summary(msg);
        return;
      }
      if (g_box.console_never_loads) {
        hold_console_page(msg);
        return;
      }
      if (g_box.console_drops) {
        // The request is logged; the browser sees the connection end with no answer at all.
        if (GIOStream* stream = soup_server_message_steal_connection(msg)) {
          g_io_stream_close(stream, nullptr, nullptr);
          g_object_unref(stream);
        }
        return;
      }
      respond(msg, 200, html, zel::sandbox::console_page(p));
      return;
    case Service::Issuer:
      respond(msg, 200, html, zel::sandbox::issuer_page(p));
      return;
    case Service::Other:
      respond(msg, 200, html, zel::sandbox::other_page());
      return;
    case Service::Control:
      break;
  }
  respond(msg, 404, "text/plain", "not found\n");
}

void handle_control(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
  const std::string method = soup_server_message_get_method(msg);
  const std::string p = path;
  if (method == "GET" && p == "/health") {
    respond_json(msg, 200, {{"service", "zel-sandbox"}});
  } else if (method == "GET" && p == "/log") {
    respond_json(msg, 200, g_box.log);
  } else if (method == "GET" && p == "/reports") {
    respond_json(msg, 200, g_box.reports);
  } else if (method == "POST" && p == "/reset") {
    release_held();
    release_slow();
    g_box.log = json::array();
    g_box.reports = json::array();
    g_box.console_never_loads = false;
    g_box.console_drops = false;
    g_box.monitor = Monitor{};
    respond_json(msg, 200, {{"ok", true}});
  } else if (method == "POST" && p == "/mode") {
    const json m = request_json(msg);
    if (!m.is_object()) {
      respond_json(msg, 400, {{"error", "expected a JSON object"}});
      return;
    }
    for (const auto& [key, value] : m.items()) {
      if ((key != "console_never_loads" && key != "console_drops") || !value.is_boolean()) {
        respond_json(msg, 400, {{"error", "unknown mode: " + key}});
        return;
      }
    }
    if (m.contains("console_never_loads")) {
      g_box.console_never_loads = m["console_never_loads"].get<bool>();
      if (!g_box.console_never_loads) release_held();
    }
    if (m.contains("console_drops")) g_box.console_drops = m["console_drops"].get<bool>();
    respond_json(msg, 200, {{"ok", true}});
  } else if (method == "POST" && p == "/monitor") {
    const std::string err = set_monitor(request_json(msg));
    if (err.empty())
      respond_json(msg, 200, {{"ok", true}});
    else
      respond_json(msg, 400, {{"error", err}});
  } else {
    respond_json(msg, 404, {{"error", "unknown control request"}});
  }
}

// Makes the self-signed certificate on first start: CA:TRUE so that clients can use it as their
// trust anchor, and one SAN per sandbox address.
bool ensure_certificate(const std::string& dir, std::string& err) {
  const std::string cert = dir + "/cert.pem";
  const std::string key = dir + "/key.pem";
  if (g_file_test(cert.c_str(), G_FILE_TEST_EXISTS) && g_file_test(key.c_str(), G_FILE_TEST_EXISTS))
    return true;
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    err = "cannot create " + dir;
    return false;
  }
  const std::string names = std::string("subjectAltName=") + addr::CERT_NAMES;
  const char* argv[] = {"openssl",
                        "req",
                        "-x509",
                        "-newkey",
                        "rsa:2048",
                        "-nodes",
                        "-sha256",
                        "-days",
                        "3650",
                        "-subj",
                        "/CN=zel-sandbox",
                        "-keyout",
                        key.c_str(),
                        "-out",
                        cert.c_str(),
                        "-addext",
                        "basicConstraints=critical,CA:TRUE",
                        "-addext",
                        names.c_str(),
                        nullptr};
  const mode_t old_mask = umask(077);
  GError* raw = nullptr;
  gint status = 0;
  gchar* out = nullptr;
  gchar* errout = nullptr;
  const bool spawned = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                    nullptr, nullptr, &out, &errout, &status, &raw);
  umask(old_mask);
  gerror error{raw};
  const std::string openssl_err = errout ? errout : "";
  g_free(out);
  g_free(errout);
  if (!spawned) {
    err = std::string("cannot run openssl: ") + error->message;
    return false;
  }
  if (!g_spawn_check_wait_status(status, nullptr)) {
    err = "openssl failed: " + openssl_err;
    return false;
  }
  g_chmod(key.c_str(), 0600);
  g_chmod(cert.c_str(), 0644);
  return true;
}

bool listen(SoupServer* server, const char* ip, guint16 port, bool tls, std::string& err) {
  gobj<GInetAddress> addr{g_inet_address_new_from_string(ip)};
  gobj<GSocketAddress> sa{g_inet_socket_address_new(addr.get(), port)};
  GError* raw = nullptr;
  const auto opts = tls ? SOUP_SERVER_LISTEN_HTTPS : static_cast<SoupServerListenOptions>(0);
  if (!soup_server_listen(server, sa.get(), opts, &raw)) {
    gerror e{raw};
    err = std::string(ip) + ":" + std::to_string(port) + ": " + e->message;
    return false;
  }
  return true;
}

gobj<SoupServer> make_server(GTlsCertificate* cert, Service service) {
  gobj<SoupServer> server{static_cast<SoupServer*>(g_object_new(
      SOUP_TYPE_SERVER, "server-header", "zel-sandbox", "tls-certificate", cert, nullptr))};
  if (service == Service::Control)
    soup_server_add_handler(server.get(), nullptr, handle_control, nullptr, nullptr);
  else
    soup_server_add_handler(server.get(), nullptr, handle_site,
                            GINT_TO_POINTER(static_cast<int>(service)), nullptr);
  return server;
}

gboolean on_signal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string state_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--state-dir" && i + 1 < argc) {
      state_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: zel-sandbox --state-dir DIR\n");
      return 2;
    }
  }
  if (state_dir.empty()) {
    std::fprintf(stderr, "usage: zel-sandbox --state-dir DIR\n");
    return 2;
  }
  if (!g_path_is_absolute(state_dir.c_str())) {
    char* cwd = g_get_current_dir();
    state_dir = std::string(cwd) + "/" + state_dir;
    g_free(cwd);
  }

  std::string err;
  if (!ensure_certificate(state_dir, err)) {
    std::fprintf(stderr, "zel-sandbox: %s\n", err.c_str());
    return 1;
  }
  GError* raw = nullptr;
  gobj<GTlsCertificate> cert{g_tls_certificate_new_from_files(
      (state_dir + "/cert.pem").c_str(), (state_dir + "/key.pem").c_str(), &raw)};
  if (!cert) {
    gerror e{raw};
    std::fprintf(stderr, "zel-sandbox: cannot load the certificate: %s\n", e->message);
    return 1;
  }

  auto console = make_server(cert.get(), Service::Console);
  auto issuer = make_server(cert.get(), Service::Issuer);
  auto other = make_server(cert.get(), Service::Other);
  auto control = make_server(cert.get(), Service::Control);
  // The console also answers as EXTRA_CONSOLE_HOST, a name for its own address.
  const bool ok = listen(control.get(), addr::CONTROL_HOST, addr::CONTROL_PORT, false, err) &&
                  listen(console.get(), addr::CONSOLE_HOST, addr::CONSOLE_PORT, true, err) &&
                  listen(issuer.get(), addr::ISSUER_HOST, addr::ISSUER_PORT, true, err) &&
                  listen(issuer.get(), addr::EXTRA_ISSUER_HOST, addr::ISSUER_PORT, true, err) &&
                  listen(other.get(), addr::OTHER_HOST, addr::OTHER_PORT, false, err);
  if (!ok) {
    std::fprintf(stderr, "zel-sandbox: cannot listen on %s (is another sandbox running?)\n",
                 err.c_str());
    return 1;
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGINT, on_signal, loop);
  g_unix_signal_add(SIGTERM, on_signal, loop);
  std::printf("ready\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  release_held();
  release_slow();
  g_main_loop_unref(loop);
  return 0;
}
