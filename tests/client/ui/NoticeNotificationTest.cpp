// The notices as desktop notifications, where the display lets the program neither place a
// popup nor hold one to the corner: against a notification server of the test's own on a
// private bus, with the buttons chosen and the notification closed as a user would.
#include "tests/support/FakeDesktop.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ViewTestRig.h"

#include "client/ui/NotifyMsgPopup.h"

#include "platform/web/FakeWebView.h"
#include "platform/window/WindowHeadless.h"

#include <gtest/gtest.h>
#include <pango/pango.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace ViewTest;
using TrayTest::FakeNotificationServer;
using TrayTest::WaitFor;

namespace {

// A headless window system with GNOME-like capabilities makes CNotifyMsgPopup present notices as
// desktop notifications over a private session bus. Each test starts its own
// FakeNotificationServer on that bus and drives it the way a user would.
class NoticeNotificationTest : public ::testing::Test {
protected:
    // Before GIO first looks for the browser that "查 看" starts.
    static void SetUpTestSuite() { FakeDesktop::Get(); }

    void SetUp() override
    {
        // The fake desktop's logs are shared by all the tests, so they are emptied before each
        // one.
        FakeDesktop::Get().ClearLogs();
        // GNOME's lot: no placing, no corner surfaces.
        windows.SetCapabilities(
            {.placeTopLevels = false, .keepAbove = false, .raiseWithoutToken = false, .layerSurfaces = false});
        // The bus is fetched before the popups are built, because they take it as their last
        // argument; without a bus the test stops here.
        bus = TrayTest::SessionBus();
        ASSERT_TRUE(bus);
        // This factory fails the test if it is ever called: in notification mode no popup window
        // or browser may be created.
        popups = std::make_unique<CNotifyMsgPopup>(
            app, windows,
            [](IWebViewHost&) -> std::unique_ptr<IWebView> {
                ADD_FAILURE() << "no popup window is made for desktop notifications";
                return nullptr;
            },
            bus);
        // Fails at once if the capabilities above did not select notifications, before any test
        // dereferences Notification().
        ASSERT_EQ(popups->Presentation(), NoticePresentation::Notification);
    }
    void TearDown() override
    {
        // The popups are released first, while the bus they were given still holds the test's
        // reference.
        popups.reset();
        g_clear_object(&bus);
    }

    void Show(int n, const std::u16string& url = {})
    {
        const std::u16string s = TextConv::FromUtf8(std::to_string(n));
        EXPECT_EQ(popups->ShowNotifyMsg(u"通知 " + s, u"<p>公告正文 " + s + u"</p>",
                                        url.empty() ? u"http://app.test/notice/" + s : url),
                  nullptr);
    }
    // Waits for the server to have seen `count` notifications and returns the last.
    const FakeNotificationServer::Notification& Shown(FakeNotificationServer& server, std::size_t count)
    {
        // Waits for both the count and the notifier reporting itself shown, so the id is known
        // before the test acts on it. The equality check that follows catches any extra
        // notification sent after, for example, Show(1) with count 1.
        EXPECT_TRUE(WaitFor([&] { return server.notified.size() >= count && Notices().Notifier().Shown(); }))
            << server.notified.size() << " of " << count;
        EXPECT_EQ(server.notified.size(), count) << "one notification for each change, no more";
        return server.notified.back();
    }
    // Waits for the notification showing `body`; notices that came together may share one.
    const FakeNotificationServer::Notification& Latest(FakeNotificationServer& server, const std::string& body)
    {
        // Matches on the newest body instead of a count, because several notices shown in quick
        // succession can end up in fewer notifications.
        EXPECT_TRUE(WaitFor([&] {
            return !server.notified.empty() && server.notified.back().body == body && Notices().Notifier().Shown();
        })) << (server.notified.empty() ? "none" : server.notified.back().body);
        return server.notified.back();
    }
    // Relies on SetUp having asserted the Notification presentation; the pointer is not checked.
    CNoticeNotification& Notices() { return *popups->Notification(); }
    // Keeps the action keys in the server's order and drops the labels, so whole button sets can
    // be compared.
    static std::vector<std::string> Keys(const FakeNotificationServer::Notification& n)
    {
        std::vector<std::string> keys;
        for (const auto& [key, label] : n.actions)
            keys.push_back(key);
        return keys;
    }

