// The URL parser and both navigation policies on any text, with the sandbox build's hosts. Besides
// crashes and sanitizer reports, it checks the promises the windows rely on: a web URL has a
// lower-case host and a path, a window opened elsewhere gets the text as given (a web URL's
// backslashes read as slashes), and neither window keeps a page of a host it does not know.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "navigation.hpp"
#include "url.hpp"

namespace {

using namespace zel;

HostConfig sandbox_hosts() {
  HostConfig hosts;
  hosts.console_host = "127.0.0.1";
  hosts.extra_console_hosts = "localhost";
  hosts.issuer_host = "127.0.0.2";
  hosts.extra_issuer_hosts = "127.0.0.4";
  return hosts;
}

bool is_web(const Url& url) {
  return url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" || url.scheme == "wss";
}

bool is_inline(const Url& url) {
  return url.scheme == "about" || url.scheme == "blob" || url.scheme == "data";
}

bool has_upper(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const HostConfig hosts = sandbox_hosts();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = parse_url(text);
  if (!url) return 0;
  // The text as given, but for a web URL's backslashes, which read as slashes.
  check(url->full == text || text.find('\\') != std::string_view::npos);
  if (is_web(*url)) {
    const auto end = url->full.find_first_of("?#");
    check(url->full.substr(0, end).find('\\') == std::string::npos);
  }
  if (is_web(*url)) check(!url->host.empty() && !has_upper(url->host) && !url->path.empty());

  const bool own_host = is_console_host(hosts, url->host) || is_issuer_host(hosts, url->host);
  const MainNav main = decide_main(hosts, *url);
  if (main.proceeds()) {
    check(is_inline(*url) || own_host);
  } else {
    check(main.url == url->full);
  }
  if (decide_auth(hosts, *url) == AuthNav::FinishSignIn) {
    check(is_console_host(hosts, url->host));
  }
  return 0;
}
