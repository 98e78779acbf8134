#pragma once
// A GLib source for one bridge channel, used on both sides of the bridge: it hands readable
// events to a callback and flushes the channel's outgoing queue whenever the socket takes more,
// so no side ever blocks in a write.
#include "platform/web/BridgeWire.h"

#include <glib.h>

namespace WebWire {

/// Attaches a watch of `channel` to the default main context. `onReadable` runs when
/// frames may be read or the peer is gone (G_SOURCE_REMOVE ends the watch); queued output is
/// written from the watch without calling it. The caller owns the returned reference and must
/// destroy the source before the channel goes.
GSource* WatchChannel(Channel& channel, GSourceFunc onReadable, gpointer data, GDestroyNotify destroy,
                      bool canRecurse);

}  // namespace WebWire
