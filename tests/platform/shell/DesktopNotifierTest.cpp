// Balloons against a notification server of the test's own on a private bus.
#include "platform/shell/DesktopNotifier.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/FakeNotificationServer.h"
#include "tests/support/PrivateBus.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"

namespace {

using Shell::DesktopNotifier;
using TrayTest::FakeNotificationServer;

// Each test gets a notifier on the bus from TrayTest::SessionBus. TearDown resets the notifier
// before dropping its reference to that connection, so the notifier never outlives the bus it was
// given.
class DesktopNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_bus = TrayTest::SessionBus();
        ASSERT_TRUE(m_bus);
        notifier = std::make_unique<DesktopNotifier>(m_bus);
    }
    void TearDown() override {
        notifier.reset();
        // The observer set in one test captures a local vector that no longer exists once the test
        // ends.
        ZRLog::SetObserver(nullptr);
        g_clear_object(&m_bus);
    }

    std::unique_ptr<DesktopNotifier> notifier;
    GDBusConnection* m_bus = nullptr;
};

TEST_F(DesktopNotifierTest, BalloonArrivesWithTitleTextAndATimeoutTheAreaWouldKeep) {
    FakeNotificationServer server;
    ASSERT_TRUE(server.Start());
    struct Row {
        std::u16string title, text;
        UINT timeoutMs;
        std::u16string wantTitle, wantText;
        gint32 wantTimeout;
    };
    const std::u16string longTitle(100, u'题');
    const std::u16string longText(400, u'x');
    // The expected values show how the notifier shapes requests. A 3 ms timeout becomes 10000,
    // 15000 is kept and 60000 becomes 30000. Titles are cut to 63 characters and text to 255, and
    // markup in the text is sent unchanged.
    const Row rows[] = {
        {u"Lanyx提示", u"Lanyx窗口已经最小化到任务栏，\n可双击此处图标还原窗口。", 3, u"Lanyx提示",
         u"Lanyx窗口已经最小化到任务栏，\n可双击此处图标还原窗口。", 10000},
        {u"t", u"", 15000, u"t", u"", 15000},
        {longTitle, longText, 60000, longTitle.substr(0, 63), longText.substr(0, 255), 30000},
        {u"", u"only text <b>&amp;</b>", 10000, u"", u"only text <b>&amp;</b>", 10000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(TextConv::ToUtf8(row.wantTitle));
        // Remembering the count lets each row wait for exactly one new Notify call.
        const std::size_t before = server.notified.size();
        notifier->ShowBalloon(row.title, row.text, row.timeoutMs);
        ASSERT_TRUE(TrayTest::WaitFor([&] { return server.notified.size() == before + 1; }));
        const auto& n = server.notified.back();
        EXPECT_EQ(n.appName, "Lanyx");
        EXPECT_EQ(n.appIcon, "dialog-information");
        EXPECT_EQ(n.summary, TextConv::ToUtf8(row.wantTitle));
        EXPECT_EQ(n.body, TextConv::ToUtf8(row.wantText));
        EXPECT_EQ(n.expireTimeout, row.wantTimeout);
    }
}

TEST_F(DesktopNotifierTest, ABalloonIsVisibleUntilHiddenOrClosedAndANewOneReplacesIt) {
    FakeNotificationServer server;
    ASSERT_TRUE(server.Start());
    notifier->ShowBalloon(u"a", u"first", 3000);
    ASSERT_TRUE(TrayTest::WaitFor([&] { return notifier->IsBalloonVisible(); }));
    const guint32 first = server.notified.back().id;

    notifier->ShowBalloon(u"a", u"second", 3000);
    ASSERT_TRUE(TrayTest::WaitFor([&] { return server.notified.size() == 2; }));
    // The second ShowBalloon passes the first id as replacesId, so the server updates the visible
    // balloon instead of adding one.
    EXPECT_EQ(server.notified.back().replacesId, first);

    notifier->HideBalloon();
    // Visibility drops as soon as HideBalloon returns, before the server has confirmed the close.
    EXPECT_FALSE(notifier->IsBalloonVisible());
    ASSERT_TRUE(TrayTest::WaitFor([&] { return server.closed.size() == 1; }));
    EXPECT_EQ(server.closed[0], first);

    // An empty title and text hide, as the tray's own hide did.
    notifier->ShowBalloon(u"b", u"third", 3000);
    ASSERT_TRUE(TrayTest::WaitFor([&] { return notifier->IsBalloonVisible(); }));
    const guint32 third = server.notified.back().id;
    // After a hide, the next balloon starts fresh with replacesId 0.
    EXPECT_EQ(server.notified.back().replacesId, 0u);
    notifier->ShowBalloon(u"", u"", 1);
    EXPECT_FALSE(notifier->IsBalloonVisible());
    ASSERT_TRUE(TrayTest::WaitFor([&] { return server.closed.size() == 2; }));
    EXPECT_EQ(server.closed[1], third);
    // Showing an empty title and text sent no Notify call, only a close.
    EXPECT_EQ(server.notified.size(), 3u);

    // The server closing it by itself (expired, clicked) is noticed too.
    notifier->ShowBalloon(u"c", u"fourth", 3000);
    ASSERT_TRUE(TrayTest::WaitFor([&] { return notifier->IsBalloonVisible(); }));
    // The notifier learns of the close only through the NotificationClosed signal Expire emits.
    server.Expire(server.notified.back().id);
    EXPECT_TRUE(TrayTest::WaitFor([&] { return !notifier->IsBalloonVisible(); }));
}

TEST_F(DesktopNotifierTest, HidingBeforeTheServerAnswersClosesTheBalloonWhenItsIdArrives) {
    FakeNotificationServer server;
    ASSERT_TRUE(server.Start());
    notifier->ShowBalloon(u"a", u"gone soon", 3000);
    // The hide comes before Notify has answered, so no id is known yet. The close is sent once the
    // id arrives.
    notifier->HideBalloon();
    ASSERT_TRUE(TrayTest::WaitFor([&] { return server.closed.size() == 1; }));
    EXPECT_EQ(server.closed[0], server.notified.at(0).id);
    EXPECT_FALSE(notifier->IsBalloonVisible());

    // Two balloons in flight: only the later one stays.
    notifier->ShowBalloon(u"a", u"one", 3000);
    notifier->ShowBalloon(u"a", u"two", 3000);
    // The first balloon's id is closed when it arrives, while the second one stays visible.
    ASSERT_TRUE(TrayTest::WaitFor([&] { return server.closed.size() == 2 && notifier->IsBalloonVisible(); }));
    EXPECT_EQ(server.closed[1], server.notified.at(1).id);
}

TEST_F(DesktopNotifierTest, WithoutANotificationServerNothingFailsAndNothingWaits) {
    std::vector<std::string> lines;
    ZRLog::SetObserver([&](const tagLogObj&, const std::string&, const std::string& message) { lines.push_back(message); });
    notifier->ShowBalloon(u"Lanyx提示", u"nobody listens", 3000);
    EXPECT_FALSE(notifier->IsBalloonVisible());
    // The failure to reach a server is logged asynchronously, so the test waits for the line.
    ASSERT_TRUE(TrayTest::WaitFor([&] { return !lines.empty(); }));
    EXPECT_NE(lines.back().find("no notification server"), std::string::npos) << lines.back();
    EXPECT_FALSE(notifier->IsBalloonVisible());
    // Hiding when nothing is shown must not fail either.
    notifier->HideBalloon();

    // A notifier that goes away with a call in flight leaves no callback behind.
    notifier->ShowBalloon(u"a", u"b", 3000);
    // Destroying the notifier while the call is still pending must leave nothing that fires into
    // freed memory.
    notifier.reset();
    FakeNotificationServer server;
    ASSERT_TRUE(server.Start());
    // One that fetches the session bus itself shows a balloon asked for before the bus came.
    notifier = std::make_unique<DesktopNotifier>(nullptr);
    notifier->ShowBalloon(u"a", u"now someone listens", 3000);
    ASSERT_TRUE(TrayTest::WaitFor([&] { return notifier->IsBalloonVisible(); }));
    EXPECT_EQ(server.notified.size(), 1u);
}

}  // namespace
