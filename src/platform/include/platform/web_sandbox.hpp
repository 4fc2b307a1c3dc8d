#pragma once
// Whether the web engine's processes can run in its bubblewrap sandbox here: decided from facts
// about the system that the shell reads before the first web process starts. Where the sandbox
// cannot run, the engine would fail to start any web process (every window blank), so the shell
// then runs the web processes without it and says so.
#include <optional>
#include <string>

namespace zel::platform {

// Where WebKitGTK runs bubblewrap and the D-Bus proxy from: fixed when the engine is built
// (Debian's libwebkit2gtk-4.1 carries these paths), never looked up on the PATH.
inline constexpr const char* BUBBLEWRAP_PATH = "/usr/bin/bwrap";
inline constexpr const char* DBUS_PROXY_PATH = "/usr/bin/xdg-dbus-proxy";

struct WebSandboxFacts {
  bool bubblewrap = false;  // BUBBLEWRAP_PATH is executable
  bool dbus_proxy = false;  // DBUS_PROXY_PATH is executable
  // Real user id 0: bubblewrap then makes its namespaces without a user namespace.
  bool root = false;
  // The kernel's limits, where the files exist and read as numbers: user.max_user_namespaces,
  // user.max_net_namespaces, and Debian's kernel.unprivileged_userns_clone (absent elsewhere).
  std::optional<long> max_user_namespaces;
  std::optional<long> max_net_namespaces;
  std::optional<long> unprivileged_userns_clone;
  // The namespaces bubblewrap makes (the network one aside), tried by a short-lived child (a
  // container's seccomp filter or a security module can refuse them whatever the limits say): unset
  // until tried, then 0 when they were made, else the errno of the refusal.
  std::optional<int> namespaces_error;
};

enum class WebSandboxReason {
  Available,
  NoBubblewrap,
  NoDbusProxy,
  UserNamespacesOff,              // user.max_user_namespaces is 0
  UnprivilegedUserNamespacesOff,  // kernel.unprivileged_userns_clone is 0
  NetworkNamespacesOff,           // user.max_net_namespaces is 0
  NamespacesRefused,              // the child could not make the namespaces
  NotTried,                       // nothing speaks against it, but the namespaces are untried
};

struct WebSandboxDecision {
  bool enabled = false;
  WebSandboxReason reason = WebSandboxReason::NotTried;
  bool operator==(const WebSandboxDecision&) const = default;
};

// On only when every fact allows it: the cheap facts first, then the namespaces themselves
// (NotTried, off, until `namespaces_error` is set).
WebSandboxDecision decide_web_sandbox(const WebSandboxFacts& facts);

// Reads the facts on this system and decides: what the shell does once, before the first web
// process starts. `as_if_unavailable` (the test builds' switch) counts bubblewrap as missing.
struct WebSandboxCheck {
  WebSandboxFacts facts;
  WebSandboxDecision decision;
};
WebSandboxCheck check_web_sandbox(bool as_if_unavailable = false);

// The engine gives its sandboxed web processes the Wayland display's socket when WAYLAND_DISPLAY
// names it inside XDG_RUNTIME_DIR (a bare name such as "wayland-0"); a socket named by an absolute
// path would be missing in there, the web process could not open the display, and the engine ends
// the program when a web process dies at start. That path, to add to the sandbox; empty otherwise.
std::string wayland_socket_to_grant(const char* wayland_display);

// The one line the shell writes on stderr when the sandbox is off (no newline); empty when on.
std::string web_sandbox_notice(const WebSandboxDecision& decision, const WebSandboxFacts& facts);

}  // namespace zel::platform
