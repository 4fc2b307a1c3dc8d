/*
 * Holds one extra certificate and its hosts for the whole process, behind a mutex. set_extra_trust
 * replaces both under a single lock. Handshake handlers then ask extra_trust_accepts, which agrees
 * only when host and certificate both match.
 */
#include <algorithm>
#include <mutex>

#include "platform/detail/tls_trust.hpp"
#include "platform/handles.hpp"
#include "platform/tls.hpp"

namespace zel::platform {
namespace {

struct Trust {
  std::mutex mutex;
  std::vector<std::string> hosts;
  gobj<GTlsCertificate> certificate;
};

Trust& trust() {
  static auto* instance = new Trust();  // read by workers until the process ends
  return *instance;
}

}  // namespace

void set_extra_trust(ExtraTrust extra) {
  Trust& t = trust();
  std::lock_guard lock(t.mutex);
  // Cleared before loading, so an empty path or an unreadable file leaves no extra trust rather
  // than the previous one.
  t.hosts.clear();
  t.certificate.reset();
  if (extra.certificate_file.empty()) return;
  gerror error;
  t.certificate.reset(g_tls_certificate_new_from_file(extra.certificate_file.c_str(), out(error)));
  if (!t.certificate) return;
  for (auto& host : extra.hosts) {
    if (!host.empty()) t.hosts.push_back(std::move(host));
  }
}

namespace detail {

GTlsCertificate* extra_certificate() {
  std::lock_guard lock(trust().mutex);
  return trust().certificate.get();
}

const std::vector<std::string>& extra_trusted_hosts() {
  std::lock_guard lock(trust().mutex);
  return trust().hosts;
}

bool extra_trust_accepts(const char* host, GTlsCertificate* peer) {
  Trust& t = trust();
  std::lock_guard lock(t.mutex);
  if (!t.certificate || !peer || !host) return false;
  if (std::find(t.hosts.begin(), t.hosts.end(), host) == t.hosts.end()) return false;
  return g_tls_certificate_is_same(t.certificate.get(), peer);
}

}  // namespace detail
}  // namespace zel::platform
