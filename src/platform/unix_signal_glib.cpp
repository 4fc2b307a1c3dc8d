#include <glib-unix.h>

#include <utility>

#include "platform/unix_signal.hpp"

namespace zel::platform {

void on_unix_signal(int signum, std::function<void()> handler) {
  // The source belongs to the default context, the UI thread's, and stays for the process's life.
  g_unix_signal_add_full(
      G_PRIORITY_DEFAULT, signum,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_CONTINUE;
      },
      new std::function<void()>(std::move(handler)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace zel::platform
