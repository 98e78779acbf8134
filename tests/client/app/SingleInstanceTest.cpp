// One client per desktop: the first claims the socket, a second asks it to come forward, and
// what a crashed run or a stranger left at the path is handled.
#include "tests/support/SessionTestUtil.h"

#include "client/app/SingleInstance.h"

#include "common/MainLoop.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

/// Claims from another thread, as a second program would, while this thread runs the loop
/// that lets the first one answer.
CSingleInstance::Role ClaimElsewhere(const std::string& path) {
    std::atomic<bool> done{false};
    CSingleInstance::Role role = CSingleInstance::Role::Unavailable;
    std::thread other([&] {
        CSingleInstance second(path);
        role = second.Claim();
        done = true;
        MainLoop::Post([] {});  // wakes the loop to see it
    });
    MainLoop::RunUntil([&] { return done.load(); }, 10s);
    other.join();
    return role;
}

TEST(SingleInstanceTest, SecondClaimAsksTheFirstToComeForward) {
    TestDir dir;
    const std::string path = dir / "lanyx-test.sock";
    CSingleInstance first(path);
    int activations = 0;
    first.SetActivateHandler([&] { ++activations; });
    ASSERT_EQ(first.Claim(), CSingleInstance::Role::Primary);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the user may knock";

    EXPECT_EQ(ClaimElsewhere(path), CSingleInstance::Role::Secondary);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return activations == 1; }, 5s));
    EXPECT_EQ(ClaimElsewhere(path), CSingleInstance::Role::Secondary);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return activations == 2; }, 5s));
}

TEST(SingleInstanceTest, SocketLeftByADeadRunIsTakenOver) {
    TestDir dir;
    const std::string path = dir / "lanyx-test.sock";
    {
        // A listener that went away without removing its file.
        GSocket* s = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr);
        GSocketAddress* a = g_unix_socket_address_new(path.c_str());
        ASSERT_TRUE(g_socket_bind(s, a, FALSE, nullptr));
        g_object_unref(a);
        g_socket_close(s, nullptr);
        g_object_unref(s);
    }
    CSingleInstance again(path);
    EXPECT_EQ(again.Claim(), CSingleInstance::Role::Primary);
}

TEST(SingleInstanceTest, BusyFirstInstanceIsNotReplaced) {
    TestDir dir;
    const std::string path = dir / "lanyx-test.sock";
    // A first instance whose loop never gets round to answering.
    GSocket* s = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr);
    GSocketAddress* a = g_unix_socket_address_new(path.c_str());
    ASSERT_TRUE(g_socket_bind(s, a, FALSE, nullptr));
    ASSERT_TRUE(g_socket_listen(s, nullptr));
    g_object_unref(a);
    CSingleInstance second(path);
    EXPECT_EQ(second.Claim(), CSingleInstance::Role::Secondary);
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << "the first one's socket stays";
    g_socket_close(s, nullptr);
    g_object_unref(s);
}

TEST(SingleInstanceTest, SomethingElseAtThePathIsLeftAlone) {
    TestDir dir;
    const std::string path = dir / "lanyx-test.sock";
    std::ofstream(path) << "not ours to remove";
    {
        CSingleInstance instance(path);
        EXPECT_EQ(instance.Claim(), CSingleInstance::Role::Unavailable);
    }
    EXPECT_EQ(ReadAll(path), "not ours to remove");
}

TEST(SingleInstanceTest, FirstRemovesItsSocketWhenItEnds) {
    TestDir dir;
    const std::string path = dir / "lanyx-test.sock";
    {
        CSingleInstance first(path);
        ASSERT_EQ(first.Claim(), CSingleInstance::Role::Primary);
    }
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0);
    CSingleInstance next(path);
    EXPECT_EQ(next.Claim(), CSingleInstance::Role::Primary);
}

}  // namespace
