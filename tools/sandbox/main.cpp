// zel-sandbox: a local stand-in for the ZelCloud services on loopback addresses (see README.md).
// This file starts it: arguments, the certificate, one server per service and its listeners, the
// main loop. Each service is a file of its own (console, issuer, other, chat, control); shared.*
// holds the request log, the page reports and the helpers that answer.

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "chat.hpp"
#include "console.hpp"
#include "control.hpp"
#include "issuer.hpp"
#include "other.hpp"
#include "sandbox_addresses.hpp"
#include "shared.hpp"

namespace {

using namespace zel::sandbox;
namespace addr = zel::sandbox::addresses;

// Makes the self-signed certificate on first start: CA:TRUE so that clients can use it as their
// trust anchor, and one SAN per sandbox address.
bool ensure_certificate(const std::string& dir, std::string& err) {
  const std::string cert = dir + "/cert.pem";
  const std::string key = dir + "/key.pem";
  if (g_file_test(cert.c_str(), G_FILE_TEST_EXISTS) && g_file_test(key.c_str(), G_FILE_TEST_EXISTS))
    return true;
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    err = "cannot create " + dir;
    return false;
  }
  const std::string names = std::string("subjectAltName=") + addr::CERT_NAMES;
  const char* argv[] = {"openssl",
                        "req",
                        "-x509",
                        "-newkey",
                        "rsa:2048",
                        "-nodes",
                        "-sha256",
                        "-days",
                        "3650",
                        "-subj",
                        "/CN=zel-sandbox",
                        "-keyout",
                        key.c_str(),
                        "-out",
                        cert.c_str(),
                        "-addext",
                        "basicConstraints=critical,CA:TRUE",
                        "-addext",
                        names.c_str(),
                        nullptr};
  const mode_t old_mask = umask(077);
  GError* raw = nullptr;
  gint status = 0;
  gchar* out = nullptr;
  gchar* errout = nullptr;
  const bool spawned = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                    nullptr, nullptr, &out, &errout, &status, &raw);
  umask(old_mask);
  gerror error{raw};
  const std::string openssl_err = errout ? errout : "";
  g_free(out);
  g_free(errout);
  if (!spawned) {
    err = std::string("cannot run openssl: ") + error->message;
    return false;
  }
  if (!g_spawn_check_wait_status(status, nullptr)) {
    err = "openssl failed: " + openssl_err;
    return false;
  }
  g_chmod(key.c_str(), 0600);
  g_chmod(cert.c_str(), 0644);
  return true;
}

// One address a service's server listens on.
struct Listener {
  SoupServer* server;
  const char* host;
  unsigned short port;
  bool tls;
};

bool listen(const Listener& l, std::string& err) {
  gobj<GInetAddress> addr{g_inet_address_new_from_string(l.host)};
  gobj<GSocketAddress> sa{g_inet_socket_address_new(addr.get(), l.port)};
  GError* raw = nullptr;
  const auto opts = l.tls ? SOUP_SERVER_LISTEN_HTTPS : static_cast<SoupServerListenOptions>(0);
  if (!soup_server_listen(l.server, sa.get(), opts, &raw)) {
    gerror e{raw};
    err = std::string(l.host) + ":" + std::to_string(l.port) + ": " + e->message;
    return false;
  }
  return true;
}

// The demo's monitor token, kept in the state directory (mode 0600) so that a token pasted into
// the program stays accepted across restarts of the sandbox. Made at first use.
bool demo_token(const std::string& state_dir, std::string& token, std::string& err) {
  const std::string path = state_dir + "/demo-token";
  gchar* text = nullptr;
  gsize length = 0;
  if (g_file_get_contents(path.c_str(), &text, &length, nullptr)) {
    token.assign(text, length);
    g_free(text);
    while (!token.empty() && (token.back() == '\n' || token.back() == ' ')) token.pop_back();
    if (token.rfind("zeld_", 0) == 0) return true;
  }
  unsigned char random[20];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    err = "no random bytes for the demo token";
    return false;
  }
  token = "zeld_";
  for (unsigned char b : random) {
    static constexpr char HEX[] = "0123456789abcdef";
    token += HEX[b >> 4];
    token += HEX[b & 15];
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  const bool written = fd >= 0 && fchmod(fd, 0600) == 0 &&
                       write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
  if (fd >= 0) close(fd);
  if (!written) err = "cannot write " + path;
  return written;
}

