// The facts of the web sandbox decision, read on this system before the first web process starts:
// two access() calls, three small /proc files, and one child made straight into the namespaces
// bubblewrap makes. Only making them is sound: a container's seccomp filter or a security module
// (an AppArmor user-namespace restriction, say) refuses them whatever the kernel's limits say.
//
// The kernel makes a child's namespaces inside the clone() call, so its result is the answer and
// nothing waits for the child: it shares this process's memory (no copy of the page tables), runs
// on a stack of its own, exits at once, and the main loop collects it later (the kernel takes its
// namespaces down after it has gone, which takes milliseconds). The network namespace is the one
// left out: making one costs about half a millisecond, it is refused by the same filters and
// capabilities as the others, and its own limit (user.max_net_namespaces) is read instead.
#include <fcntl.h>
#include <glib.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/handles.hpp"
#include "platform/web_sandbox.hpp"

namespace zel::platform {
namespace {

constexpr gsize CHILD_STACK_BYTES = gsize{16} * 1024;

std::optional<long> read_number(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[32] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text) return std::nullopt;
  return value;
}

int exit_at_once(void*) {
  _exit(0);
}

void collect_child(GPid pid, gint, gpointer) {
  g_spawn_close_pid(pid);
}

// The mount namespace bubblewrap always makes, the pid, IPC and UTS namespaces WebKit asks it for,
// and a user namespace unless it runs as root. 0 when the child was made in them, else the errno.
int try_namespaces(bool root) {
  int flags = CLONE_VM | SIGCHLD | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWUTS;
  if (!root) flags |= CLONE_NEWUSER;
  gstr stack{static_cast<char*>(g_malloc(CHILD_STACK_BYTES))};
  const pid_t pid = clone(exit_at_once, stack.get() + CHILD_STACK_BYTES, flags, nullptr);
  if (pid < 0) return errno;
  // Freed once the child is collected, when nothing runs on it any more.
  g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, collect_child, stack.release(), g_free);
  return 0;
}

}  // namespace

WebSandboxCheck check_web_sandbox(bool as_if_unavailable) {
  WebSandboxCheck check;
  WebSandboxFacts& facts = check.facts;
  facts.bubblewrap = !as_if_unavailable && access(BUBBLEWRAP_PATH, X_OK) == 0;
  facts.dbus_proxy = access(DBUS_PROXY_PATH, X_OK) == 0;
  facts.root = getuid() == 0;
  facts.max_user_namespaces = read_number("/proc/sys/user/max_user_namespaces");
  facts.max_net_namespaces = read_number("/proc/sys/user/max_net_namespaces");
  facts.unprivileged_userns_clone = read_number("/proc/sys/kernel/unprivileged_userns_clone");
  check.decision = decide_web_sandbox(facts);
  if (check.decision.reason == WebSandboxReason::NotTried) {
    facts.namespaces_error = try_namespaces(facts.root);
    check.decision = decide_web_sandbox(facts);
  }
  return check;
}

}  // namespace zel::platform
