#include "platform/web_sandbox.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

namespace {

using zel::platform::WebSandboxFacts;
using enum zel::platform::WebSandboxReason;

// A user's desktop where everything is in place and a child made the namespaces.
WebSandboxFacts usable() {
  WebSandboxFacts f;
  f.bubblewrap = f.dbus_proxy = true;
  f.max_user_namespaces = f.max_net_namespaces = 15000;
  f.namespaces_error = 0;
  return f;
}

TEST(WebSandbox, OnOnlyWhenEveryFactAllowsIt) {
  struct Row {
    const char* name;
    WebSandboxFacts facts;
    zel::platform::WebSandboxDecision want;
    const char* notice_has;  // a piece of the stderr line; nullptr: no line
  };
  auto with = [](auto change) {
    WebSandboxFacts f = usable();
    change(f);
    return f;
  };
  const Row rows[] = {
      {"everything in place", usable(), {true, Available}, nullptr},
      {"Debian's knob on",
       with([](auto& f) { f.unprivileged_userns_clone = 1; }),
       {true, Available},
       nullptr},
      {"no limits readable",
       with([](auto& f) { f.max_user_namespaces.reset(); }),
       {true, Available},
       nullptr},
      {"no bubblewrap",
       with([](auto& f) { f.bubblewrap = false; }),
       {false, NoBubblewrap},
       "/usr/bin/bwrap is missing"},
      {"bubblewrap missing comes first",
       with([](auto& f) {
         f.bubblewrap = f.dbus_proxy = false;
         f.max_user_namespaces = 0;
       }),
       {false, NoBubblewrap},
       "package bubblewrap"},
      {"no D-Bus proxy",
       with([](auto& f) { f.dbus_proxy = false; }),
       {false, NoDbusProxy},
       "/usr/bin/xdg-dbus-proxy is missing"},
      {"user namespaces limited to 0",
       with([](auto& f) { f.max_user_namespaces = 0; }),
       {false, UserNamespacesOff},
       "user.max_user_namespaces is 0"},
      {"Debian's knob off",
       with([](auto& f) { f.unprivileged_userns_clone = 0; }),
       {false, UnprivilegedUserNamespacesOff},
       "kernel.unprivileged_userns_clone is 0"},
      {"network namespaces limited to 0, root too",
       with([](auto& f) {
         f.root = true;
         f.max_net_namespaces = 0;
       }),
       {false, NetworkNamespacesOff},
       "user.max_net_namespaces is 0"},
      // Root's bubblewrap makes no user namespace: the user-namespace limits do not matter.
      {"root with user namespaces off",
       with([](auto& f) {
         f.root = true;
         f.max_user_namespaces = 0;
         f.unprivileged_userns_clone = 0;
       }),
       {true, Available},
       nullptr},
      // A container's seccomp filter, say: the limits allow it, making them fails.
      {"namespaces refused",
       with([](auto& f) { f.namespaces_error = EPERM; }),
       {false, NamespacesRefused},
       "refuses new namespaces (Operation not permitted)"},
      {"root refused too",
       with([](auto& f) {
         f.root = true;
         f.namespaces_error = EPERM;
       }),
       {false, NamespacesRefused},
       "refuses"},
      // Never on before a child has made them.
      {"namespaces not tried",
       with([](auto& f) { f.namespaces_error.reset(); }),
       {false, NotTried},
       "not tried"},
  };
  for (const auto& r : rows) {
    const auto got = zel::platform::decide_web_sandbox(r.facts);
    EXPECT_EQ(got, r.want) << r.name;
    const std::string notice = zel::platform::web_sandbox_notice(got, r.facts);
    if (!r.notice_has) {
      EXPECT_EQ(notice, "") << r.name;
      continue;
    }
    EXPECT_EQ(notice.find('\n'), std::string::npos) << r.name;
    EXPECT_EQ(notice.rfind("web pages run without the sandbox: ", 0), 0u)
        << r.name << ": " << notice;
    EXPECT_NE(notice.find(r.notice_has), std::string::npos) << r.name << ": " << notice;
  }
}

TEST(WebSandbox, GrantsOnlyAWaylandSocketNamedByAbsolutePath) {
  struct Row {
    const char* wayland_display;
    const char* grant;
  };
  const Row rows[] = {
      {nullptr, ""},
      {"", ""},
      {"wayland-0", ""},  // inside XDG_RUNTIME_DIR: the engine gives it
      {"/tmp/session/runtime/wayland-1", "/tmp/session/runtime/wayland-1"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(zel::platform::wayland_socket_to_grant(r.wayland_display), r.grant)
        << (r.wayland_display ? r.wayland_display : "(unset)");
  }
}

// The test builds' switch goes through the real check, which then never tries the namespaces.
TEST(WebSandbox, SwitchMakesTheCheckFindNoBubblewrap) {
  const auto check = zel::platform::check_web_sandbox(true);
  EXPECT_EQ(check.decision, (zel::platform::WebSandboxDecision{false, NoBubblewrap}));
  EXPECT_FALSE(check.facts.namespaces_error.has_value());
}

}  // namespace
