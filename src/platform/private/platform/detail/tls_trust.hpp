#pragma once
// The extra trust of tls.hpp as the adapters apply it.
#include <gio/gio.h>

#include <string>
#include <vector>

namespace zel::platform::detail {

// The extra certificate, or nullptr when none is set (or it cannot be read).
GTlsCertificate* extra_certificate();
const std::vector<std::string>& extra_trusted_hosts();
// True when `peer` is the extra certificate and `host` one of its hosts.
bool extra_trust_accepts(const char* host, GTlsCertificate* peer);

}  // namespace zel::platform::detail
