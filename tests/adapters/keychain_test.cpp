// The keychain against a real Secret Service (gnome-keyring, unlocked: Keychain.*), and against a
// session with no Secret Service or a hung one (BareKeychain.*). Secrets are fake and never
// printed: comparisons use EXPECT_TRUE(a == b). The calls are asynchronous; `run` waits for one on
// the test's own context.
#include "platform/keychain.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus_fixture.hpp"
#include "config.hpp"
#include "loop.hpp"
#include "platform/worker.hpp"

namespace zel {
namespace {

using namespace std::chrono_literals;
namespace keychain = platform::keychain;
using keychain::Entry;
using platform::Errc;
using platform::Result;
using ReadResult = Result<std::optional<std::string>>;

// Well below the 40 s that `run` waits, so a stuck call is expected to report its own time limit
// before the helper gives up.
constexpr auto LIMIT = 10s;

// Starts a call with `start(done)` and runs the test's context until it answers.
template <class Value, class Start>
Value run(Start&& start) {
  // Declared first, so the context outlives the operation running on it, and `answer` outlives the
  // callback's handle. A fresh context for each call keeps leftovers of one call out of the next.
  test::OwnContext context;
  std::optional<Value> answer;
  auto op = start([&](Value v) { answer.emplace(std::move(v)); });
  context.run_until([&] { return answer.has_value(); }, 40s);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // one.
  EXPECT_TRUE(answer.has_value()) << "the keychain call never answered";
  if (!answer) {
    // Without an answer the test has already failed, but the caller still needs a Value. A Result
    // is built from an error so that it cannot pass for success; other types get their default
    // value. The branch not chosen is not compiled, so Value does not have to support both.
    if constexpr (std::is_constructible_v<Value, platform::Error>) {
      return Value(platform::error(Errc::Failed, "no answer"));
    } else {
      return Value{};
    }
  }
  return std::move(*answer);
}

ReadResult read(const Entry& entry, std::chrono::milliseconds limit = LIMIT) {
  return run<ReadResult>([&](auto done) { return keychain::read_secret(entry, limit, done); });
}
platform::Result<void> write(const Entry& entry, const std::string& secret,
                             std::chrono::milliseconds limit = LIMIT) {
  return run<platform::Result<void>>(
      [&](auto done) { return keychain::write_secret(entry, secret, limit, done); });
}
platform::Result<void> remove(const Entry& entry, std::chrono::milliseconds limit = LIMIT) {
  return run<platform::Result<void>>(
      [&](auto done) { return keychain::delete_secret(entry, limit, done); });
}

// A failed read and an absent entry both become nullopt here. That is enough for comparing with an
// expected secret, but absence has to be checked with `no_entry`.
std::optional<std::string> secret_of(const ReadResult& result) {
  if (result.ok()) return result.value();
  return std::nullopt;
}

// Gives text for a failure message without the secret, which a successful result would hold.
std::string error_of(const ReadResult& result) {
  return result.ok() ? "" : result.error().message;
}

// Demands a successful read that found nothing, so a keychain that cannot be reached does not
// count as an empty one.
bool no_entry(const ReadResult& result) {
  return result.ok() && !result.value().has_value();
}

// What another Secret Service client sees of the entry's items in the default collection: the
// content type of each item carrying exactly the three attributes.
std::vector<std::string> content_types_in_default_collection(const Entry& entry) {
  // Stays empty when the service or the collection cannot be had, which fails a comparison with
  // the expected types instead of passing unnoticed.
  std::vector<std::string> types;
  // Secrets travel over a session, so it is opened together with the connection to the service.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  if (service == nullptr) return types;
  // Without LOAD_ITEMS the collection would come back with no items to walk through.
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_LOAD_ITEMS, nullptr, nullptr);
  if (collection != nullptr) {
    GList* items = secret_collection_get_items(collection);
    for (GList* l = items; l != nullptr; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      GHashTable* attrs = secret_item_get_attributes(item);
      // A missing attribute gives a null pointer, which g_strcmp0 accepts and treats as different
      // from a string. Further attributes, such as the schema's name, do not prevent a match.
      const bool match =
          g_strcmp0(static_cast<const char*>(g_hash_table_lookup(attrs, "service")),
                    entry.service.c_str()) == 0 &&
          g_strcmp0(static_cast<const char*>(g_hash_table_lookup(attrs, "username")),
                    entry.username.c_str()) == 0 &&
          g_strcmp0(static_cast<const char*>(g_hash_table_lookup(attrs, "target")), "default") == 0;
      g_hash_table_unref(attrs);
      // An item arrives without its secret, which has to be loaded before the content type can be
      // read. An item whose secret cannot be loaded is left out.
      if (match && secret_item_load_secret_sync(item, nullptr, nullptr)) {
        SecretValue* value = secret_item_get_secret(item);
        // A matching item without a value still adds an entry, an empty one, so the length of the
        // list keeps counting items.
        types.emplace_back(value != nullptr ? secret_value_get_content_type(value) : "");
        if (value != nullptr) secret_value_unref(value);
      }
    }
    // The list and a reference to each item belong to the caller, so both are released here.
    g_list_free_full(items, g_object_unref);
    g_object_unref(collection);
  }
  g_object_unref(service);
  return types;
}

// What `secret-tool lookup` finds by the three attributes alone, without any schema.
std::optional<std::string> lookup_by_attributes(const Entry& entry) {
  // The arguments go to the program directly and not through a shell, so they need no quoting. The
  // final null ends the list, and the strings are borrowed from `entry` for the length of the
  // call.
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
  // The program may run and still exit with a failure, and then its output is not taken as a
  // secret. `out` is freed in both cases.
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
  // The rows share one entry, so each write after the first replaces a value. That is why a single
  // content type is expected below, and why the lookup should find the last secret.
  const Entry entry{"zel.test.roundtrip", "user"};
  for (size_t i = 0; i < secrets.size(); ++i) {
    // Failures name the row number, since the secret itself must not be printed.
    ASSERT_TRUE(write(entry, secrets[i]).ok()) << "row " << i;
    EXPECT_TRUE(secret_of(read(entry)) == secrets[i]) << "row " << i;
  }
  // The item is a plain text item in the default collection, found by its three attributes.
  EXPECT_EQ(content_types_in_default_collection(entry), std::vector<std::string>{"text/plain"});
  EXPECT_TRUE(lookup_by_attributes(entry) == secrets.back());
}

TEST(Keychain, EntriesAreKeptApartByServiceAndUserName) {
  // `a` and `b` share the service, `a` and `c` the user name. Reading `c` catches a search by user
  // name alone, and `b` surviving the removal of `a` catches a deletion by service alone.
  const Entry a{"zel.test.apart", "first"}, b{"zel.test.apart", "second"},
      c{"zel.test.apart-2", "first"};
  ASSERT_TRUE(write(a, "zeld_test-a").ok());
  ASSERT_TRUE(write(b, "zeld_test-b").ok());
  EXPECT_TRUE(no_entry(read(c)));
  EXPECT_TRUE(remove(a).ok());
  EXPECT_TRUE(no_entry(read(a)));
  EXPECT_TRUE(secret_of(read(b)) == "zeld_test-b");
}

TEST(Keychain, ReplaceDeleteAndAbsentEntry) {
  const Entry entry{"zel.test.lifecycle", "user"};
  // Reading or deleting an entry that does not exist is a success with nothing found.
  EXPECT_TRUE(no_entry(read(entry)));
  EXPECT_TRUE(remove(entry).ok()) << "nothing to delete is no failure";

  ASSERT_TRUE(write(entry, "zeld_test-old").ok());
  ASSERT_TRUE(write(entry, "zeld_test-new").ok());
  const auto replaced = read(entry);  // one item: no ambiguity error
  EXPECT_TRUE(secret_of(replaced) == "zeld_test-new") << error_of(replaced);

  EXPECT_TRUE(remove(entry).ok());
  EXPECT_TRUE(no_entry(read(entry)));
}

// An item another client stored with the same three attributes under another schema name (so with
// another "xdg:schema" attribute) is the entry: read, replaced in place and deleted.
TEST(Keychain, AnItemIsFoundByItsThreeAttributesAlone) {
  // With SECRET_SCHEMA_NONE libsecret stores the schema's name as an attribute as well, which is
  // what makes this item differ from the program's own. The null name ends the attribute list.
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
  // The attributes are passed as name and value pairs, and the last null ends them.
  ASSERT_TRUE(secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "foreign",
                                         "zeld_test-foreign", nullptr, nullptr, "service",
                                         entry.service.c_str(), "username", entry.username.c_str(),
                                         "target", "default", nullptr));
  EXPECT_TRUE(secret_of(read(entry)) == "zeld_test-foreign");

