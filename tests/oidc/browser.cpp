/*
 * Plays the browser's side of a sign-in. open() notes the state, challenge and port from the
 * authorization URL and starts one thread, where run() fills in the placeholders, makes the visits
 * and stores the answers. The mutex guards what the two sides share; the requests and options are
 * not changed after construction and are read without it. Getters for results join the thread
 * first, and do so before locking, because run() needs the mutex to finish. The other getters
 * return what open() noted without waiting.
 */
#include "browser.hpp"

#include <optional>

#include "oidc/callback.hpp"

namespace zel::test {
namespace {

using namespace std::chrono_literals;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // expanded again. The pattern must not be empty.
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
  // Destroying a std::thread that is still joinable would terminate the program.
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
  // A second call updates the noted values but starts no second round of visits. The new thread
  // waits for the mutex until this function returns.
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
  std::vector<std::string> requests;
  for (const auto& request : requests_) {
    requests.push_back(
        replace_all(replace_all(request, "{state}", state), "{port}", std::to_string(port)));
  }
  // Lives until the end of the function, so the silent connections stay open beside the visits.
  std::optional<Connections> silent;
  if (options_.silent_first > 0) {
    silent.emplace(port, options_.silent_first);
    (void)silent->wait_connected(5s);
  }
  auto visits = visit_all(port, requests);
  // The comma expression waits first and counts afterwards; the wait's own result is not needed,
  // since the count shows how many were closed.
  const int closed = silent ? ((void)silent->wait_closed(5s), silent->closed_by_peer()) : 0;
  std::lock_guard lock(mutex_);
  visits_ = std::move(visits);
  silent_closed_ = closed;
}

std::vector<LoopbackBrowser::Visit> LoopbackBrowser::visit_all(
    int port, const std::vector<std::string>& requests) const {
  std::vector<Visit> visits;
  if (!options_.together) {
    for (const auto& request : requests) visits.push_back(visit(port, request));
    return visits;
  }
  Connections connections(port, static_cast<int>(requests.size()));
  (void)connections.wait_connected(5s);
  std::this_thread::sleep_for(200ms);  // for the listener to take them all
  for (std::size_t i = 0; i < requests.size(); ++i) {
    connections.send(static_cast<int>(i), requests[i]);
  }
  // Read in the order of the requests, so an answer's index is that of its request.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    visits.push_back(connections.read(static_cast<int>(i), 10s));
  }
  return visits;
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
int LoopbackBrowser::silent_closed() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return silent_closed_;
}

}  // namespace zel::test