    FakeApp app;
    HeadlessWindowSystem windows;
    GDBusConnection* bus = nullptr;
    std::unique_ptr<CNotifyMsgPopup> popups;
};

}  // namespace

TEST_F(NoticeNotificationTest, OneNotificationShowsTheCurrentNoticeItsPlaceAndThePagingButtons)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.Start());
    Show(1);
    // Held by value, so it can be reassigned to later notifications in the loop below.
    auto n = Shown(server, 1);
    EXPECT_EQ(popups->Popup(), nullptr);
    EXPECT_EQ(n.appName, "Lanyx");
    EXPECT_EQ(n.summary, "通知 1");
    EXPECT_EQ(n.body, "公告正文 1\n1/1");
    EXPECT_EQ(n.replacesId, 0u);
    // In the desktop notification protocol, an expire timeout of 0 means the server never closes
    // the notification on its own.
    EXPECT_EQ(n.expireTimeout, 0) << "a notice waits for the agent";
    EXPECT_TRUE(n.resident) << "a button leaves the notification up for the next notice";
    EXPECT_EQ(n.Label("view"), "查 看");
    // Every later notice reuses this id, so each one replaces the notification instead of stacking
    // a new one.
    const guint32 id = n.id;

    Show(2);
    Show(3);
    // Two notices while the first replacement is on its way: each replaces the one before.
    ASSERT_TRUE(WaitFor([&] { return server.notified.size() == 3; }));
    for (const auto& each : server.notified)
        EXPECT_EQ(each.id, id);
    EXPECT_EQ(server.notified[2].replacesId, id);

    // The steps trace the paging. Starting at 3/3, only "previous" exists. Pressing "previous"
    // twice reaches 1/3, where only "next" remains. Pressing "next" returns to 2/3, which has
    // both.
    struct Step {
        const char* key;  // the button chosen; null: none
        const char* body;
        std::vector<std::string> keys;
    } steps[] = {
        {nullptr, "公告正文 3\n3/3", {"default", "view", "previous"}},
        {"previous", "公告正文 2\n2/3", {"default", "view", "previous", "next"}},
        {"previous", "公告正文 1\n1/3", {"default", "view", "next"}},
        {"next", "公告正文 2\n2/3", {"default", "view", "previous", "next"}},
    };
    // Three notifications so far; each button press below adds exactly one more.
    std::size_t count = 3;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.body);
        if (step.key) {
            server.Invoke(id, step.key);
            ++count;
        }
        n = Shown(server, count);
        EXPECT_EQ(n.body, step.body);
        EXPECT_EQ(Keys(n), step.keys);
        // The "previous" button is offered exactly when the queue can page back.
        EXPECT_EQ(n.Label("previous").empty(), !popups->Notification()->Queue().CanGoPrevious());
    }
    EXPECT_EQ(n.Label("previous"), "上一条");
    EXPECT_EQ(n.Label("next"), "下一条");
}

