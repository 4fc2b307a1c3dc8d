#pragma once
// What the HTTP and WebSocket clients share.
#include <libsoup/soup.h>

#include <string>

#include "platform/handles.hpp"
#include "platform/result.hpp"

namespace zel::platform::detail {

// A session sends only the headers its caller gives (and what HTTP needs).
void prepare_session(SoupSession* session);
// A message accepts the extra trust's certificate from its hosts (tls.hpp) while the connection
// lives; its owner keeps it with the message.
[[nodiscard]] SignalConnection prepare_message(SoupMessage* msg);
// A TLS connection made without a session (the WebSocket client's) accepts the extra trust's
// certificate from `host` (tls.hpp) while the connection lives; its owner keeps the handle.
[[nodiscard]] SignalConnection prepare_tls(GTlsConnection* tls, std::string host);
// The error for a failed exchange: Unavailable when the peer could not be reached.
Error network_error(const GError* error, const char* fallback);

}  // namespace zel::platform::detail
