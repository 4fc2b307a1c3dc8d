// The web sandbox decision: plain C++ over the facts the shell read.
#include "platform/web_sandbox.hpp"

#include <cstring>

namespace zel::platform {

// The checks run in order and the first that fails names the reason. check_web_sandbox relies on
// this: it calls once with namespaces_error unset, and only a NotTried answer makes it try the
// namespaces and call again.
WebSandboxDecision decide_web_sandbox(const WebSandboxFacts& facts) {
  using enum WebSandboxReason;
  if (!facts.bubblewrap) return {false, NoBubblewrap};
  if (!facts.dbus_proxy) return {false, NoDbusProxy};
  if (!facts.root) {
    // A limit that could not be read is unset and does not count as off; only a value of 0 or less
    // does. Root skips both checks because no user namespace is made for it.
    if (facts.max_user_namespaces && *facts.max_user_namespaces <= 0) {
      return {false, UserNamespacesOff};
    }
    if (facts.unprivileged_userns_clone && *facts.unprivileged_userns_clone == 0) {
      return {false, UnprivilegedUserNamespacesOff};
    }
  }
  if (facts.max_net_namespaces && *facts.max_net_namespaces <= 0) {
    return {false, NetworkNamespacesOff};
  }
  if (!facts.namespaces_error) return {false, NotTried};
  // 0 means the child was made in its namespaces; another value is the errno of the refusal, which
  // web_sandbox_notice turns into text.
  if (*facts.namespaces_error != 0) return {false, NamespacesRefused};
  return {true, Available};
}

std::string wayland_socket_to_grant(const char* wayland_display) {
  // Only an absolute path is granted: "/run/x/wayland-0" comes back as it is, while "wayland-0",
  // an empty value or null gives an empty string.
  if (!wayland_display || wayland_display[0] != '/') return {};
  return wayland_display;
}

std::string web_sandbox_notice(const WebSandboxDecision& decision, const WebSandboxFacts& facts) {
  const std::string lead = "web pages run without the sandbox: ";
  switch (decision.reason) {
    case WebSandboxReason::Available:
      return {};
    case WebSandboxReason::NoBubblewrap:
      return lead + BUBBLEWRAP_PATH + " is missing (package bubblewrap)";
    case WebSandboxReason::NoDbusProxy:
      return lead + DBUS_PROXY_PATH + " is missing (package xdg-dbus-proxy)";
    case WebSandboxReason::UserNamespacesOff:
      return lead + "user namespaces are off (user.max_user_namespaces is 0)";
    case WebSandboxReason::UnprivilegedUserNamespacesOff:
      return lead + "user namespaces are off (kernel.unprivileged_userns_clone is 0)";
    case WebSandboxReason::NetworkNamespacesOff:
      return lead + "network namespaces are off (user.max_net_namespaces is 0)";
    case WebSandboxReason::NamespacesRefused:
      return lead + "the system refuses new namespaces (" +
             std::strerror(facts.namespaces_error.value_or(0)) + ")";
    case WebSandboxReason::NotTried:
      return lead + "its namespaces were not tried";
  }
  return lead + "unknown reason";
}

}  // namespace zel::platform
