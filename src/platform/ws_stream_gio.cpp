// The capped stream of ws_stream.hpp over GIO: an input stream of its own (pollable, as libsoup
// reads without blocking) paired with the connection's output in an IO stream of its own.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/detail/ws_stream.hpp"
#include "platform/handles.hpp"

namespace zel::platform::detail {
namespace {

// ---- The input: what came behind the upgrade answer, then the connection's, metered. ----

struct InputState {
  // g_io_stream_get_input_stream lends its result without a reference, so the state takes one of
  // its own.
  InputState(GInputStream* b, std::string p, std::uint64_t limit)
      : base(take_ref(b)), pending(std::move(p)), meter(limit) {}
  gobj<GInputStream> base;  // the connection's input, pollable
  // Bytes that arrived behind the upgrade answer; they must be read before anything from `base`,
  // or the frames would be out of order.
  std::string pending;
  std::size_t pending_at = 0;
  // Must see each byte once and in stream order, since it follows frame headers across reads.
  MessageMeter meter;
};

// GObject allocates the instance zeroed and runs no C++ constructors, so the C++ members live
// behind a pointer. `parent` must come first for the casts between the types to hold.
struct CappedInput {
  GInputStream parent;
  InputState* state;
};
struct CappedInputClass {
  GInputStreamClass parent_class;
};

gpointer input_parent_class = nullptr;

// Valid from capped_stream_new, which sets the pointer, until finalize deletes it.
InputState& input_state(gpointer stream) {
  return *static_cast<CappedInput*>(stream)->state;
}

gssize too_large(const InputState& s, GError** error) {
  g_set_error(error, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE,
              "a message from the server is larger than %" G_GUINT64_FORMAT " bytes",
              static_cast<guint64>(s.meter.limit()));
  return -1;
}

// Takes what is left of `pending` first; `read_base` when none is.
template <class ReadBase>
gssize metered_read(InputState& s, void* buffer, gsize count, GError** error, ReadBase read_base) {
  // Going over is final: every later read fails here without touching the connection.
  if (s.meter.over()) return too_large(s, error);
  gssize got = 0;
  if (s.pending_at < s.pending.size()) {
    // Never topped up from the connection: with 10 bytes left and room for 4096 the read returns
    // 10, so held bytes never wait on the network.
    got = static_cast<gssize>(std::min(count, s.pending.size() - s.pending_at));
    std::memcpy(buffer, s.pending.data() + s.pending_at, static_cast<std::size_t>(got));
    s.pending_at += static_cast<std::size_t>(got);
    if (s.pending_at == s.pending.size()) {
      // The swap frees the memory, which clear() need not do.
      std::string().swap(s.pending);
      s.pending_at = 0;
    }
  } else {
    got = read_base();
  }
  // End of stream (0) and errors (-1, would-block included) pass through uncounted, with `error`
  // already set by the base.
  if (got <= 0) return got;
  // If 300 bytes came and the header that goes over starts at 120, this read returns 120 and the
  // next one fails. If it starts at 0, or began in an earlier read, nothing passes and this read
  // fails.
  const std::size_t passed =
      s.meter.admit(static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(got));
  // What follows the header that went over is never given out: the next read fails.
  if (passed == 0 && s.meter.over()) return too_large(s, error);
  return static_cast<gssize>(passed);
}

gssize input_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                  GError** error) {
  InputState& s = input_state(stream);
  return metered_read(s, buffer, count, error, [&] {
    return g_input_stream_read(s.base.get(), buffer, count, cancellable, error);
  });
}

gssize input_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count,
                              GError** error) {
  InputState& s = input_state(stream);
  return metered_read(s, buffer, count, error, [&] {
    // The GLib wrapper has checked the cancellable before calling this method, which is given none
    // to pass on.
    return g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(s.base.get()), buffer,
                                                    count, nullptr, error);
  });
}

gboolean input_can_poll(GPollableInputStream* stream) {
  return g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(input_state(stream).base.get()));
}

gboolean input_is_readable(GPollableInputStream* stream) {
  // Bytes still in `pending` count as readable even when the socket is silent; otherwise a poller
  // could wait for data that is already here.
  InputState& s = input_state(stream);
  // Once over the limit a read answers at once, with the error.
  return s.meter.over() || s.pending_at < s.pending.size() ||
         g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(s.base.get()));
}

GSource* input_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  InputState& s = input_state(stream);
  // Bytes held here wake no file descriptor: a source that is ready at once stands for them.
  const gsource child{
      input_is_readable(stream)
          ? g_timeout_source_new(0)
          : g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(s.base.get()), nullptr)};
  // The outer source watches the cancellable, so the child is made without one. It also holds its
  // own reference to the child, which lets the local handle go.
  return g_pollable_source_new_full(stream, child.get(), cancellable);
}

void input_finalize(GObject* object) {
  // Freed in finalize, not dispose, because the stream may still be used until then. The parent's
  // finalize comes last.
  delete static_cast<CappedInput*>(static_cast<gpointer>(object))->state;
  G_OBJECT_CLASS(input_parent_class)->finalize(object);
}

