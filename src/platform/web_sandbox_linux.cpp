// The facts of the web sandbox decision, read on this system before the first web process starts:
// two access() calls, two small /proc files, and one child made straight into the namespaces
// bubblewrap makes. Sound where the cheap facts are not: a container's seccomp filter or a
// security module can refuse namespaces whatever the kernel's limits say, and only making them
// shows it. The child exits at once and the parent waits only until it has (CLONE_VFORK); the
// kernel takes the namespaces down after that, so the main loop collects the child later.
#include <fcntl.h>
#include <glib.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/web_sandbox.hpp"

namespace zel::platform {
namespace {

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

// The namespaces WebKit asks bubblewrap for (pid, network, IPC, UTS), the mount namespace
// bubblewrap always makes, and a user namespace unless it runs as root.
int try_namespaces(bool root) {
  int flags = CLONE_VM | CLONE_VFORK | SIGCHLD | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET |
              CLONE_NEWIPC | CLONE_NEWUTS;
  if (!root) flags |= CLONE_NEWUSER;
  alignas(16) char stack[8192];
  const pid_t pid = clone(exit_at_once, stack + sizeof stack, flags, nullptr);
  if (pid < 0) return errno;
  g_child_watch_add(pid, collect_child, nullptr);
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
  facts.unprivileged_userns_clone = read_number("/proc/sys/kernel/unprivileged_userns_clone");
  check.decision = decide_web_sandbox(facts);
  if (check.decision.reason == WebSandboxReason::NotTried) {
    facts.namespaces_error = try_namespaces(facts.root);
    check.decision = decide_web_sandbox(facts);
  }
  return check;
}

}  // namespace zel::platform
