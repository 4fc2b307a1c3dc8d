/*
 * Binds one service and user name to the platform's keychain calls and narrows each result to what
 * a caller may learn: a read folds failure into absence, a write passes its result through, and a
 * removal tells only that it has ended.
 */
#include "keychain_entry.hpp"

#include "platform/keychain.hpp"

namespace zel {

namespace keychain = platform::keychain;

platform::Operation KeychainEntry::read(
    std::function<void(std::optional<std::string>)> done) const {
  return keychain::read_secret(
      {service_, username_}, limit_,
      [done = std::move(done)](platform::Result<std::optional<std::string>> read) {
        // The order of the tests matters: the result must be ok before its optional is looked at,
        // and the optional filled before `empty()` is asked.
        if (!read.ok() || !read.value() || read.value()->empty()) return done(std::nullopt);
        done(std::move(*read.value()));
      });
}

platform::Operation KeychainEntry::write(std::string secret,
                                         std::function<void(platform::Result<void>)> done) const {
  return keychain::write_secret({service_, username_}, std::move(secret), limit_, std::move(done));
}

platform::Operation KeychainEntry::remove(std::function<void()> done) const {
  return keychain::delete_secret(
      {service_, username_}, limit_,
      [done = std::move(done)](const platform::Result<void>&) { done(); });
}

}  // namespace zel