  ASSERT_TRUE(write(entry, "zeld_test-mine").ok());
  const auto replaced = read(entry);
  EXPECT_TRUE(secret_of(replaced) == "zeld_test-mine") << error_of(replaced);

  EXPECT_TRUE(remove(entry).ok());
  // Also shows that the write above left no second item: a foreign one still lying beside it would
  // be found here.
  EXPECT_TRUE(no_entry(read(entry)));
}

// Bounds that make a missing Secret Service a quick failure, never a hang.
constexpr auto QUICK = 2s;

template <class F>
std::chrono::steady_clock::duration timed(F&& f) {
  // The steady clock is not moved by changes to the system time, so the bounds hold. `f` has to
  // block until its call is done, as the helpers built on `run` do.
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - start;
}

TEST(BareKeychain, WithoutASecretServiceEveryCallFailsQuickly) {
  const Entry entry{"zel.test.bare", "user"};
  // Starts out as a successful, empty read, the very result the test must not see, so a value left
  // unassigned fails the next check.
  ReadResult got = std::optional<std::string>{};
  // QUICK is 2 s and the call's own limit 10 s, so passing means that the missing service was
  // noticed and not waited out.
  EXPECT_LT(timed([&] { got = read(entry); }), QUICK);
  ASSERT_FALSE(got.ok()) << "a failure, not an empty keychain";
  EXPECT_EQ(got.code(), Errc::Unavailable) << got.error().message;
  EXPECT_FALSE(got.error().message.empty());

  platform::Result<void> wrote, deleted;
  EXPECT_LT(timed([&] { wrote = write(entry, "zeld_test-x"); }), QUICK);
  ASSERT_FALSE(wrote.ok());
  EXPECT_FALSE(wrote.error().message.empty());
  EXPECT_LT(timed([&] { deleted = remove(entry); }), QUICK);
  EXPECT_FALSE(deleted.ok());
}

