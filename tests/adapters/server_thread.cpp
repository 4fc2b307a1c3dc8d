/*
 * Hosts a libsoup server on a background thread with a main context of its own. The constructor
 * starts the thread and returns once run() has tried to listen and set the port; the thread then
 * stays in its loop. The destructor has the loop quit from inside and joins, while run()
 * disconnects the server and releases what it made.
 */
#include "server_thread.hpp"

namespace zel::test {

ServerThread::ServerThread(std::function<void(SoupServer*)> setup, GTlsCertificate* tls) {
  thread_ = std::thread([this, setup = std::move(setup), tls] { run(setup, tls); });
  while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

ServerThread::~ServerThread() {
  // Queued in the server's context, so the quit is not lost if the loop has not begun to run yet.
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
}

void ServerThread::run(const std::function<void(SoupServer*)>& setup, GTlsCertificate* tls) {
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  SoupServer* server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate", tls, nullptr));
  setup(server);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  const auto options = tls ? SOUP_SERVER_LISTEN_HTTPS : static_cast<SoupServerListenOptions>(0);
  if (soup_server_listen(server, address, options, nullptr)) {
    GSList* uris = soup_server_get_uris(server);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  g_object_unref(address);
  g_object_unref(loopback);
  // Set after the context, loop and port that other threads read, and also when listening failed,
  // so the constructor's wait ends either way.
  ready_ = true;
  g_main_loop_run(loop_);
  soup_server_disconnect(server);
  g_object_unref(server);
  // Runs what the disconnect left queued while the context still exists.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

}  // namespace zel::test
