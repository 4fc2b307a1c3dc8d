// The program's keychain entries (the chat's refresh token, the monitor token) through the one
// entry helper: against gnome-keyring in the test's private session (KeychainEntry.*) and with no
// Secret Service at all (BareKeychainEntry.*). Secrets are test values and are never printed:
// comparisons use EXPECT_TRUE(a == b).
#include "keychain_entry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config.hpp"
#include "loop.hpp"
#include "platform/keychain.hpp"

namespace zel {
namespace {

using namespace std::chrono_literals;

template <class Value, class Start>
std::optional<Value> run(Start&& start) {
  test::OwnContext context;
  std::optional<Value> answer;
  auto op = start([&](Value v) { answer.emplace(std::move(v)); });
  context.run_until([&] { return answer.has_value(); }, 40s);
  return answer;
}

std::optional<std::string> read(const KeychainEntry& entry) {
  auto answer = run<std::optional<std::string>>([&](auto done) { return entry.read(done); });
  EXPECT_TRUE(answer.has_value()) << "read never answered";
  return answer.value_or(std::nullopt);
}
std::optional<platform::Result<void>> write(const KeychainEntry& entry, const std::string& secret) {
  return run<platform::Result<void>>([&](auto done) { return entry.write(secret, done); });
}
bool remove(const KeychainEntry& entry) {
  return run<bool>([&](auto done) { return entry.remove([done] { done(true); }); }).has_value();
}

// What any Secret Service client finds under the entry's attributes.
std::optional<std::string> stored_secret(const char* username) {
  auto read = run<platform::Result<std::optional<std::string>>>([&](auto done) {
    return platform::keychain::read_secret({config::APP_ID, username}, 10s, done);
  });
  if (!read || !read->ok()) return std::nullopt;
  return read->value();
}

TEST(KeychainEntry, WriteReadRemoveUnderTheProgramsServiceName) {
  for (const char* username : {"collab-refresh", "monitor-token"}) {
    const KeychainEntry entry{config::APP_ID, username, 10s};
    for (const std::string secret : {"test-secret-토큰.x_y-z", "zeld_", "r"}) {
      const auto saved = write(entry, secret);
      ASSERT_TRUE(saved && saved->ok()) << (saved ? saved->error().message : "no answer");
      EXPECT_TRUE(read(entry) == secret) << username;
      EXPECT_TRUE(stored_secret(username) == secret)
          << "not under service io.tolvarine.console, user " << username;
    }
    // An empty secret is no secret.
    ASSERT_TRUE(write(entry, "").value_or(platform::error(platform::Errc::Failed, "")).ok());
    EXPECT_EQ(read(entry), std::nullopt);
    // Removing twice is quiet, and nothing is left.
    EXPECT_TRUE(remove(entry));
    EXPECT_TRUE(remove(entry));
    EXPECT_EQ(read(entry), std::nullopt);
    EXPECT_EQ(stored_secret(username), std::nullopt);
  }
}

TEST(BareKeychainEntry, WithoutASecretServiceNothingIsStoredAndOnlyWritingSaysSo) {
  const KeychainEntry entry{config::APP_ID, "collab-refresh", 10s};
  EXPECT_EQ(read(entry), std::nullopt);
  const auto saved = write(entry, "test-refresh");
  ASSERT_TRUE(saved.has_value());
  ASSERT_FALSE(saved->ok());
  EXPECT_FALSE(saved->error().message.empty());
  EXPECT_TRUE(remove(entry));
}

}  // namespace
}  // namespace zel
