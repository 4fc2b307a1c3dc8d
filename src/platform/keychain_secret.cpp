// The keychain over libsecret's asynchronous API. libsecret's synchronous calls wait without limit
// for an unlock prompt to be answered, so each call here runs the asynchronous steps on a private
// main context with a deadline and cancels what is left when it passes.
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/handles.hpp"
#include "platform/keychain.hpp"

namespace zel::keychain {
namespace {

using platform::gerror;
using platform::gobj;
using platform::out;

struct HashUnref {
  void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ObjectListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ghash = std::unique_ptr<GHashTable, HashUnref>;
using gsecret = std::unique_ptr<SecretValue, SecretValueUnref>;
using gitems = std::unique_ptr<GList, ObjectListFree>;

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

// After a cancellation libsecret still has to dismiss a prompt or hear back from the bus; this is
// how long we let it before giving up on the step's callback altogether.
constexpr guint CANCEL_GRACE_MS = 2000;

constexpr const char* TIMED_OUT = "the keychain did not answer in time";
constexpr const char* AMBIGUOUS = "more than one keychain item matches the entry";

// One keychain call: a private main context, pushed as this thread's default while the call runs
// so that every callback of its steps is dispatched here and nowhere else, and a deadline.
class Exchange {
 public:
  explicit Exchange(std::chrono::milliseconds limit)
      : context_(g_main_context_new()),
        cancellable_(g_cancellable_new()),
        deadline_(g_get_monotonic_time() +
                  std::chrono::duration_cast<std::chrono::microseconds>(limit).count()) {
    g_main_context_push_thread_default(context_.get());
  }
  ~Exchange() {
    // Dropping GDBus proxies leaves clean-up callbacks on the context; let them run. A step that
    // never answered owns its slot, so even its late callback would touch no dead frame.
    for (int i = 0; i < 100 && g_main_context_iteration(context_.get(), FALSE); ++i) {
    }
    g_main_context_pop_thread_default(context_.get());
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  bool timed_out() const { return timed_out_; }

  // Starts one step with `start(cancellable, callback, user_data)` and waits for its result.
  // nullptr when the step did not finish before the deadline (and the grace after cancelling).
  template <class Start>
  gobj<GAsyncResult> await(Start&& start) {
    if (timed_out_) return nullptr;
    auto* slot = new Slot;
    start(cancellable_.get(), &Exchange::on_ready, slot);
    const gint64 left_us = deadline_ - g_get_monotonic_time();
    if (!wait(*slot, left_us > 0 ? static_cast<guint>(left_us / 1000) : 0)) {
      timed_out_ = true;
      g_cancellable_cancel(cancellable_.get());
      if (!wait(*slot, CANCEL_GRACE_MS)) {
        slot->abandoned = true;  // the callback frees it, should it ever come
        return nullptr;
      }
    }
    gobj<GAsyncResult> result{slot->result};
    delete slot;
    return result;
  }

  // The failure of a step: ours after a time-out, else the keychain's message text.
  Error failure(GError* error, const char* fallback) const {
    if (timed_out_) return {TIMED_OUT};
    if (error == nullptr || error->message == nullptr || *error->message == '\0') return {fallback};
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return {error->message};
  }

 private:
  struct Slot {
    GAsyncResult* result = nullptr;
    bool abandoned = false;
  };

  static void on_ready(GObject*, GAsyncResult* result, gpointer data) {
    auto* slot = static_cast<Slot*>(data);
    if (slot->abandoned) {
      delete slot;
      return;
    }
    slot->result = G_ASYNC_RESULT(g_object_ref(result));
  }

  static gboolean on_alarm(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }

  // Iterates the context until the slot holds a result or `ms` milliseconds have passed.
  bool wait(const Slot& slot, guint ms) {
    bool alarm = false;
    platform::gsource timer{g_timeout_source_new(ms)};
    g_source_set_callback(timer.get(), &Exchange::on_alarm, &alarm, nullptr);
    g_source_attach(timer.get(), context_.get());
    while (slot.result == nullptr && !alarm) g_main_context_iteration(context_.get(), TRUE);
    g_source_destroy(timer.get());
    return slot.result != nullptr;
  }

  platform::gcontext context_;
  gobj<GCancellable> cancellable_;
  gint64 deadline_;
  bool timed_out_ = false;
};

ghash attributes(const Entry& entry) {
  ghash table{g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)};
  g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(entry.service.c_str()));
  g_hash_table_insert(table.get(), g_strdup("username"), g_strdup(entry.username.c_str()));
  g_hash_table_insert(table.get(), g_strdup("target"), g_strdup("default"));
  return table;
}

// A fresh connection to the Secret Service (not libsecret's process-wide one, whose callbacks
// would belong to whichever thread happened to create it).
gobj<SecretService> open_service(Exchange& exchange, gerror& error) {
  auto result = exchange.await([](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, c, cb, data);
  });
  if (!result) return nullptr;
  return gobj<SecretService>{secret_service_open_finish(result.get(), out(error))};
}

// The items matching `query` in every collection, unlocked (which may prompt).
gitems search(Exchange& exchange, SecretService* service, GHashTable* query, bool load_secrets,
              gerror& error) {
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  if (load_secrets) flags = static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_LOAD_SECRETS);
  auto result = exchange.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_search(service, &SCHEMA, query, flags, c, cb, data);
  });
  if (!result) return nullptr;
  return gitems{secret_service_search_finish(service, result.get(), out(error))};
}

}  // namespace

