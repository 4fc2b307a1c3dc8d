// The keychain and the monitor token store against a real Secret Service (gnome-keyring, unlocked:
// Keychain.*, TokenStore.*), and against a session with no Secret Service or a hung one
// (BareKeychain.*). Secrets are fake and never printed: comparisons use EXPECT_TRUE(a == b).
#include "platform/keychain.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bus_fixture.hpp"
#include "config.hpp"
#include "monitor/token_store.hpp"

namespace zel {
namespace {

using namespace std::chrono_literals;
using keychain::Entry;
using keychain::Error;
using keychain::NoEntry;

std::optional<std::string> secret_of(const keychain::ReadResult& result) {
  if (const auto* text = std::get_if<std::string>(&result)) return *text;
  return std::nullopt;
}

std::string error_of(const keychain::ReadResult& result) {
  if (const auto* error = std::get_if<Error>(&result)) return error->message;
  return "";
}

// What another Secret Service client sees of the entry's items in the default collection: the
// content type of each item carrying exactly the three attributes.
std::vector<std::string> content_types_in_default_collection(const Entry& entry) {
  std::vector<std::string> types;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  if (service == nullptr) return types;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_LOAD_ITEMS, nullptr, nullptr);
  if (collection != nullptr) {
    GList* items = secret_collection_get_items(collection);
    for (GList* l = items; l != nullptr; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      GHashTable* attrs = secret_item_get_attributes(item);
      const bool match =
          g_strcmp0(static_cast<const char*>(g_hash_table_lookup(attrs, "service")),
                    entry.service.c_str()) == 0 &&
          g_strcmp0(static_cast<const char*>(g_hash_table_lookup(attrs, "username")),
                    entry.username.c_str()) == 0 &&
          g_strcmp0(static_cast<const char*>(g_hash_table_lookup(attrs, "target")), "default") == 0;
      g_hash_table_unref(attrs);
      if (match && secret_item_load_secret_sync(item, nullptr, nullptr)) {
        SecretValue* value = secret_item_get_secret(item);
        types.emplace_back(value != nullptr ? secret_value_get_content_type(value) : "");
        if (value != nullptr) secret_value_unref(value);
      }
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(collection);
  }
  g_object_unref(service);
  return types;
}

// What `secret-tool lookup` finds by the three attributes alone, without any schema.
std::optional<std::string> lookup_by_attributes(const Entry& entry) {
  const gchar* argv[] = {"secret-tool", "lookup",
                         "service",     entry.service.c_str(),
                         "username",    entry.username.c_str(),
                         "target",      "default",
                         nullptr};
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                    nullptr, &out, nullptr, &status, nullptr)) {
    return std::nullopt;
  }
  std::optional<std::string> found;
  if (g_spawn_check_wait_status(status, nullptr)) found = out;
  g_free(out);
  return found;
}

TEST(Keychain, WriteThenReadGivesTheTextBackByteForByte) {
  const std::vector<std::string> secrets = {
      "zeld_test-0123456789abcdef",
      "새로고침 토큰 zeld_테스트",
      "  spaces, a tab\t and a line break\n",
      "😀 \"quotes\" \\ <&>",
  };
  const Entry entry{"zel.test.roundtrip", "user"};
  for (size_t i = 0; i < secrets.size(); ++i) {
    ASSERT_TRUE(keychain::write_secret(entry, secrets[i]).ok()) << "row " << i;
    EXPECT_TRUE(secret_of(keychain::read_secret(entry)) == secrets[i]) << "row " << i;
  }
  // The item is a plain text item in the default collection, found by its three attributes.
  EXPECT_EQ(content_types_in_default_collection(entry), std::vector<std::string>{"text/plain"});
  EXPECT_TRUE(lookup_by_attributes(entry) == secrets.back());
}

TEST(Keychain, EntriesAreKeptApartByServiceAndUserName) {
  const Entry a{"zel.test.apart", "first"}, b{"zel.test.apart", "second"},
      c{"zel.test.apart-2", "first"};
  ASSERT_TRUE(keychain::write_secret(a, "zeld_test-a").ok());
  ASSERT_TRUE(keychain::write_secret(b, "zeld_test-b").ok());
  EXPECT_TRUE(std::holds_alternative<NoEntry>(keychain::read_secret(c)));
  EXPECT_TRUE(keychain::delete_secret(a).ok());
  EXPECT_TRUE(std::holds_alternative<NoEntry>(keychain::read_secret(a)));
  EXPECT_TRUE(secret_of(keychain::read_secret(b)) == "zeld_test-b");
}

TEST(Keychain, ReplaceDeleteAndAbsentEntry) {
  const Entry entry{"zel.test.lifecycle", "user"};
  EXPECT_TRUE(std::holds_alternative<NoEntry>(keychain::read_secret(entry)));
  EXPECT_TRUE(keychain::delete_secret(entry).ok()) << "nothing to delete is no failure";

  ASSERT_TRUE(keychain::write_secret(entry, "zeld_test-old").ok());
  ASSERT_TRUE(keychain::write_secret(entry, "zeld_test-new").ok());
  const auto replaced = keychain::read_secret(entry);  // one item: no ambiguity error
  EXPECT_TRUE(secret_of(replaced) == "zeld_test-new") << error_of(replaced);

  EXPECT_TRUE(keychain::delete_secret(entry).ok());
  EXPECT_TRUE(std::holds_alternative<NoEntry>(keychain::read_secret(entry)));
}

