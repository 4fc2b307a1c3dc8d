#pragma once
// RAII handles for GLib-family objects, for the adapters of the platform layer and the program.
// Every call site says whether it adopts a reference (transfer full) or takes one (transfer none):
//   gobj<SoupMessage> msg{soup_message_new("GET", url)};   // adopt
//   auto db = take_ref(borrowed_database);                 // take a reference
#include <gio/gio.h>

#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zel::platform {

// The family: a pointer owned together with the GLib function that frees it. A type the aliases
// below do not cover is written at its use site, e.g. owned<SecretValue, secret_value_unref>.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <class T, auto Free>
using owned = std::unique_ptr<T, FreeWith<Free>>;

// A GList whose elements are object references (secret_service_search_finish and the like).
inline void free_object_list(GList* list) {
  g_list_free_full(list, g_object_unref);
}

template <class T>
using gobj = owned<T, g_object_unref>;
using gstr = owned<char, g_free>;
using gerror = owned<GError, g_error_free>;
using gbytes = owned<GBytes, g_bytes_unref>;
using guri = owned<GUri, g_uri_unref>;
using gstrv = owned<gchar*, g_strfreev>;
using gvariant = owned<GVariant, g_variant_unref>;
using gsource = owned<GSource, g_source_unref>;
using gcontext = owned<GMainContext, g_main_context_unref>;
using gloop = owned<GMainLoop, g_main_loop_unref>;
using ghash = owned<GHashTable, g_hash_table_unref>;
using gchecksum = owned<GChecksum, g_checksum_free>;
using gobj_list = owned<GList, free_object_list>;

// A new owned reference to a borrowed object (transfer none → owned).
template <class T>
gobj<T> take_ref(T* borrowed) {
  return gobj<T>{borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr};
}

// Collects a GError out-parameter: `gerror err; f(…, out(err));`.
class ErrorOut {
 public:
  explicit ErrorOut(gerror& target) : target_(target) {}
  ~ErrorOut() { target_.reset(raw_); }
  operator GError**() { return &raw_; }

 private:
  gerror& target_;
  GError* raw_ = nullptr;
};
inline ErrorOut out(gerror& target) {
  return ErrorOut{target};
}

// A signal handler's connection, owned: the handler is disconnected when the handle goes (or on
// disconnect()), unless the object went first. Whoever owns the data a handler points into owns
// the handle, so no handler outlives its data.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong handler_id) : id_(handler_id) {
    if (instance && handler_id) {
      ref_.reset(new GWeakRef);
      g_weak_ref_init(ref_.get(), instance);
    }
  }
  ~SignalConnection() { disconnect(); }
  SignalConnection(SignalConnection&& other) noexcept
      : ref_(std::move(other.ref_)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      ref_ = std::move(other.ref_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  void disconnect() {
    if (!ref_) return;
    if (gpointer instance = g_weak_ref_get(ref_.get())) {
      if (g_signal_handler_is_connected(instance, id_)) g_signal_handler_disconnect(instance, id_);
      g_object_unref(instance);
    }
    ref_.reset();
    id_ = 0;
  }

 private:
  static void clear_weak_ref(GWeakRef* ref) {
    g_weak_ref_clear(ref);
    delete ref;
  }
  // A GWeakRef registers its own address with the object, so it lives on the heap and moves by
  // pointer.
  owned<GWeakRef, clear_weak_ref> ref_;
  gulong id_ = 0;
};

// A signal of a GObject class with its handler's C signature: the instance of the class that
// declares the signal first, the user data last. Each signal the platform connects is declared
// once, next to the handlers that use it, e.g.
//   constexpr Signal<void(SoupWebsocketConnection*, GError*, gpointer)> WS_ERROR{"error"};
// so that a handler of another shape does not compile.
template <class Sig>
struct Signal;
template <class R, class I, class... A>
struct Signal<R(I*, A...)> {
  static_assert(
      std::is_same_v<std::tuple_element_t<sizeof...(A), std::tuple<void, A...>>, gpointer>,
      "a signal handler takes its user data last");
  using Instance = I;
  using Handler = R (*)(I*, A...);
  const char* name;
};

// Connects `handler` to `signal` of `instance` (an object of the class that declares the signal:
// GTK_WIDGET(view) for a widget's signal) with an owned connection.
template <class Sig>
[[nodiscard]] SignalConnection connect_signal(typename Signal<Sig>::Instance* instance,
                                              Signal<Sig> signal,
                                              typename Signal<Sig>::Handler handler,
                                              gpointer data) {
  return SignalConnection{instance,
                          g_signal_connect(instance, signal.name, G_CALLBACK(handler), data)};
}

// The same, for a handler whose data belongs to the connection: deleted once the handler is
// disconnected or its object is finalized.
template <class Sig, class Data>
[[nodiscard]] SignalConnection connect_signal(typename Signal<Sig>::Instance* instance,
                                              Signal<Sig> signal,
                                              typename Signal<Sig>::Handler handler,
                                              std::unique_ptr<Data> data) {
  Data* raw = data.release();
  const gulong id = g_signal_connect_data(
      instance, signal.name, G_CALLBACK(handler), raw,
      [](gpointer p, GClosure*) { delete static_cast<Data*>(p); }, GConnectFlags{});
  // A signal the object does not have makes no closure, so nothing else frees the data.
  if (id == 0) delete raw;
  return SignalConnection{instance, id};
}

}  // namespace zel::platform
