#pragma once
// The monitor token in the desktop keychain: service io.tolvarine.console, user "monitor-token".
// Plain blocking calls, callable from any thread; no lock is taken, the later of two writes wins.
#include <optional>
#include <string>
#include <string_view>

namespace zel::monitor {

// The stored token, or nothing when there is none, the keychain fails, or the stored text lacks
// the token form (such an entry is left where it is).
std::optional<std::string> get_token();

// Stores `token`, creating or replacing the entry. nullopt on success; on failure, the keychain's
// message text.
std::optional<std::string> set_token(std::string_view token);

// Deletes the entry; every failure, an absent entry included, is ignored.
void delete_token();

}  // namespace zel::monitor
