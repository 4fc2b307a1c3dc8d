#pragma once
// One secret of the program in the desktop keychain (service and user name), each call within the
// entry's time limit. The monitor token and the chat's refresh token are such entries.
//
// Asynchronous on the calling thread's context and answered there; dropping the returned operation
// abandons the call. No lock is taken: the later of two writes wins.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/operation.hpp"
#include "platform/result.hpp"

namespace zel {

class KeychainEntry {
 public:
  KeychainEntry(std::string service, std::string username, std::chrono::milliseconds limit)
      : service_(std::move(service)), username_(std::move(username)), limit_(limit) {}

  // The stored secret, or none: no item, an empty secret and every keychain failure alike.
  platform::Operation read(std::function<void(std::optional<std::string>)> done) const;

  // Stores `secret`, creating or replacing the item; a failure carries the keychain's description.
  platform::Operation write(std::string secret,
                            std::function<void(platform::Result<void>)> done) const;

  // Deletes the item; quiet about every failure, an absent item included.
  platform::Operation remove(std::function<void()> done) const;

 private:
  std::string service_;
  std::string username_;
  std::chrono::milliseconds limit_;
};

}  // namespace zel
