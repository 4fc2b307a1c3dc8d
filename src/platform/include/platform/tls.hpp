#pragma once
// Trust beyond the system's certificate authorities, for test builds that talk to local servers
// with a self-signed certificate. Release builds never call this.
#include <string>
#include <vector>

namespace zel::platform {

struct ExtraTrust {
  std::string certificate_file;    // absolute path to a PEM certificate
  std::vector<std::string> hosts;  // the hosts allowed to present it, and no others
};

// Once, at start, before any HTTP or WebSocket client or web view exists. Every client and view
// then accepts the certificate from exactly these hosts, besides what the system trusts.
void set_extra_trust(ExtraTrust trust);

}  // namespace zel::platform
