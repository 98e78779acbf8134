#pragma once
// Named events between processes of one user: a named pipe in the user's private temporary
// folder ("events/<name>"), held open for reading by whoever waits on it. Signalling writes
// one byte to it.
#include <string>

namespace NamedEvent {
/// The file that stands for the event `name`; empty when there is no private folder.
std::string PathOf(const std::string& name);
/// Signals an existing event that somebody waits on; false when there is none (a missing
/// event, one nobody holds open, or a file that is not a pipe). Never blocks.
bool SignalExisting(const std::string& name);
}  // namespace NamedEvent