void input_class_init(gpointer klass, gpointer) {
  input_parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = input_finalize;
  // GInputStream's default skip reads through read_fn, so skipped bytes are metered as well. With
  // no close_fn set, closing this input leaves the connection's open.
  G_INPUT_STREAM_CLASS(klass)->read_fn = input_read;
}

void input_pollable_init(gpointer iface, gpointer) {
  auto* pollable = static_cast<GPollableInputStreamInterface*>(iface);
  pollable->can_poll = input_can_poll;
  pollable->is_readable = input_is_readable;
  pollable->create_source = input_create_source;
  // The interface's default would call the blocking read after is_readable; this one uses the
  // base's own non-blocking read.
  pollable->read_nonblocking = input_read_nonblocking;
}

GType capped_input_type() {
  // A type name can be registered once per process; the static's initialiser runs once even with
  // several threads. The interface is added before the type can be used.
  static const GType type = [] {
    const GType t = g_type_register_static_simple(G_TYPE_INPUT_STREAM, "ZelCappedInputStream",
                                                  sizeof(CappedInputClass), input_class_init,
                                                  sizeof(CappedInput), nullptr, GTypeFlags{});
    static const GInterfaceInfo pollable{input_pollable_init, nullptr, nullptr};
    g_type_add_interface_static(t, G_TYPE_POLLABLE_INPUT_STREAM, &pollable);
    return t;
  }();
  return type;
}

// ---- The IO stream: that input, the connection's output; closing closes the connection. ----

struct StreamState {
  gobj<GIOStream> base;
  gobj<GInputStream> input;
};

struct CappedStream {
  GIOStream parent;
  StreamState* state;
};
struct CappedStreamClass {
  GIOStreamClass parent_class;
};

gpointer stream_parent_class = nullptr;

StreamState& stream_state(gpointer stream) {
  return *static_cast<CappedStream*>(stream)->state;
}

GInputStream* stream_input(GIOStream* stream) {
  // Lent, as GIOStream expects of its getters: the state keeps the reference.
  return stream_state(stream).input.get();
}

GOutputStream* stream_output(GIOStream* stream) {
  // Output goes straight to the connection; only what comes in is counted.
  return g_io_stream_get_output_stream(stream_state(stream).base.get());
}

gboolean stream_close(GIOStream* stream, GCancellable* cancellable, GError** error) {
  // Replaces GIOStream's default, which closes the two halves, so that the connection itself gets
  // closed.
  return g_io_stream_close(stream_state(stream).base.get(), cancellable, error);
}

void stream_close_async(GIOStream* stream, int priority, GCancellable* cancellable,
                        GAsyncReadyCallback callback, gpointer data) {
  // The task keeps `stream`, and with it the state, alive until the close has reported back.
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_io_stream_close_async(
      stream_state(stream).base.get(), priority, cancellable,
      [](GObject* base, GAsyncResult* result, gpointer task_data) {
        // Takes over the one task reference that travelled as the raw `task_data`, and drops it
        // after the result is returned.
        const gobj<GTask> closing{static_cast<GTask*>(task_data)};
        gerror failure;
        if (g_io_stream_close_finish(G_IO_STREAM(base), result, out(failure))) {
          g_task_return_boolean(closing.get(), TRUE);
        } else {
          // The task takes ownership of the error, hence the release().
          g_task_return_error(closing.get(), failure.release());
        }
      },
      task);
}

gboolean stream_close_finish(GIOStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

void stream_finalize(GObject* object) {
  // Must wait for finalize: GIOStream's dispose closes a stream that is still open, and
  // stream_close needs the state for it.
  delete static_cast<CappedStream*>(static_cast<gpointer>(object))->state;
  G_OBJECT_CLASS(stream_parent_class)->finalize(object);
}

void stream_class_init(gpointer klass, gpointer) {
  stream_parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = stream_finalize;
  auto* io = G_IO_STREAM_CLASS(klass);
  io->get_input_stream = stream_input;
  io->get_output_stream = stream_output;
  io->close_fn = stream_close;
  io->close_async = stream_close_async;
  io->close_finish = stream_close_finish;
}

GType capped_stream_type() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_IO_STREAM, "ZelCappedIOStream", sizeof(CappedStreamClass), stream_class_init,
      sizeof(CappedStream), nullptr, GTypeFlags{});
  return type;
}

}  // namespace

GIOStream* capped_stream_new(GIOStream* base, std::string pending, std::uint64_t limit) {
  // Both objects come out of g_object_new with a null state, so it is set before any stream method
  // can run. The base's input must be pollable.
  auto* input = static_cast<CappedInput*>(g_object_new(capped_input_type(), nullptr));
  input->state = new InputState(g_io_stream_get_input_stream(base), std::move(pending), limit);
  auto* stream = static_cast<CappedStream*>(g_object_new(capped_stream_type(), nullptr));
  // The new input's only reference moves into the state, while the base gains one beside the
  // caller's. The returned stream belongs to the caller.
  stream->state = new StreamState{take_ref(base), gobj<GInputStream>{G_INPUT_STREAM(input)}};
  return G_IO_STREAM(stream);
}

}  // namespace zel::platform::detail
