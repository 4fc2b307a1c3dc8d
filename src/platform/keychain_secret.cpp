// The keychain over libsecret's asynchronous API, on the calling thread's context.
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/detail/operation_state.hpp"
#include "platform/handles.hpp"
#include "platform/keychain.hpp"

namespace zel::platform::keychain {
namespace {

// Items are found by the three attributes alone, whatever schema name a store recorded.
const SecretSchema SCHEMA = {"org.freedesktop.Secret.Generic",
                             SECRET_SCHEMA_DONT_MATCH_NAME,
                             {
                                 {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                             },
                             0,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};

// Read and write both refuse to pick one of several matches, so neither returns nor overwrites an
// arbitrary item. Delete does not count matches and never reports this.
constexpr const char* AMBIGUOUS = "more than one keychain item matches the entry";

// Builds the attribute table that search, store and clear all take, so an item stored here is
// found again by the same three strings. The table frees its keys and values with g_free, which is
// why even the literals are duplicated.
ghash attributes(const Entry& entry) {
  ghash table{g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)};
  g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(entry.service.c_str()));
  g_hash_table_insert(table.get(), g_strdup("username"), g_strdup(entry.username.c_str()));
  g_hash_table_insert(table.get(), g_strdup("target"), g_strdup("default"));
  return table;
}

// Turns a GLib error into ours. A missing error or an empty message gives Failed with `fallback`,
// so the caller always has some text to show.
Error keychain_error(const GError* error, const char* fallback) {
  if (error == nullptr || error->message == nullptr || *error->message == '\0') {
    return platform::error(Errc::Failed, fallback);
  }
  // Stripping rewrites the message in place and `error` is const, hence the copy. It removes the
  // D-Bus prefix: "GDBus.Error:org.example.Oops: no luck" becomes "no luck". Domain and code stay
  // as they were, so the matches below can use the original.
  gerror copy{g_error_copy(error)};
  if (g_dbus_error_is_remote_error(copy.get())) g_dbus_error_strip_remote_error(copy.get());
  // No Secret Service on the bus, or none that can be started.
  const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
                      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
  return platform::error(absent ? Errc::Unavailable : Errc::Failed, copy->message);
}

// One keychain call: its steps run one after another, each started with the call's cancellable
// and answered on the context that was the thread's default when the call began.
template <class Value>
struct Call : std::enable_shared_from_this<Call<Value>> {
  // Shared with the handle returned to the caller, so cancelling there and finishing here act on
  // the same state.
  std::shared_ptr<Operation::State> op = std::make_shared<Operation::State>();
  std::function<void(Result<Value>)> done;
  Entry entry;
  // The attribute table and the objects below are owned by the call because the steps pass them to
  // libsecret as raw pointers.
  ghash query;
  gobj<SecretService> service;
  // Filled by search(); an empty list is a null pointer, which g_list_length counts as 0.
  gobj_list items;
  // Set by write_secret only, before the first step starts.
  owned<SecretValue, secret_value_unref> value;

  // Every outcome ends here: a value, a step's error or the time limit. Whichever takes the answer
  // first runs `done`; a later one returns without touching it.
  void finish(Result<Value> result) {
    if (!op->take_answer()) return;
    // Moved to a local first, so the callback and what it captured are released when this returns,
    // even if a pending step still holds the call.
    auto callback = std::move(done);
    done = nullptr;
    callback(std::move(result));
  }

  // Starts a step; `next` gets the step's result unless the call has ended meanwhile.
  template <class Start, class Next>
  void step(Start&& start, Next next) {
    struct Hop {
      std::shared_ptr<Call> call;
      Next next;
    };
    // The hop carries a strong reference through the C callback's data pointer. Between steps
    // nothing else needs to hold the call; the callback takes the hop back and frees it on every
    // path.
    auto* hop = new Hop{this->shared_from_this(), std::move(next)};
    start(
        op->cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Hop> hop{static_cast<Hop*>(data)};
          // Without this check a call that had already ended could go on to its next step, for
          // example storing a secret after the caller was told it timed out.
          if (hop->call->op->answered) return;  // cancelled or timed out meanwhile
          hop->next(*hop->call, source, result);
        },
        hop);
  }

