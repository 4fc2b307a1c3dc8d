// What one read of the loopback listener gives, on any bytes: the request line and the redirect's
// outcome. Besides crashes and sanitizer reports it checks that the request line is valid UTF-8
// without a line feed, that a code is never empty, that the outcome does not depend on bytes
// after the first line, and that a query's values come back from their own form encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "oidc/callback.hpp"
#include "platform/form.hpp"

using namespace zel::oidc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > CALLBACK_READ_BYTES) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string line = request_line(bytes);
  if (utf8_lossy(line) != line) std::abort();  // valid UTF-8 is left as it is
  if (line.find('\n') != std::string::npos) std::abort();

  // The expected state: the text after the last '=' of the input's first line, so that the
  // fuzzer can reach the accepting paths.
  const std::string state =
      line.substr(line.rfind('=') == std::string::npos ? line.size() : line.rfind('=') + 1);
  const auto outcome = parse_callback(line, state);
  if (const auto* code = std::get_if<CallbackCode>(&outcome); code && code->code.empty()) {
    std::abort();
  }
  // Only the first line counts: what follows its line feed cannot change the outcome.
  if (const auto lf = bytes.find('\n'); lf != std::string_view::npos) {
    const std::string other = std::string(bytes.substr(0, lf)) + "\nHost: x\r\n\r\n";
    if (parse_callback(request_line(other), state) != outcome) std::abort();
  }

  // A value written by the form encoder is read back as written (once valid UTF-8).
  const std::string value = utf8_lossy(bytes.substr(0, 64));
  const std::string query = "a=1&code=" + zel::platform::form_urlencode({{"x", value}}).substr(2);
  if (form_value(query, "code") != value) std::abort();
  return 0;
}
