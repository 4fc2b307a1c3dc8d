// The default web context: its web processes in the engine's sandbox where it can run, packaged
// pages under the page scheme for the views allowed to show them, and the extra trust of tls.hpp.
#include <libsoup/soup.h>

#include <cstdio>
#include <string>

#include "platform/detail/mime.hpp"
#include "platform/detail/shell_gtk.hpp"
#include "platform/detail/tls_trust.hpp"
#include "platform/web_sandbox.hpp"

namespace zel::platform::detail {
namespace {

struct PageSource {
  std::weak_ptr<AppHandle::State> app;
  std::string host;
  std::string resource_root;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> headers;
};

void finish_not_found(WebKitURISchemeRequest* request) {
  gerror error{g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found")};
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Whether the view asking for a packaged page may have it: a view of a window created with
// packaged_pages. A remote page in any other view gets nothing, whether it navigates there,
// opens the address or puts it in a frame.
bool may_show_packaged_pages(const PageSource& source, WebKitURISchemeRequest* request) {
  auto app = source.app.lock();
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (!app || !view) return false;
  auto window = window_of_view(*app, view);
  return window && window->packaged_pages;
}

// The decoded path of a packaged page, or empty when the address names none.
std::string page_path(const PageSource& source, const char* uri) {
  gerror error;
  guri parsed{g_uri_parse(uri, G_URI_FLAGS_ENCODED, out(error))};
  if (!parsed) return {};
  const char* host = g_uri_get_host(parsed.get());
  if (!host || source.host != host) return {};
  gstr decoded{g_uri_unescape_string(g_uri_get_path(parsed.get()), "/")};
  if (!decoded) return {};
  std::string path = decoded.get();
  if (path.size() < 2 || path[0] != '/' || path.find("..") != std::string::npos) return {};
  return path;
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  const auto& source = *static_cast<PageSource*>(data);
  if (!may_show_packaged_pages(source, request)) return finish_not_found(request);
  const std::string path = page_path(source, webkit_uri_scheme_request_get_uri(request));
  if (path.empty()) return finish_not_found(request);

  gerror error;
  gbytes bytes{g_resources_lookup_data((source.resource_root + path).c_str(),
                                       G_RESOURCE_LOOKUP_FLAGS_NONE, out(error))};
  if (!bytes) return finish_not_found(request);

  const char* type = mime_type_for(path);
  gobj<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes.get())};
  gobj<WebKitURISchemeResponse> response{webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())))};
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  // Setting headers replaces the content type, so it goes among them (or nosniff refuses scripts).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type);
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  if (auto extra = source.headers.find(path); extra != source.headers.end()) {
    for (const auto& [name, value] : extra->second) {
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

constexpr Signal<void(WebKitWebContext*, WebKitDownload*, gpointer)> DOWNLOAD_STARTED{
    "download-started"};

// Nothing of a page is ever saved to disk: every download any view starts (a link with the
// download attribute, say) is cancelled before it writes anything.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

void free_page_source(gpointer data) {
  delete static_cast<PageSource*>(data);
}

}  // namespace

void prepare_web_context(AppHandle::State& app) {
  if (app.web_context_ready) return;
  app.web_context_ready = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  // Every view of the program uses this context, and its first web process starts after this.
  const WebSandboxCheck sandbox = check_web_sandbox(app.config.web_sandbox_unavailable_for_testing);
  if (sandbox.decision.enabled) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    // A socket, so read-only still lets the web process connect.
    const std::string socket = wayland_socket_to_grant(g_getenv("WAYLAND_DISPLAY"));
    if (!socket.empty()) webkit_web_context_add_path_to_sandbox(context, socket.c_str(), TRUE);
  } else {
    std::fprintf(stderr, "%s\n", web_sandbox_notice(sandbox.decision, sandbox.facts).c_str());
  }
  // The default context outlives the application: the connection goes with the application.
  app.download_started = connect_signal(context, DOWNLOAD_STARTED, on_download_started, nullptr);

  if (!app.config.page_scheme.empty()) {
    auto* source = new PageSource{app.weak_from_this(), app.config.page_host,
                                  app.config.page_resource_root, app.config.page_headers};
    webkit_web_context_register_uri_scheme(context, app.config.page_scheme.c_str(), serve_page,
                                           source, free_page_source);
  }

  if (GTlsCertificate* certificate = extra_certificate()) {
    for (const auto& host : extra_trusted_hosts()) {
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
    }
  }
}

}  // namespace zel::platform::detail