  // Opens a connection of its own to the Secret Service (not libsecret's process-wide one, whose
  // callbacks would belong to whichever thread happened to create it), then runs `next`.
  template <class Next>
  void open(Next next) {
    step(
        [](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, c, cb, data);
        },
        [next = std::move(next)](Call& call, GObject*, GAsyncResult* result) {
          gerror error;
          // The service is kept in the call because later steps start from it and need it again to
          // collect their results.
          call.service.reset(secret_service_open_finish(result, out(error)));
          if (!call.service) {
            return call.finish(keychain_error(error.get(), "the keychain could not be opened"));
          }
          next(call);
        });
  }

  // The items matching the entry in every collection, unlocked (which may prompt).
  template <class Next>
  void search(bool load_secrets, Next next) {
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    // Secrets are loaded for reading only; a write needs just the items themselves.
    if (load_secrets) flags = static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_LOAD_SECRETS);
    // Plain pointers are enough for the lambda: step() runs it before returning, and the hop keeps
    // their owner, the call, alive until the answer.
    SecretService* service = this->service.get();
    GHashTable* query = this->query.get();
    step([=](GCancellable* c, GAsyncReadyCallback cb,
             gpointer data) { secret_service_search(service, &SCHEMA, query, flags, c, cb, data); },
         [next = std::move(next)](Call& call, GObject*, GAsyncResult* result) {
           gerror error;
           call.items.reset(secret_service_search_finish(call.service.get(), result, out(error)));
           // Tested by the error, not by the list: a null list is also what a search without
           // matches returns.
           if (error) {
             return call.finish(keychain_error(error.get(), "the keychain could not be searched"));
           }
           next(call);
         });
  }
};

// Prepares a call without starting it. The limit is set once, for all steps together: with 30000
// ms, a search whose unlock prompt takes 25 s leaves about 5 s for the store after it.
template <class Value>
std::shared_ptr<Call<Value>> make_call(const Entry& entry, std::chrono::milliseconds limit,
                                       std::function<void(Result<Value>)> done) {
  auto call = std::make_shared<Call<Value>>();
  call->done = std::move(done);
  call->entry = entry;
  call->query = attributes(entry);
  // Weak, because the call owns `op` and `op` owns this function; a strong reference would be a
  // cycle that keeps both alive.
  call->op->on_expire = [weak = std::weak_ptr<Call<Value>>(call)] {
    if (auto c = weak.lock())
      c->finish(error(Errc::TimedOut, "the keychain did not answer in time"));
  };
  call->op->set_time_limit(limit);
  return call;
}

}  // namespace

// Runs open, then search, then reads the secret from the single match. Once this returns, the
// pending step's hop is what keeps the call alive.
Operation read_secret(const Entry& entry, std::chrono::milliseconds limit, ReadDone done) {
  using Value = std::optional<std::string>;
  auto call = make_call<Value>(entry, limit, std::move(done));
  Operation handle = Operation::State::handle(call->op);
  call->open([](Call<Value>& call) {
    call.search(true, [](Call<Value>& call) {
      const guint count = g_list_length(call.items.get());
      // An empty optional means no entry, and is a success; an item with an empty secret gives an
      // empty string instead.
      if (count == 0) return call.finish(Value{});
      if (count > 1) return call.finish(error(Errc::Invalid, AMBIGUOUS));
      owned<SecretValue, secret_value_unref> value{
          secret_item_get_secret(SECRET_ITEM(call.items.get()->data))};
      // The search asks for unlocking, but an item can still come back without its secret loaded,
      // which shows as null here.
      if (!value) return call.finish(error(Errc::Refused, "the keychain item is locked"));
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      // Given an explicit length, the check also rejects zero bytes inside the secret.
      if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        return call.finish(error(Errc::Invalid, "the keychain item's secret is not UTF-8 text"));
      }
      // Copied by length, since `bytes` belongs to `value` and goes with it.
      call.finish(Value{std::string(bytes, length)});
    });
  });
  return handle;
}