TEST(BareKeychain, AServiceThatNeverAnswersEndsAtTheTimeLimitAndBlocksNothing) {
  test::HungService hung("org.freedesktop.secrets");
  // Without the bus name the calls would meet a missing service and fail at once, and the time
  // limit would go untested.
  ASSERT_TRUE(hung.owned());
  const Entry entry{"zel.test.hung", "user"};
  // The limit itself plus as much again for scheduling: 600 ms in all.
  const auto bound = 300ms + 300ms;

  ReadResult got = std::optional<std::string>{};
  EXPECT_LT(timed([&] { got = read(entry, 300ms); }), bound);
  EXPECT_EQ(got.code(), Errc::TimedOut);
  platform::Result<void> wrote, deleted;
  EXPECT_LT(timed([&] { wrote = write(entry, "zeld_test-x", 300ms); }), bound);
  EXPECT_EQ(wrote.code(), Errc::TimedOut);
  EXPECT_LT(timed([&] { deleted = remove(entry, 300ms); }), bound);
  EXPECT_EQ(deleted.code(), Errc::TimedOut);

  // On a worker, a call waiting for the hung service holds up none of the worker's other tasks.
  auto worker = platform::Worker::start("hung-test").value();
  std::atomic<bool> read_answered{false}, other_ran{false};
  // Shared between this thread and the tasks, which hold copies of the pointer, so the operation
  // lives as long as one of them may still use it.
  auto op = std::make_shared<platform::Operation>();
  worker.post([&, op] {
    *op = keychain::read_secret(entry, 2s, [&](ReadResult) { read_answered = true; });
  });
  worker.post([&] { other_ran = true; });
  // 500 ms is far below the read's 2 s limit, so a read that blocked the worker's thread would
  // keep the second task from running in time.
  EXPECT_TRUE(test::wait_until([&] { return other_ran.load(); }, 500ms));
  // Shows that the read was still waiting when the other task ran, so the check above was not
  // passed merely because the read had already ended.
  EXPECT_FALSE(read_answered);
  EXPECT_TRUE(test::wait_until([&] { return read_answered.load(); }, 5s));
  // Posted and not called directly, so that the operation is handled on the worker where it was
  // started.
  worker.post([op] { op->cancel(); });
  // The tasks refer to the two flags, which are declared after the worker and so are destroyed
  // before it. Stopping the worker here comes while they still exist.
  EXPECT_TRUE(worker.stop(2s).ok());
}

}  // namespace
}  // namespace zel
