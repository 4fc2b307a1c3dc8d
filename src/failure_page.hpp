#pragma once
// The page the main window shows when the console cannot be reached, in place of the web engine's
// own error page: the product, the address, what failed in plain words, and a button that tries
// again.
#include <string>
#include <string_view>

namespace zel {

// What failed, as the page tells it.
enum class LoadFailureKind {
  Refused,       // nothing answered at the address
  NameNotFound,  // the host name did not resolve
  Tls,           // the server's certificate was not accepted
  TimedOut,      // the server did not answer in time
  Dropped,       // the connection broke off, or any other failure of the transfer
};

struct FailurePage {
  std::string_view product;  // the program's name
  bool korean = true;
  std::string_view address;    // what failed to load, as the engine reported it
  std::string_view retry_url;  // where "try again" goes
  LoadFailureKind kind = LoadFailureKind::Dropped;
};

// The longest address the page shows, in characters.
inline constexpr std::size_t MAX_ADDRESS_CHARS = 200;

// A whole HTML document with no outside resources. The address is shown cleaned and escaped; the
// retry URL is used as a link, escaped.
std::string failure_page_html(const FailurePage& page);

}  // namespace zel