// What the console's usage summary shows in the demo: the demo token is accepted, and three
// clusters run (POST /cluster changes their status).
Summary demo_summary(std::string token) {
  Summary demo;
  demo.tokens = {std::move(token)};
  demo.counts = {{"clusters", 3}, {"nodes", 12}};
  demo.clusters = json::array({
      {{"id", "c-seoul"}, {"name", "prod-seoul"}, {"status", "ACTIVE"}},
      {{"id", "c-busan"}, {"name", "stage-busan"}, {"status", "ACTIVE"}},
      {{"id", "c-jeju"}, {"name", "dev-jeju"}, {"status", "ACTIVE"}},
  });
  return demo;
}

gboolean on_signal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string state_dir;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--state-dir" && i + 1 < argc) {
      state_dir = argv[++i];
    } else if (a == "--demo") {
      demo = true;
    } else {
      std::fprintf(stderr, "usage: zel-sandbox --state-dir DIR [--demo]\n");
      return 2;
    }
  }
  if (state_dir.empty()) {
    std::fprintf(stderr, "usage: zel-sandbox --state-dir DIR [--demo]\n");
    return 2;
  }
  if (!g_path_is_absolute(state_dir.c_str())) {
    char* cwd = g_get_current_dir();
    state_dir = std::string(cwd) + "/" + state_dir;
    g_free(cwd);
  }

  std::string err;
  if (!ensure_certificate(state_dir, err)) {
    std::fprintf(stderr, "zel-sandbox: %s\n", err.c_str());
    return 1;
  }
  GError* raw = nullptr;
  gobj<GTlsCertificate> cert{g_tls_certificate_new_from_files(
      (state_dir + "/cert.pem").c_str(), (state_dir + "/key.pem").c_str(), &raw)};
  if (!cert) {
    gerror e{raw};
    std::fprintf(stderr, "zel-sandbox: cannot load the certificate: %s\n", e->message);
    return 1;
  }

  // The services, each with its own state, and the control API that scripts them.
  Journal journal;
  Console console(journal);
  Identity identity(journal);
  Issuer issuer(journal, identity);
  Other other(journal);
  // The chat server accepts the identity provider's access tokens, and the test tokens given
  // through the control API (POST /chat).
  Chat chat(journal, [&identity](const std::string& token) {
    const auto access = identity.check_access(token);
    switch (access.kind) {
      case AccessInfo::Valid:
        return AccessVerdict{AccessVerdict::Valid, access.user};
      case AccessInfo::Expired:
        return AccessVerdict{AccessVerdict::Expired, {}};
      case AccessInfo::Unknown:
        break;
    }
    return AccessVerdict{};
  });
  Control control({journal, console, issuer, identity, other, chat});
  if (demo) {
    std::string token;
    if (!demo_token(state_dir, token, err)) {
      std::fprintf(stderr, "zel-sandbox: %s\n", err.c_str());
      return 1;
    }
    console.set_defaults(demo_summary(std::move(token)));
  }

  auto console_server = make_server(cert.get());
  auto issuer_server = make_server(cert.get());
  auto other_server = make_server(cert.get());
  auto chat_server = make_server(cert.get());
  auto control_server = make_server(cert.get());
  console.attach(console_server.get());
  issuer.attach(issuer_server.get());
  other.attach(other_server.get());
  chat.attach(chat_server.get());
  control.attach(control_server.get());

  // The console also answers as EXTRA_CONSOLE_HOST, a name for its own address.
  const Listener listeners[] = {
      {control_server.get(), addr::CONTROL_HOST, addr::CONTROL_PORT, false},
      {console_server.get(), addr::CONSOLE_HOST, addr::CONSOLE_PORT, true},
      {issuer_server.get(), addr::ISSUER_HOST, addr::ISSUER_PORT, true},
      {issuer_server.get(), addr::EXTRA_ISSUER_HOST, addr::ISSUER_PORT, true},
      {other_server.get(), addr::OTHER_HOST, addr::OTHER_PORT, false},
      {chat_server.get(), addr::CHAT_HOST, addr::CHAT_PORT, true},
  };
  for (const Listener& l : listeners) {
    if (!listen(l, err)) {
      std::fprintf(stderr, "zel-sandbox: cannot listen on %s (is another sandbox running?)\n",
                   err.c_str());
      return 1;
    }
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGINT, on_signal, loop);
  g_unix_signal_add(SIGTERM, on_signal, loop);
  std::printf("ready\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  console.finish_held();
  identity.reset();
  g_main_loop_unref(loop);
  return 0;
}