// An item another client stored with the same three attributes under another schema name (so with
// another "xdg:schema" attribute) is the entry: read, replaced in place and deleted.
TEST(Keychain, AnItemIsFoundByItsThreeAttributesAlone) {
  const SecretSchema other = {"com.example.Other",
                              SECRET_SCHEMA_NONE,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};
  const Entry entry{"zel.test.foreign", "user"};
  ASSERT_TRUE(secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "foreign",
                                         "zeld_test-foreign", nullptr, nullptr, "service",
                                         entry.service.c_str(), "username", entry.username.c_str(),
                                         "target", "default", nullptr));
  EXPECT_TRUE(secret_of(keychain::read_secret(entry)) == "zeld_test-foreign");

  ASSERT_TRUE(keychain::write_secret(entry, "zeld_test-mine").ok());
  const auto replaced = keychain::read_secret(entry);
  EXPECT_TRUE(secret_of(replaced) == "zeld_test-mine") << error_of(replaced);

  EXPECT_TRUE(keychain::delete_secret(entry).ok());
  EXPECT_TRUE(std::holds_alternative<NoEntry>(keychain::read_secret(entry)));
}

const Entry MONITOR_ENTRY{config::APP_ID, "monitor-token"};

TEST(TokenStore, SetThenGetReturnsTheSameTextEvenTheBarePrefix) {
  for (const std::string token : {"zeld_test-모니터-token", "zeld_"}) {
    EXPECT_FALSE(monitor::set_token(token).has_value());
    EXPECT_TRUE(monitor::get_token() == token);
  }
  monitor::delete_token();
  EXPECT_FALSE(monitor::get_token().has_value());
  monitor::delete_token();  // nothing stored: still quiet
}

TEST(TokenStore, AStoredTextWithoutTheTokenFormReadsAsNoneAndStays) {
  const std::vector<std::string> stored = {"", "zeld", "ZELD_test", " zeld_test", "test-zeld_"};
  for (size_t i = 0; i < stored.size(); ++i) {
    ASSERT_TRUE(keychain::write_secret(MONITOR_ENTRY, stored[i]).ok()) << "row " << i;
    EXPECT_FALSE(monitor::get_token().has_value()) << "row " << i;
    EXPECT_TRUE(secret_of(keychain::read_secret(MONITOR_ENTRY)) == stored[i]) << "row " << i;
  }
  monitor::delete_token();
}

// Bounds that make a missing or hung Secret Service a quick failure, never a hang.
constexpr auto QUICK = 2s;

template <class F>
std::chrono::steady_clock::duration timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - start;
}

TEST(BareKeychain, WithoutASecretServiceEveryCallFailsQuickly) {
  const Entry entry{"zel.test.bare", "user"};
  keychain::ReadResult read;
  EXPECT_LT(timed([&] { read = keychain::read_secret(entry); }), QUICK);
  EXPECT_TRUE(std::holds_alternative<Error>(read)) << "a failure, not an empty keychain";
  EXPECT_FALSE(error_of(read).empty());

  keychain::Status wrote = platform::ok(), deleted = platform::ok();
  EXPECT_LT(timed([&] { wrote = keychain::write_secret(entry, "zeld_test-x"); }), QUICK);
  ASSERT_FALSE(wrote.ok());
  EXPECT_FALSE(wrote.error().message.empty());
  EXPECT_LT(timed([&] { deleted = keychain::delete_secret(entry); }), QUICK);
  EXPECT_FALSE(deleted.ok());

  std::optional<std::string> token, failure;
  EXPECT_LT(timed([&] { token = monitor::get_token(); }), QUICK);
  EXPECT_FALSE(token.has_value());
  EXPECT_LT(timed([&] { failure = monitor::set_token("zeld_test-x"); }), QUICK);
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(failure->empty());
  EXPECT_LT(timed([] { monitor::delete_token(); }), QUICK);
}

TEST(BareKeychain, AServiceThatNeverAnswersEndsAtTheTimeLimit) {
  test::HungService hung("org.freedesktop.secrets");
  ASSERT_TRUE(hung.owned());
  const Entry entry{"zel.test.hung", "user"};
  // The limit, plus the grace libsecret gets to wind down after the cancellation.
  const auto bound = 300ms + 2s + 500ms;

  keychain::ReadResult read;
  EXPECT_LT(timed([&] { read = keychain::read_secret(entry, 300ms); }), bound);
  EXPECT_TRUE(std::holds_alternative<Error>(read));
  keychain::Status wrote = platform::ok(), deleted = platform::ok();
  EXPECT_LT(timed([&] { wrote = keychain::write_secret(entry, "zeld_test-x", 300ms); }), bound);
  EXPECT_FALSE(wrote.ok());
  EXPECT_LT(timed([&] { deleted = keychain::delete_secret(entry, 300ms); }), bound);
  EXPECT_FALSE(deleted.ok());
}

}  // namespace
}  // namespace zel
