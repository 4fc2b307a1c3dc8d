/*
 * Readies libsoup sessions, messages and bare TLS connections, and sorts failed exchanges into two
 * error codes. With an extra certificate set, messages and connections get an accept-certificate
 * handler, which leaves the decision to extra_trust_accepts during the handshake. The caller holds
 * the returned handle for as long as the handler is needed.
 */
#include "platform/detail/soup_common.hpp"

#include <memory>
#include <utility>

#include "platform/detail/tls_trust.hpp"

namespace zel::platform::detail {
namespace {

constexpr Signal<gboolean(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags, gpointer)>
    ACCEPT_CERTIFICATE{"accept-certificate"};
constexpr Signal<gboolean(GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags, gpointer)>
    TLS_ACCEPT_CERTIFICATE{"accept-certificate"};

gboolean accept_certificate(SoupMessage* msg, GTlsCertificate* certificate, GTlsCertificateFlags,
                            gpointer) {
  GUri* uri = soup_message_get_uri(msg);
  // Read when the signal comes, so after a redirect the host is that of the new address; a null
  // host is refused.
  return extra_trust_accepts(uri ? g_uri_get_host(uri) : nullptr, certificate);
}

gboolean tls_accept_certificate(GTlsConnection*, GTlsCertificate* certificate, GTlsCertificateFlags,
                                gpointer host) {
  return extra_trust_accepts(static_cast<const std::string*>(host)->c_str(), certificate);
}

}  // namespace

void prepare_session(SoupSession* session) {
  // The content decoder would add Accept-Encoding to every request.
  soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
}

SignalConnection prepare_message(SoupMessage* msg) {
  // Without a certificate nothing is connected, so one set later does not reach this message.
  if (!extra_certificate()) return {};
  return connect_signal(msg, ACCEPT_CERTIFICATE, accept_certificate, nullptr);
}

SignalConnection prepare_tls(GTlsConnection* tls, std::string host) {
  if (!extra_certificate()) return {};
  // A bare connection's signal brings no request address, so the host travels as the handler's own
  // data.
  return connect_signal(tls, TLS_ACCEPT_CERTIFICATE, tls_accept_certificate,
                        std::make_unique<std::string>(std::move(host)));
}

Error network_error(const GError* error, const char* fallback) {
  const std::string message =
      error && error->message && *error->message ? error->message : fallback;
  // Any resolver error counts as unreachable, but only these I/O codes do: G_IO_ERROR_TIMED_OUT,
  // for one, ends as Failed.
  if (error && (error->domain == G_RESOLVER_ERROR ||
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE) ||
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED) ||
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE))) {
    return platform::error(Errc::Unavailable, message);
  }
  return platform::error(Errc::Failed, message);
}

}  // namespace zel::platform::detail