// "查 看" and a click on the notification open the address as the popup's button does, and take
// the notice off the queue, whether the server keeps the notification after a button or not.
TEST_F(NoticeNotificationTest, ViewOpensTheAddressAndTakesTheNoticeTheLastOneClosesTheNotification)
{
    // The expected queue sizes are the same in both runs. So when the server closes a notification
    // after a button press, that close removes no further notice.
    for (bool closesAfterButton : {false, true}) {
        SCOPED_TRACE(closesAfterButton ? "server closes after a button" : "server keeps it");
        // Emptied again for each run, so the two-line count below covers only this run's launches.
        FakeDesktop::Get().ClearLogs();
        FakeNotificationServer server;
        server.closeAfterAction = closesAfterButton;
        ASSERT_TRUE(server.Start());
        // The middle notice has an address that is refused. Showing 1, 2 and 3 in this order
        // leaves 3 on screen first.
        Show(1, u"http://app.test/a");
        Show(2, u"javascript:alert(1)");
        Show(3, u"https://app.test/c");
        Latest(server, "公告正文 3\n3/3");
        LogCapture log;

        struct Step {
            const char* key;
            std::size_t left;
            const char* body;
        } steps[] = {
            {"view", 2, "公告正文 2\n2/2"},
            {"default", 1, "公告正文 1\n1/1"},  // refused, and taken all the same
            {"view", 0, nullptr},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.left);
            // Always acts on the newest notification, since each step may replace it under the
            // same or a new id.
            server.Invoke(server.notified.back().id, step.key);
            if (step.body)
                Latest(server, step.body);
            // Settle whatever the server's own close brings.
            WaitFor([] { return false; }, 100);
            EXPECT_EQ(Notices().Queue().Size(), step.left);
        }
        // Taking the last notice closes the notification, and the newest close names its id.
        ASSERT_TRUE(WaitFor([&] { return !server.closed.empty(); }));
        EXPECT_EQ(server.closed.back(), server.notified.back().id);
        EXPECT_FALSE(Notices().Notifier().Shown());
        EXPECT_EQ(log.Count("the notice has no address to open; it is taken off the queue"), 1);
        // Exactly two lines means exactly two launches. Together with the two finds below, this
        // leaves no room for the refused address.
        EXPECT_TRUE(FakeDesktop::Get().WaitFor([] {
            const std::string seen = FakeDesktop::Get().BrowserLog();
            return std::count(seen.begin(), seen.end(), '\n') == 2;
        })) << FakeDesktop::Get().BrowserLog();
        const std::string seen = FakeDesktop::Get().BrowserLog();
        EXPECT_NE(seen.find("https://app.test/c\n"), std::string::npos) << seen;
        EXPECT_NE(seen.find("http://app.test/a\n"), std::string::npos) << seen;
        // Fresh popups with a default factory, so the second run starts with an empty queue and
        // nothing shown.
        popups = std::make_unique<CNotifyMsgPopup>(app, windows, WebViewFactory{}, bus);
    }
}

TEST_F(NoticeNotificationTest, ClosingDismissesTheNoticeShownExpiringKeepsItAndAltNShowsItAgain)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.Start());
    for (int i = 1; i <= 3; ++i)
        Show(i);
    Latest(server, "公告正文 3\n3/3");
    const std::size_t before = server.notified.size();

    // A user's dismissal of notice 3 drops it from the queue and brings up notice 2 in one new
    // notification.
    server.Dismiss(server.notified.back().id);
    auto n = Shown(server, before + 1);
    EXPECT_EQ(n.summary, "通知 2") << "the notice closed is gone; the one before it shows";
    EXPECT_EQ(n.body, "公告正文 2\n2/2");

    // An expiry is the server's own timeout close. Unlike a dismissal, it hides the notification
    // but keeps the notice queued.
    server.Expire(n.id);
    ASSERT_TRUE(WaitFor([&] { return !Notices().Notifier().Shown(); }));
    EXPECT_EQ(Notices().Queue().Size(), 2u) << "an expired notice waits in the queue";

    // Focus returns true while there is a notice to show, and it brings the same notice back in a
    // new notification.
    EXPECT_TRUE(popups->Focus());
    n = Shown(server, before + 2);
    EXPECT_EQ(n.body, "公告正文 2\n2/2");

    server.Dismiss(n.id);
    n = Shown(server, before + 3);
    EXPECT_EQ(n.body, "公告正文 1\n1/1");
    server.Dismiss(n.id);
    // The second dismissal empties the queue and sends no further notification, as the final count
    // confirms.
    ASSERT_TRUE(WaitFor([&] { return Notices().Queue().Empty(); }));
    EXPECT_FALSE(popups->Focus()) << "no notice: Alt+N is the page's";
    EXPECT_EQ(server.notified.size(), before + 3);
}

