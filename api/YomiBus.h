#pragma once
// The IM platform stand-in's D-Bus vocabulary, shared by the module (the client side) and
// lanyx-yomi (the service): names, interfaces (versioned: a change of signature gets a new
// number) and the check that a caller runs as the same user.
#include <gio/gio.h>

#include <functional>
#include <string>

namespace YomiBus {

constexpr const char* kBusName = "com.corvane.Yomi";
constexpr const char* kManagerPath = "/com/corvane/Yomi/AppManager";
constexpr const char* kManagerInterface = "com.corvane.Yomi.AppManager1";
constexpr const char* kAppInterface = "com.corvane.Yomi.App1";
constexpr const char* kAppPathPrefix = "/com/corvane/Lanyx/App";
/// Longest wait for one call of the other side.
constexpr int kCallTimeoutMs = 3000;

/// Introspection data of the two interfaces (parsed once, owned here).
GDBusInterfaceInfo* ManagerInterfaceInfo();
GDBusInterfaceInfo* AppInterfaceInfo();

/// Asks the bus which user `sender` runs as, then calls `done` with whether it is ours.
/// `done` runs later on the calling thread's main context; never before this returns.
void CheckSameUser(GDBusConnection* connection, const char* sender, std::function<void(bool sameUser)> done);

/// The error answer for a caller of another user.
void RefuseOtherUser(GDBusMethodInvocation* invocation);

}  // namespace YomiBus
