// The refresh token in the keychain: against gnome-keyring in the test's private session
// (RefreshStore.*) and with no Secret Service at all (BareRefreshStore.*). Tokens are test values
// and are never printed: comparisons use EXPECT_TRUE(a == b).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config.hpp"
#include "loop.hpp"
#include "oidc/oidc.hpp"
#include "platform/keychain.hpp"

namespace zel::oidc {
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

std::optional<std::string> load() {
  auto answer = run<std::optional<std::string>>([](auto done) { return load_refresh(done); });
  EXPECT_TRUE(answer.has_value()) << "load_refresh never answered";
  return answer.value_or(std::nullopt);
}
std::optional<platform::Status> save(const std::string& token) {
  return run<platform::Status>([&](auto done) { return save_refresh(token, done); });
}
bool clear() {
  return run<bool>([](auto done) { return clear_refresh([done] { done(true); }); }).has_value();
}

// What any Secret Service client finds under the entry's attributes.
std::optional<std::string> stored_secret() {
  auto read = run<platform::Result<std::optional<std::string>>>([](auto done) {
    return platform::keychain::read_secret({config::APP_ID, "collab-refresh"}, 10s, done);
  });
  if (!read || !read->ok()) return std::nullopt;
  return read->value();
}

TEST(RefreshStore, SaveLoadClear) {
  for (const std::string token : {"test-refresh-토큰.x_y-z", "r"}) {
    const auto saved = save(token);
    ASSERT_TRUE(saved && saved->ok()) << (saved ? saved->error().message : "no answer");
    EXPECT_TRUE(load() == token);
    EXPECT_TRUE(stored_secret() == token) << "not under service io.tolvarine.console, user "
                                             "collab-refresh";
  }
  // An empty secret is no token.
  ASSERT_TRUE(save("").value_or(platform::error(platform::Errc::Failed, "")).ok());
  EXPECT_EQ(load(), std::nullopt);
  // Clearing twice is quiet, and nothing is left.
  EXPECT_TRUE(clear());
  EXPECT_TRUE(clear());
  EXPECT_EQ(load(), std::nullopt);
  EXPECT_EQ(stored_secret(), std::nullopt);
}

TEST(BareRefreshStore, WithoutASecretServiceNothingIsStoredAndOnlySavingSaysSo) {
  EXPECT_EQ(load(), std::nullopt);
  const auto saved = save("test-refresh");
  ASSERT_TRUE(saved.has_value());
  ASSERT_FALSE(saved->ok());
  EXPECT_FALSE(saved->error().message.empty());
  EXPECT_TRUE(clear());
}

}  // namespace
}  // namespace zel::oidc
