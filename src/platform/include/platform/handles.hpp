#pragma once
// RAII handles for GLib-family objects, for the adapters of the platform layer and the program.
// Every call site says whether it adopts a reference (transfer full) or takes one (transfer none):
//   gobj<SoupMessage> msg{soup_message_new("GET", url)};   // adopt
//   auto db = take_ref(borrowed_database);                 // take a reference
#include <gio/gio.h>

#include <memory>
#include <utility>

namespace zel::platform {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GBytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
struct GUriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
struct GStrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GSourceUnref {
  void operator()(GSource* s) const { g_source_unref(s); }
};
struct GMainContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

template <class T>
using gobj = std::unique_ptr<T, GObjectUnref>;
using gstr = std::unique_ptr<char, GFree>;
using gerror = std::unique_ptr<GError, GErrorFree>;
using gbytes = std::unique_ptr<GBytes, GBytesUnref>;
using guri = std::unique_ptr<GUri, GUriUnref>;
using gstrv = std::unique_ptr<gchar*, GStrvFree>;
using gvariant = std::unique_ptr<GVariant, GVariantUnref>;
using gsource = std::unique_ptr<GSource, GSourceUnref>;
using gcontext = std::unique_ptr<GMainContext, GMainContextUnref>;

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
  // A GWeakRef registers its own address with the object, so it lives on the heap and moves by
  // pointer.
  struct WeakRefClear {
    void operator()(GWeakRef* ref) const {
      g_weak_ref_clear(ref);
      delete ref;
    }
  };
  std::unique_ptr<GWeakRef, WeakRefClear> ref_;
  gulong id_ = 0;
};

// g_signal_connect with an owned connection.
template <class Callback>
[[nodiscard]] SignalConnection connect_signal(gpointer instance, const char* signal,
                                              Callback* callback, gpointer data) {
  return SignalConnection{instance, g_signal_connect(instance, signal, G_CALLBACK(callback), data)};
}

}  // namespace zel::platform