// Whatever the notice's HTML holds, the notification gets its text: where the server reads
// markup in the body, parsing the body as markup gives back exactly that text.
TEST_F(NoticeNotificationTest, TheNoticesHtmlNeverReachesTheServerAsMarkup)
{
    // Each row pairs a notice's HTML with the plain text the notification must carry.
    struct Row {
        const char16_t* html;
        const char* text;
    } rows[] = {
        {u"<b>粗</b> <i>斜</i> <a href=\"http://evil.test/\">链接</a>", "粗 斜 链接"},
        {u"<img src=x onerror=alert(1)>图<script>steal()</script><style>p{}</style>",
         "图"},
        {u"&lt;b&gt;not bold&lt;/b&gt; &amp;amp; 5 &lt; 6", "<b>not bold</b> &amp; 5 < 6"},
        {u"<span foreground=\"red\">red</span>", "red"},
        {u"line<br>two<p>three</p>", "line\ntwo\nthree"},
        {u"a < b && c > \"d\" 'e'", "a < b && c > \"d\" 'e'"},
        {u"<b>unclosed <i>tags", "unclosed tags"},
        {u"", ""},
    };
    for (bool markup : {true, false}) {
        SCOPED_TRACE(markup ? "server reads markup" : "server shows plain text");
        // The capability list decides whether the server reads markup. In both cases the same text
        // must come out.
        FakeNotificationServer server(markup ? std::vector<std::string>{"body", "body-markup", "actions"}
                                             : std::vector<std::string>{"body", "actions"});
        ASSERT_TRUE(server.Start());
        // Rebuilt for each server, so the queue restarts and the counters run from 1/1 again.
        popups = std::make_unique<CNotifyMsgPopup>(app, windows, WebViewFactory{}, bus);
        std::size_t count = 0;
        for (const Row& row : rows) {
            SCOPED_TRACE(U8(row.html));
            popups->ShowNotifyMsg(u"通知", row.html, u"http://app.test/");
            const auto& n = Shown(server, ++count);
            // The text, then a newline only if the text is non-empty, then the counter. For the
            // eighth row, the empty one, this is just "8/8".
            const std::string want = std::string(row.text) + (*row.text ? "\n" : "") +
                                     U8(Notices().Queue().CounterText());
            if (!markup) {
                EXPECT_EQ(n.body, want);
                continue;
            }
            // The accel marker 0 disables accelerators. text receives the body without tags, and
            // attrs receives any styling spans.
            g_autofree gchar* text = nullptr;
            PangoAttrList* attrs = nullptr;
            g_autoptr(GError) error = nullptr;
            ASSERT_TRUE(pango_parse_markup(n.body.c_str(), -1, 0, &attrs, &text, nullptr, &error))
                << n.body << ": " << (error ? error->message : "");
            EXPECT_EQ(std::string(text), want) << n.body;
            // An empty attribute list means the body carried no tags that style anything, only
            // escaped text.
            GSList* spans = pango_attr_list_get_attributes(attrs);
            EXPECT_EQ(spans, nullptr) << "markup reached the server: " << n.body;
            // pango_attr_list_get_attributes returns copies, so both the list and its attributes
            // are freed here.
            g_slist_free_full(spans, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
            pango_attr_list_unref(attrs);
        }
    }
}

TEST_F(NoticeNotificationTest, WithoutAServerNoticesWaitInTheQueueAndShowWhenOneComes)
{
    LogCapture log;
    Show(1);
    Show(2);
    // ServerMissing turns true once the notifier has looked for a server on the bus and found
    // none.
    ASSERT_TRUE(WaitFor([&] { return Notices().Notifier().ServerMissing(); }));
    Show(3);
    // The condition never holds, so the wait runs its whole limit. That gives the third notice
    // time to log again; the expected count is once.
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(log.Count("no notification server: notices wait in the queue"), 1) << "said once";
    EXPECT_EQ(Notices().Queue().Size(), 3u);

    FakeNotificationServer server;
    ASSERT_TRUE(server.Start());
    // When a server appears, the newest notice is shown without another Show, as the first
    // notification seen.
    const auto& n = Shown(server, 1);
    EXPECT_EQ(n.summary, "通知 3");
    EXPECT_EQ(n.body, "公告正文 3\n3/3");
    EXPECT_FALSE(Notices().Notifier().ServerMissing());

    // The server goes away with the notification up, and the notices stay.
    server.Stop();
    Show(4);
    ASSERT_TRUE(WaitFor([&] { return Notices().Notifier().ServerMissing(); }));
    EXPECT_EQ(Notices().Queue().Size(), 4u);
}
