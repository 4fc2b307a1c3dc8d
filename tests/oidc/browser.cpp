#include "browser.hpp"

#include "oidc/callback.hpp"

namespace zel::test {
namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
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
