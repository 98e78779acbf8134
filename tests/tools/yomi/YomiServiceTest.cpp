// lanyx-yomi on a private bus that lets every user connect: callers of another user are
// refused, and the service is introspectable under its versioned interface.
#include "tests/support/PrivateSessionBus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kYomi = LANYX_YOMI_PROGRAM;

// Puts the program path first so that args become its arguments, then hands the command line, uid
// and err to RunAs.
int RunYomi(std::initializer_list<const char*> args, uid_t uid, std::string* err) {
    std::vector<std::string> argv{kYomi};
    for (const char* a : args) argv.emplace_back(a);
    return RunAs(argv, uid, err);
}

}  // namespace

TEST(YomiServiceTest, CallersOfAnotherUserAreRefused) {
    // Only root can switch a child process to another user, so without root the test is skipped
    // rather than failed.
    if (getuid() != 0) GTEST_SKIP() << "needs root to run a caller as another user";
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.Up());
    std::string err;
    // The service started here owns com.corvane.Yomi on the private bus; every call below, and the
    // kill at the end, relies on that.
    ASSERT_EQ(RunYomi({"start"}, getuid(), &err), 0) << err;

    err.clear();
    EXPECT_EQ(RunYomi({"list"}, getuid(), &err), 0) << err;
    // The other user calls through the system's gdbus: our own programs live in a build tree
    // that another user may not be able to enter.
    auto callAs = [](uid_t uid, const char* method, std::initializer_list<const char*> args, std::string* err) {
        // Builds a gdbus call of method on the AppManager object, with args as the method's
        // parameters, and runs it as uid.
        std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", "com.corvane.Yomi", "--object-path",
                                      "/com/corvane/Yomi/AppManager", "--method",
                                      std::string("com.corvane.Yomi.AppManager1.") + method};
        for (const char* a : args) argv.emplace_back(a);
        return RunAs(argv, uid, err);
    };
    err.clear();
    // The same command succeeds as the service's own user, so the refusals below come from the
    // caller check and not from a malformed command.
    EXPECT_EQ(callAs(getuid(), "ListApps", {}, &err), 0) << err << " (the call itself is well formed)";
    err.clear();
    // A call from another uid must fail, and its error output must carry the service's refusal
    // text; both Visit and ListApps are checked.
    EXPECT_NE(callAs(65534, "Visit", {"uin=5"}, &err), 0);
    EXPECT_NE(err.find("Only the user who runs this service may call it"), std::string::npos) << err;
    err.clear();
    EXPECT_NE(callAs(65534, "ListApps", {}, &err), 0);
    EXPECT_NE(err.find("Only the user"), std::string::npos) << err;

    // The service is introspectable under its versioned interface.
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    // A connection from g_bus_get_sync otherwise ends the process when the bus closes, which would
    // take the test runner down with it.
    g_dbus_connection_set_exit_on_close(c, FALSE);
    GVariant* xml = g_dbus_connection_call_sync(c, "com.corvane.Yomi", "/com/corvane/Yomi/AppManager",
                                                "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    ASSERT_NE(xml, nullptr);
    const gchar* text = nullptr;
    // "&s" borrows the string inside xml, so text is used before xml is unreferenced.
    g_variant_get(xml, "(&s)", &text);
    EXPECT_NE(std::string(text).find("com.corvane.Yomi.AppManager1"), std::string::npos);
    g_variant_unref(xml);
    // Stop it: the owner's pid comes from the bus.
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "GetConnectionUnixProcessID", g_variant_new("(s)", "com.corvane.Yomi"),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    guint32 pid = 0;
    g_variant_get(r, "(u)", &pid);
    g_variant_unref(r);
    // SIGTERM to the process that owns the name stops the service this test started.
    kill(static_cast<pid_t>(pid), SIGTERM);
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
}

TEST(YomiServiceTest, BadCommandLinesAndLinksAreRejected) {
    std::string err;
    // Exit status 2 marks a bad command line: no command at all, --uin with no value, and a visit
    // given only --service.
    EXPECT_EQ(RunYomi({}, getuid(), &err), 2);
    EXPECT_EQ(RunYomi({"visit", "--uin"}, getuid(), &err), 2);
    EXPECT_EQ(RunYomi({"visit", "--service", "1"}, getuid(), &err), 2);
    err.clear();
    // A plain file path given to open is refused with status 2 and a message that names the
    // expected link form.
    EXPECT_EQ(RunYomi({"open", "/home/someone/file.lxe"}, getuid(), &err), 2);
    EXPECT_NE(err.find("not a corvane:visit link"), std::string::npos) << err;
}
