#include "browser.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "oidc/callback.hpp"

namespace zel::test {
namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

LoopbackBrowser::Visit visit(int port, const std::string& request) {
  using Clock = std::chrono::steady_clock;
  LoopbackBrowser::Visit v;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const auto start = Clock::now();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return v;
  }
  if (request == LoopbackBrowser::HANG_UP) {
    ::shutdown(fd, SHUT_WR);
  } else if (!request.empty()) {
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  // Reads until the listener closes the connection; gives up after 30 s.
  char buffer[4096];
  while (Clock::now() - start < std::chrono::seconds(30)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      v.closed_by_listener = true;
      break;
    }
    v.answer.append(buffer, static_cast<size_t>(n));
  }
  v.closed_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  ::close(fd);
  return v;
}

}  // namespace

std::string query_value(const std::string& url, const std::string& name) {
  const auto question = url.find('?');
  if (question == std::string::npos) return "";
  return oidc::form_value(std::string_view(url).substr(question + 1), name).value_or("");
}

LoopbackBrowser::~LoopbackBrowser() {
  if (thread_.joinable()) thread_.join();
}

void LoopbackBrowser::open(const std::string& url) {
  std::lock_guard lock(mutex_);
  ++opens_;
  url_ = url;
  state_ = query_value(url, "state");
  challenge_ = query_value(url, "code_challenge");
  const std::string redirect = query_value(url, "redirect_uri");
  const auto colon = redirect.rfind(':');
  port_ = colon == std::string::npos ? 0 : std::atoi(redirect.c_str() + colon + 1);
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void LoopbackBrowser::run() {
  int port;
  std::string state;
  {
    std::lock_guard lock(mutex_);
    port = port_;
    state = state_;
  }
  for (const auto& request : requests_) {
    auto v = visit(
        port, replace_all(replace_all(request, "{state}", state), "{port}", std::to_string(port)));
    std::lock_guard lock(mutex_);
    visits_.push_back(std::move(v));
  }
}

std::vector<LoopbackBrowser::Visit> LoopbackBrowser::visits() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return visits_;
}

int LoopbackBrowser::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}
std::string LoopbackBrowser::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}
int LoopbackBrowser::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}
std::string LoopbackBrowser::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}
std::string LoopbackBrowser::challenge() const {
  std::lock_guard lock(mutex_);
  return challenge_;
}

}  // namespace zel::test
