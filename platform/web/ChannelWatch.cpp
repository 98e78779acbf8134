/*
 * Wraps one channel's socket in a custom GLib source. Before each poll, Prepare asks for
 * writability only while the channel has queued output. On wakeup, Dispatch flushes when the
 * socket is writable. It calls the user callback only for input, hang-up, error or an invalid
 * descriptor, or once the channel is marked broken.
 */
#include "platform/web/ChannelWatch.h"

namespace WebWire {
namespace {

// Hang-up and error count as readable so that the callback also sees a peer that has closed.
constexpr auto kReadable = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);

struct WatchSource {
    GSource base;
    Channel* channel;
    gpointer tag;
    // Remembers the condition last given to GLib, so Prepare calls g_source_modify_unix_fd only
    // when the wanted set changes.
    bool writing;
};

// Runs before every poll: ask for writability only while output waits, or the loop would spin.
gboolean Prepare(GSource* source, gint* timeout) {
    auto* w = reinterpret_cast<WatchSource*>(source);
    *timeout = -1;
    const bool want = w->channel->WantsWrite();
    if (want != w->writing) {
        w->writing = want;
        g_source_modify_unix_fd(source, w->tag, want ? static_cast<GIOCondition>(kReadable | G_IO_OUT) : kReadable);
    }
    return FALSE;
}

gboolean Dispatch(GSource* source, GSourceFunc callback, gpointer data) {
    auto* w = reinterpret_cast<WatchSource*>(source);
    const GIOCondition ready = g_source_query_unix_fd(source, w->tag);
    if (ready & G_IO_OUT) w->channel->Flush();
    // A wakeup for writability alone is absorbed here, so flushing output never runs the callback
    // unless something else calls for it.
    if (!(ready & (kReadable | G_IO_NVAL)) && !w->channel->Broken()) return G_SOURCE_CONTINUE;
    return callback ? callback(data) : G_SOURCE_REMOVE;
}

GSourceFuncs g_watchFuncs = {Prepare, nullptr, Dispatch, nullptr, nullptr, nullptr};

}  // namespace

GSource* WatchChannel(Channel& channel, GSourceFunc onReadable, gpointer data, GDestroyNotify destroy,
                      bool canRecurse) {
    GSource* source = g_source_new(&g_watchFuncs, sizeof(WatchSource));
    auto* w = reinterpret_cast<WatchSource*>(source);
    w->channel = &channel;
    w->writing = false;
    w->tag = g_source_add_unix_fd(source, channel.Fd(), kReadable);
    g_source_set_callback(source, onReadable, data, destroy);
    // Nested waits read and write the same socket from inside this source's callback.
    g_source_set_can_recurse(source, canRecurse);
    g_source_attach(source, g_main_context_default());
    return source;
}

}  // namespace WebWire
