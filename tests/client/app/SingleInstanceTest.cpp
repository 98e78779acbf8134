// One client per desktop: the first claims the socket, a second asks it to come forward with its
// activation token, what a crashed run or a stranger left at the path is handled, and whatever
// else knocks is read safely.
#include "tests/support/SessionTestUtil.h"

#include "client/app/SingleInstance.h"

#include "common/MainLoop.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

/// Runs `work` on another thread, as another program would, while this thread runs the loop
/// that lets the first instance answer.
void Elsewhere(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread other([&] {
        work();
        done = true;
        MainLoop::Post([] {});  // wakes the loop to see it
    });
    MainLoop::RunUntil([&] { return done.load(); }, 10s);
    other.join();
}

/// A second instance's claim.
CSingleInstance::Role ClaimElsewhere(const std::string& path, const std::string& token = {}) {
    CSingleInstance::Role role = CSingleInstance::Role::Unavailable;
    Elsewhere([&] { role = CSingleInstance(path).Claim(token); });
    return role;
}

/// A first instance listening, writing down the token of each request it takes.
class FirstInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        first.SetActivateHandler([this](const std::string& token) { tokens.push_back(token); });
        ASSERT_EQ(first.Claim(), CSingleInstance::Role::Primary);
    }

    TestDir dir;
    const std::string path = dir / "lanyx-test.sock";
    CSingleInstance first{path};
    std::vector<std::string> tokens;
};

TEST_F(FirstInstanceTest, SecondClaimAsksTheFirstToComeForward) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the user may knock";

    EXPECT_EQ(ClaimElsewhere(path), CSingleInstance::Role::Secondary);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return tokens.size() == 1; }, 5s));
    EXPECT_EQ(ClaimElsewhere(path, "gnome-shell/Lanyx/2417-1-desk_TIME53211"), CSingleInstance::Role::Secondary);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return tokens.size() == 2; }, 5s));
    // A token that could not be sent as it is goes without it.
    EXPECT_EQ(ClaimElsewhere(path, "two words"), CSingleInstance::Role::Secondary);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return tokens.size() == 3; }, 5s));
    EXPECT_EQ(tokens, (std::vector<std::string>{"", "gnome-shell/Lanyx/2417-1-desk_TIME53211", ""}));
}

/// Sends `bytes` to the socket from another thread, as any local program could, and waits
/// until the first instance has dealt with them and let the connection go. What it answered.
std::string Knock(const std::string& path, const std::string& bytes) {
    std::string answer;
    Elsewhere([&] {
        GSocketClient* client = g_socket_client_new();
        GSocketAddress* address = g_unix_socket_address_new(path.c_str());
        GSocketConnection* c = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
        g_object_unref(address);
        g_object_unref(client);
        if (c) {
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c));
            g_output_stream_write_all(out, bytes.data(), bytes.size(), nullptr, nullptr, nullptr);
            g_socket_shutdown(g_socket_connection_get_socket(c), FALSE, TRUE, nullptr);
            char buf[64];
            gssize n;
            while ((n = g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(c)), buf, sizeof buf, nullptr,
                                            nullptr)) > 0)
                answer.append(buf, static_cast<std::size_t>(n));
            g_object_unref(c);
        }
    });
    return answer;
}

TEST_F(FirstInstanceTest, WhatComesThroughTheSocketIsReadSafely) {

    const std::string longest(CSingleInstance::kMaxTokenLength, 't');
    struct Case {
        const char* name;
        std::string bytes;
        bool activates;
        std::string token;
    };
    const Case cases[] = {
        {"a request of an earlier version", "activate\n", true, ""},
        {"a request with a token", "activate kwin-7f3c9e\n", true, "kwin-7f3c9e"},
        {"a request ended by the end of the stream", "activate abc", true, "abc"},
        {"the longest token", "activate " + longest + "\n", true, longest},
        {"a token one too long", "activate " + longest + "t\n", true, ""},
        {"a token far too long, without an end", "activate " + std::string(100000, 'x'), true, ""},
        {"a token with control bytes", std::string("activate ab\x01\x7f\xffz\n"), true, ""},
        {"a token with a space", "activate ab cd\n", true, ""},
        {"a token with a zero byte", std::string("activate ab\0cd\n", 15), true, ""},
        {"only the first line counts", "activate one\nactivate two\n", true, "one"},
        {"another verb", "activated\n", false, ""},
        {"no space before the token", "activatetoken\n", false, ""},
        {"noise", "GET / HTTP/1.0\r\n\r\n", false, ""},
        {"nothing at all", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tokens.clear();
        const std::string answer = Knock(path, c.bytes);
        // An activation is handled as the request is read; the answer is what tells the knocker.
        ASSERT_TRUE(MainLoop::RunUntil([&] { return tokens.size() == (c.activates ? 1u : 0u); }, 5s));
        if (c.activates) {
            EXPECT_EQ(tokens[0], c.token);
        } else {
            EXPECT_EQ(answer, "");
        }
    }
    // Still listening after all that.
    tokens.clear();
    EXPECT_EQ(Knock(path, "activate\n"), "ok\n");
    ASSERT_TRUE(MainLoop::RunUntil([&] { return tokens.size() == 1; }, 5s));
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
