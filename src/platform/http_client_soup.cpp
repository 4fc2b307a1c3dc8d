#include <libsoup/soup.h>

#include "config.hpp"
#include "platform/http_client.hpp"

namespace zel::platform {
namespace {

template <class T>
using gobj = std::unique_ptr<T, decltype([](T* p) { g_object_unref(p); })>;
using gerror = std::unique_ptr<GError, decltype([](GError* e) { g_error_free(e); })>;
using gcontext =
    std::unique_ptr<GMainContext, decltype([](GMainContext* c) { g_main_context_unref(c); })>;

// Pushes a context as thread-default for one scope.
class ContextScope {
 public:
  explicit ContextScope(GMainContext* ctx) : ctx_(ctx) { g_main_context_push_thread_default(ctx_); }
  ~ContextScope() { g_main_context_pop_thread_default(ctx_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  GMainContext* ctx_;
};

struct Pending {
  bool done = false;
  GAsyncResult* result = nullptr;
};

void remember_result(GObject*, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  p->result = G_ASYNC_RESULT(g_object_ref(res));
  p->done = true;
}

void wait_for(GMainContext* ctx, Pending& p) {
  while (!p.done) g_main_context_iteration(ctx, TRUE);
}

gboolean cancel_on_timeout(gpointer cancellable) {
  g_cancellable_cancel(G_CANCELLABLE(cancellable));
  return G_SOURCE_REMOVE;
}

}  // namespace

struct HttpClient::Impl {
  gcontext ctx{g_main_context_new()};
  gobj<SoupSession> session;
  std::optional<std::chrono::milliseconds> total_limit;
};

HttpClient::HttpClient(std::optional<std::chrono::milliseconds> total_limit) : impl_(new Impl) {
  impl_->total_limit = total_limit;
  // The session binds to the thread-default context at construction; every request of this
  // client runs on the same private context so it never touches the UI thread's loop.
  ContextScope scope(impl_->ctx.get());
  // No idle timeout: between two requests nobody iterates the private context, so a kept-alive
  // connection's idle timer (60 s by default) would be overdue at the next request and close the
  // connection under it, leaving that request waiting until its time limit. A connection the
  // server has closed in the meantime is not reused.
  impl_->session.reset(soup_session_new_with_options("idle-timeout", 0u, nullptr));
  if (config::TEST_CERT_FILE[0] != '\0') {
    GError* raw = nullptr;
    gobj<GTlsDatabase> db{g_tls_file_database_new(config::TEST_CERT_FILE, &raw)};
    gerror err{raw};
    if (db) soup_session_set_tls_database(impl_->session.get(), db.get());
  }
}

HttpClient::~HttpClient() {
  ContextScope scope(impl_->ctx.get());
  impl_->session.reset();
  // Let libsoup finish closing its connections on our context.
  while (g_main_context_iteration(impl_->ctx.get(), FALSE)) {
  }
}

HttpResult HttpClient::get_impl(const std::string& url,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                bool (*read_body)(void*, int), void* read_body_fn) {
  GMainContext* ctx = impl_->ctx.get();
  ContextScope scope(ctx);
  HttpResult out;

  gobj<SoupMessage> msg{soup_message_new("GET", url.c_str())};
  if (!msg) {
    out.error.message = "invalid URL";
    return out;
  }
  SoupMessageHeaders* request_headers = soup_message_get_request_headers(msg.get());
  for (const auto& [name, value] : headers) {
    soup_message_headers_replace(request_headers, name.c_str(), value.c_str());
  }

  gobj<GCancellable> cancellable{g_cancellable_new()};
  GSource* timer = nullptr;
  if (impl_->total_limit) {
    timer = g_timeout_source_new(static_cast<guint>(impl_->total_limit->count()));
    g_source_set_callback(timer, cancel_on_timeout, g_object_ref(cancellable.get()),
                          g_object_unref);
    g_source_attach(timer, ctx);
  }
  auto stop_timer = [&] {
    if (timer) {
      g_source_destroy(timer);
      g_source_unref(timer);
      timer = nullptr;
    }
  };

  Pending sent;
  soup_session_send_async(impl_->session.get(), msg.get(), G_PRIORITY_DEFAULT, cancellable.get(),
                          remember_result, &sent);
  wait_for(ctx, sent);
  GError* raw = nullptr;
  gobj<GInputStream> stream{soup_session_send_finish(impl_->session.get(), sent.result, &raw)};
  g_object_unref(sent.result);
  gerror err{raw};
  if (!stream) {
    stop_timer();
    out.error.message = err ? err->message : "request failed";
    return out;
  }

  HttpResponse response;
  response.status = static_cast<int>(soup_message_get_status(msg.get()));
  if (read_body(read_body_fn, response.status)) {
    gobj<GOutputStream> sink{g_memory_output_stream_new_resizable()};
    Pending spliced;
    g_output_stream_splice_async(
        sink.get(), stream.get(),
        static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                              G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
        G_PRIORITY_DEFAULT, cancellable.get(), remember_result, &spliced);
    wait_for(ctx, spliced);
    raw = nullptr;
    gssize n = g_output_stream_splice_finish(sink.get(), spliced.result, &raw);
    g_object_unref(spliced.result);
    gerror read_err{raw};
    if (n < 0) {
      stop_timer();
      out.error.message = read_err ? read_err->message : "reading the body failed";
      return out;
    }
    auto* mem = G_MEMORY_OUTPUT_STREAM(sink.get());
    response.body.emplace(static_cast<const char*>(g_memory_output_stream_get_data(mem)),
                          g_memory_output_stream_get_data_size(mem));
  } else {
    // Drop the connection instead of draining a body nobody reads.
    g_input_stream_close(stream.get(), nullptr, nullptr);
  }
  stop_timer();
  out.response = std::move(response);
  return out;
}

}  // namespace zel::platform
