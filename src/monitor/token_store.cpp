/*
 * Reads, writes and deletes one keychain entry within the caller's time limit. Whether a stored
 * text has the token form is checked on reading.
 */
#include "monitor/token_store.hpp"

#include "config.hpp"
#include "monitor/token.hpp"
#include "platform/keychain.hpp"

namespace zel::monitor {
namespace {

namespace keychain = platform::keychain;

keychain::Entry token_entry() {
  return {config::APP_ID, "monitor-token"};
}

}  // namespace

platform::Operation get_token(Millis limit, std::function<void(std::optional<std::string>)> done) {
  return keychain::read_secret(
      token_entry(), limit,
      [done = std::move(done)](platform::Result<std::optional<std::string>> read) {
        // Order matters: the result must be ok before its value is read, and hold a text before
        // that is dereferenced.
        if (!read.ok() || !read.value() || !has_token_form(*read.value()))
          return done(std::nullopt);
        done(std::move(*read.value()));
      });
}

platform::Operation set_token(std::string token, Millis limit,
                              std::function<void(platform::Status)> done) {
  // The form is not checked here: get_token() would report a text without the prefix as nothing.
  return keychain::write_secret(token_entry(), std::move(token), limit, std::move(done));
}

platform::Operation delete_token(Millis limit, std::function<void()> done) {
  return keychain::delete_secret(token_entry(), limit,
                                 [done = std::move(done)](platform::Status) { done(); });
}

}  // namespace zel::monitor
