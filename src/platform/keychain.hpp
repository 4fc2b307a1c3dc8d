#pragma once
// The desktop keychain (freedesktop Secret Service). An entry is one item identified by the
// attributes `service`, `username` and `target` = "default"; its secret is UTF-8 text.
//
// Every call blocks the calling thread for one exchange with the keychain service, and never for
// longer than its time limit: an unlock prompt nobody answers, or a service that stopped
// answering, ends as a failure once the limit has passed. Each call opens the service anew.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/result.hpp"

namespace zel::keychain {

struct Entry {
  std::string service;
  std::string username;
};

// No item matches the entry.
struct NoEntry {};

// Failures carry the keychain's message text, or ours when it did not answer in time.
using platform::Error;
using platform::Status;

// The secret, no entry, or a failure (service unreachable, locked, more than one matching item,
// a secret that is not UTF-8, time limit).
using ReadResult = std::variant<std::string, NoEntry, Error>;

// An unlock prompt may be on screen for a person to answer; this is how long it may take.
inline constexpr std::chrono::milliseconds DEFAULT_TIME_LIMIT{30000};

ReadResult read_secret(const Entry& entry, std::chrono::milliseconds limit = DEFAULT_TIME_LIMIT);

// Creates the item in the default collection, or replaces the secret of the existing one, with
// the content type "text/plain".
Status write_secret(const Entry& entry, std::string_view secret,
                    std::chrono::milliseconds limit = DEFAULT_TIME_LIMIT);

// Deletes every item matching the entry; no matching item counts as success.
Status delete_secret(const Entry& entry, std::chrono::milliseconds limit = DEFAULT_TIME_LIMIT);

}  // namespace zel::keychain
