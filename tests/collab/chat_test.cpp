// The chat made on its own, without the application: a real worker, the keychain of the test's
// session, a provider that cannot be reached and a view that records the batches the chat hands
// it. What a window would show, it gets as batches from the worker; nothing waits for it.
#include "collab/chat.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loop.hpp"

namespace zel::collab {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Everything the chat handed to its view, and the addresses its sign-in opened.
struct Record {
  std::mutex mutex;
  std::vector<ChatBatch> batches;
  std::vector<std::string> opened;

  std::vector<json> events() {
    std::lock_guard lock(mutex);
    std::vector<json> all;
    for (const auto& batch : batches) {
      for (const auto& payload : batch.events()) all.push_back(json::parse(payload));
    }
    return all;
  }
  std::vector<std::string> states() {
    std::vector<std::string> states;
    for (const auto& e : events()) {
      if (e["kind"] == "status") states.push_back(e["data"]["state"]);
    }
    return states;
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mutex);
    return opened;
  }
};

bool wait(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST(Chat, MadeOnItsOwnItSignsInAndOutThroughItsViewAndClosesItsChannelWhenStopped) {
  const KeychainEntry refresh_store{"zel.test.chat", "collab-refresh", 10s};
  {
    test::OwnContext context;
    bool removed = false;
    auto op = refresh_store.remove([&] { removed = true; });
    ASSERT_TRUE(context.run_until([&] { return removed; }, 20s));
  }
  Record record;
  const std::string issuer = "http://127.0.0.1:9/realms/test";
  oidc::SignIn sign_in({issuer, "test-client", "test-agent"}, [&](const std::string& url) {
    std::lock_guard lock(record.mutex);
    record.opened.push_back(url);
  });
  auto worker = platform::Worker::start("chat-test");
  ASSERT_TRUE(worker.ok());
  Chat chat(worker.value(), ChatSettings{RELEASE_SCHEDULE.chat, "wss://127.0.0.1:9/v1/ws"},
            std::move(sign_in), refresh_store);
  EXPECT_FALSE(chat.queue(Login{})) << "a chat that has not started takes no command";

  chat.start([&](ChatBatch batch) {
    std::lock_guard lock(record.mutex);
    record.batches.push_back(std::move(batch));
  });
  // Nothing stored: signed out.
  ASSERT_TRUE(wait([&] { return record.states() == std::vector<std::string>{"loggedOut"}; }));
  EXPECT_EQ(chat.status_answer(false, "1.2.3"),
            json::parse(R"({"status":{"state":"loggedOut"},"me":null,"lastState":null,
                            "lang":"en","version":"1.2.3"})"));

  // The sign-in opens the provider's page once, with the loopback redirect.
  ASSERT_TRUE(chat.queue(Login{}));
  ASSERT_TRUE(wait([&] { return record.states().size() == 2 && record.urls().size() == 1; }));
  EXPECT_EQ(record.states().back(), "loggingIn");
  EXPECT_TRUE(record.urls()[0].starts_with(issuer + "/protocol/openid-connect/auth?"));
  EXPECT_NE(record.urls()[0].find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);

  // Signing out abandons it; a message while signed out goes nowhere and says nothing.
  ASSERT_TRUE(chat.queue(Logout{}));
  ASSERT_TRUE(chat.queue(Send{{{"t", "send"}, {"body", "x"}}}));
  ASSERT_TRUE(wait([&] { return record.states().size() == 3; }));
  EXPECT_EQ(record.states().back(), "loggedOut");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(record.events().size(), 3u);
  EXPECT_EQ(record.urls().size(), 1u);

  EXPECT_TRUE(chat.stop(2s).ok());
  EXPECT_FALSE(chat.queue(Login{})) << "a stopped chat's channel is closed";
}

}  // namespace
}  // namespace zel::collab
