#pragma once
// The monitor token in the desktop keychain: service io.tolvarine.console, user "monitor-token".
// Asynchronous on the calling thread's context, each within `limit`; no lock is taken, and the
// later of two writes wins.
#include <functional>
#include <optional>
#include <string>

#include "platform/operation.hpp"
#include "platform/result.hpp"
#include "schedule.hpp"

namespace zel::monitor {

// The stored token, or nothing when there is none, the keychain fails, or the stored text lacks
// the token form (such an entry is left where it is).
platform::Operation get_token(Millis limit, std::function<void(std::optional<std::string>)> done);

// Stores `token`, creating or replacing the entry; a failure carries the keychain's message.
platform::Operation set_token(std::string token, Millis limit,
                              std::function<void(platform::Status)> done);

// Deletes the entry; every failure, an absent entry included, is ignored.
platform::Operation delete_token(Millis limit, std::function<void()> done);

}  // namespace zel::monitor