ReadResult read_secret(const Entry& entry, std::chrono::milliseconds limit) {
  Exchange exchange(limit);
  gerror error;
  auto service = open_service(exchange, error);
  if (!service) return exchange.failure(error.get(), "the keychain could not be opened");

  auto query = attributes(entry);
  auto items = search(exchange, service.get(), query.get(), true, error);
  if (exchange.timed_out() || error) {
    return exchange.failure(error.get(), "the keychain could not be searched");
  }
  const guint count = g_list_length(items.get());
  if (count == 0) return NoEntry{};
  if (count > 1) return Error{AMBIGUOUS};

  gsecret value{secret_item_get_secret(SECRET_ITEM(items.get()->data))};
  if (!value) return Error{"the keychain item is locked"};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
    return Error{"the keychain item's secret is not UTF-8 text"};
  }
  return std::string(bytes, length);
}

Status write_secret(const Entry& entry, std::string_view secret, std::chrono::milliseconds limit) {
  Exchange exchange(limit);
  gerror error;
  auto service = open_service(exchange, error);
  if (!service) return exchange.failure(error.get(), "the keychain could not be opened");

  // An existing item gets the new secret, whatever else it carries (another schema name, another
  // collection); only when there is none is a new one created in the default collection.
  auto query = attributes(entry);
  auto items = search(exchange, service.get(), query.get(), false, error);
  if (exchange.timed_out() || error) {
    return exchange.failure(error.get(), "the keychain could not be searched");
  }
  const guint count = g_list_length(items.get());
  if (count > 1) return Error{AMBIGUOUS};

  gsecret value{secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain")};
  bool written = false;
  if (count == 1) {
    auto* item = SECRET_ITEM(items.get()->data);
    auto result = exchange.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_item_set_secret(item, value.get(), c, cb, data);
    });
    written = result && secret_item_set_secret_finish(item, result.get(), out(error));
  } else {
    const std::string label = entry.username + " (" + entry.service + ")";
    auto result = exchange.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_service_store(service.get(), &SCHEMA, query.get(), SECRET_COLLECTION_DEFAULT,
                           label.c_str(), value.get(), c, cb, data);
    });
    written = result && secret_service_store_finish(service.get(), result.get(), out(error));
  }
  if (!written) return exchange.failure(error.get(), "the keychain refused to store the secret");
  return platform::ok();
}

Status delete_secret(const Entry& entry, std::chrono::milliseconds limit) {
  Exchange exchange(limit);
  gerror error;
  auto service = open_service(exchange, error);
  if (!service) return exchange.failure(error.get(), "the keychain could not be opened");

  auto query = attributes(entry);
  auto result = exchange.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_clear(service.get(), &SCHEMA, query.get(), c, cb, data);
  });
  // false without an error: nothing matched, which is no failure.
  if (result) secret_service_clear_finish(service.get(), result.get(), out(error));
  if (!result || error) {
    return exchange.failure(error.get(), "the keychain could not delete the entry");
  }
  return platform::ok();
}

}  // namespace zel::keychain
