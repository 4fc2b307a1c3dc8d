#include "monitor/token_store.hpp"

#include <chrono>

#include "config.hpp"
#include "monitor/token.hpp"
#include "platform/keychain.hpp"

namespace zel::monitor {
namespace {

keychain::Entry token_entry() {
  return {config::APP_ID, "monitor-token"};
}

// Deleting runs on the UI thread (the tray's stop item): it gets a shorter limit than the
// calls that may have to wait for a person to answer an unlock prompt.
constexpr std::chrono::seconds DELETE_LIMIT{10};

}  // namespace

std::optional<std::string> get_token() {
  auto result = keychain::read_secret(token_entry());
  auto* secret = std::get_if<std::string>(&result);
  if (secret == nullptr || !has_token_form(*secret)) return std::nullopt;
  return std::move(*secret);
}

std::optional<std::string> set_token(std::string_view token) {
  auto written = keychain::write_secret(token_entry(), token);
  if (!written) return written.error().message;
  return std::nullopt;
}

void delete_token() {
  keychain::delete_secret(token_entry(), DELETE_LIMIT);
}

}  // namespace zel::monitor
