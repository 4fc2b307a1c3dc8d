#pragma once
// The desktop keychain (freedesktop Secret Service). An entry is one item identified by the
// attributes `service`, `username` and `target` = "default"; its secret is UTF-8 text.
//
// Every call is asynchronous on the calling thread's context and answers there, within its time
// limit: an unlock prompt nobody answers, or a service that stopped answering, ends as TimedOut
// when the limit passes, and blocks nothing meanwhile. Each call opens the service anew.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/operation.hpp"
#include "platform/result.hpp"

namespace zel::platform::keychain {

struct Entry {
  std::string service;
  std::string username;
};

// The secret, or nullopt when no item matches. Errors: TimedOut; Unavailable (no Secret Service);
// Refused (the item stayed locked); Invalid (more than one matching item, a secret that is not
// UTF-8); Failed (anything else, with the keychain's message).
using ReadDone = std::function<void(Result<std::optional<std::string>>)>;
using Done = std::function<void(Result<void>)>;

Operation read_secret(const Entry& entry, std::chrono::milliseconds limit, ReadDone done);

// Creates the item in the default collection, or replaces the secret of the existing one, with the
// content type "text/plain".
Operation write_secret(const Entry& entry, std::string secret, std::chrono::milliseconds limit,
                       Done done);

// Deletes every item matching the entry; no matching item counts as success.
Operation delete_secret(const Entry& entry, std::chrono::milliseconds limit, Done done);

}  // namespace zel::platform::keychain