// Runs open, then search, then one of two last steps: replace the secret of the single match, or
// store a new item.
Operation write_secret(const Entry& entry, std::string secret, std::chrono::milliseconds limit,
                       Done done) {
  struct Nothing {};
  // Adapts the call's Result<Nothing> to the Result<void> that `done` takes; an error passes
  // through unchanged.
  auto call = make_call<Nothing>(entry, limit, [done = std::move(done)](const Result<Nothing>& r) {
    done(r.ok() ? ok() : Result<void>(r.error()));
  });
  // Holds its own copy of the bytes, as `secret` is gone long before the storing step runs.
  call->value.reset(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  Operation handle = Operation::State::handle(call->op);
  call->open([](Call<Nothing>& call) {
    // An existing item gets the new secret, whatever else it carries (another schema name,
    // another collection); only when there is none is a new one made in the default collection.
    call.search(false, [](Call<Nothing>& call) {
      const guint count = g_list_length(call.items.get());
      if (count > 1) return call.finish(error(Errc::Invalid, AMBIGUOUS));
      if (count == 1) {
        // Borrowed from `items`, which the call keeps until the step has answered.
        auto* item = SECRET_ITEM(call.items.get()->data);
        SecretValue* value = call.value.get();
        return call.step(
            [=](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
              secret_item_set_secret(item, value, c, cb, data);
            },
            [](Call<Nothing>& call, GObject* source, GAsyncResult* result) {
              gerror error;
              if (!secret_item_set_secret_finish(SECRET_ITEM(source), result, out(error))) {
                return call.finish(
                    keychain_error(error.get(), "the keychain refused to store the secret"));
              }
              call.finish(Nothing{});
            });
      }
      // The name a person sees in a keychain manager: username "ann" and service "mail" give "ann
      // (mail)". Searches go by the attributes, not by this.
      const std::string label = call.entry.username + " (" + call.entry.service + ")";
      SecretService* service = call.service.get();
      GHashTable* query = call.query.get();
      SecretValue* value = call.value.get();
      call.step(
          [=](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_service_store(service, &SCHEMA, query, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 value, c, cb, data);
          },
          [](Call<Nothing>& call, GObject*, GAsyncResult* result) {
            gerror error;
            if (!secret_service_store_finish(call.service.get(), result, out(error))) {
              return call.finish(
                  keychain_error(error.get(), "the keychain refused to store the secret"));
            }
            call.finish(Nothing{});
          });
    });
  });
  return handle;
}

// Needs no search of its own: clearing works on the attributes directly, so duplicates that make
// read and write fail can still be removed here.
Operation delete_secret(const Entry& entry, std::chrono::milliseconds limit, Done done) {
  struct Nothing {};
  auto call = make_call<Nothing>(entry, limit, [done = std::move(done)](const Result<Nothing>& r) {
    done(r.ok() ? ok() : Result<void>(r.error()));
  });
  Operation handle = Operation::State::handle(call->op);
  call->open([](Call<Nothing>& call) {
    SecretService* service = call.service.get();
    GHashTable* query = call.query.get();
    call.step([=](GCancellable* c, GAsyncReadyCallback cb,
                  gpointer data) { secret_service_clear(service, &SCHEMA, query, c, cb, data); },
              [](Call<Nothing>& call, GObject*, GAsyncResult* result) {
                gerror error;
                // false without an error: nothing matched, which is no failure.
                secret_service_clear_finish(call.service.get(), result, out(error));
                // Only the error decides; the returned flag cannot tell a failure from nothing to
                // delete.
                if (error) {
                  return call.finish(
                      keychain_error(error.get(), "the keychain could not delete the entry"));
                }
                call.finish(Nothing{});
              });
  });
  return handle;
}

}  // namespace zel::platform::keychain
