// The page-call port: the forwarding page call on real views over the fake browser, and where
// and in which order calls run when they come from callbacks, other calls' waits or while a
// page shows its own dialog.
#include "tests/support/ViewTestRig.h"

#include "client/web/PageCallPort.h"

#include "common/MainLoop.h"

#include <chrono>

using namespace ViewTest;

namespace {

// The port reports a missing target through its first callback, collected in messages, and calls
// the second hook when its target is withdrawn, counted in cleared.
class PageCallPortTest : public ViewFixture {
protected:
    CPageCallPort target{[this](const std::u16string& text) { messages.push_back(text); }, [this] { ++cleared; }};
    std::vector<std::u16string> messages;
    int cleared = 0;
};

// With no target set, CallPage returns 0 and passes the text shown to the message callback.
TEST_F(PageCallPortTest, WithoutTargetTheCallShowsTheMessageAndFails) {
    CVariant arg(ULONG{1});
    EXPECT_EQ(target.CallPage(u"es_getOnClientLogin", AsVariants(arg), nullptr), 0);
    EXPECT_EQ(messages, std::vector<std::u16string>{u"CLanyxApp::CallJavaScript m_pHtmlView  == NULL"});
}

// Once the port points at a view showing the home page, calls reach that page with their arguments
// in order; success is 1, a function the page lacks is 0, and no failure reaches the message
// callback.
TEST_F(PageCallPortTest, CallsReachTheTargetsPageAndFailuresStaySilent) {
    MakeView(FrameKind::Main, false);
    Show(kHome);
    target.Set(view.Get());
    const std::vector<CVariant> args{CVariant(ULONG{0}), CVariant(u"second")};
    EXPECT_EQ(target.CallPage(u"es_setCheckLogout", AsVariants(args), nullptr), 1);
    ASSERT_EQ(PageCalls(u"es_setCheckLogout"), 1);
    EXPECT_EQ(pageCalls[0].args[0].vt, VT_UI4);
    EXPECT_EQ(pageCalls[0].args[1].Text(), u"second");
    CVariant size;
    // A wanted result is written into size.
    EXPECT_EQ(target.CallPage(u"es_getDefaultSize", {}, &size), 1);
    EXPECT_EQ(size.lVal, 5);
    EXPECT_EQ(target.CallPage(u"es_notOnThisPage", {}, nullptr), 0);
    EXPECT_TRUE(messages.empty());
}

// Setting the same view twice, or replacing it with another, fires no hook; only setting null
// fires it, once.
TEST_F(PageCallPortTest, ReplacingKeepsOneTargetAndWithdrawingRunsTheHook) {
    MakeView(FrameKind::Main, false);
    ComPtr<CLanyxView> first = view;
    target.Set(first.Get());
    target.Set(first.Get());
    EXPECT_EQ(cleared, 0);
    MakeView(FrameKind::Main, false);
    target.Set(view.Get());
    EXPECT_EQ(target.Get(), view.Get());
    EXPECT_EQ(cleared, 0);
    target.Set(nullptr);
    EXPECT_EQ(target.Get(), nullptr);
    EXPECT_EQ(cleared, 1);
    // first was replaced but never destroyed, so it is destroyed here.
    first->OnDestroy();
}

// Runs `fn` inside a main-loop callback, as a timer, socket, D-Bus or tray callback runs.
void InCallback(std::function<void()> fn) {
    bool ran = false;
    MainLoop::Post([&] {
        fn();
        ran = true;
    });
    // RunUntil returns once the callback has run, or after two seconds.
    MainLoop::RunUntil([&] { return ran; }, std::chrono::milliseconds(2000));
}

TEST_F(PageCallPortTest, FromACallbackCallsAreQueuedInArrivalOrderAndThoseWantingAnAnswerAreRefused) {
    MakeView(FrameKind::Main, false);
    Show(kHome);
    target.Set(view.Get());
    pageCalls.clear();
    std::vector<std::string> order;
    InCallback([&] {
        // Inside a callback the page may not be called now, so a call without a result is queued
        // and one that needs an answer is refused as Busy.
        EXPECT_FALSE(::PageCalls::MayCallNow());
        CVariant one(ULONG{1});
        EXPECT_EQ(target.Call(u"es_setCheckLogout", AsVariants(one), nullptr), CPageCallPort::Outcome::Queued);
        CVariant size;
        EXPECT_EQ(target.Call(u"es_getDefaultSize", {}, &size), CPageCallPort::Outcome::Busy);
        ::PageCalls::Run([&] {
            // This step runs later at the top level, where it may call the page directly and get
            // its answer.
            order.push_back("steps");
            EXPECT_TRUE(::PageCalls::MayCallNow()) << "a queued step may call the page";
            CVariant answer;
            EXPECT_EQ(target.Call(u"es_getDefaultSize", {}, &answer), CPageCallPort::Outcome::Ran);
        });
        EXPECT_EQ(PageCalls(u"es_setCheckLogout"), 0) << "nothing runs inside the callback";
        order.push_back("callback returns");
    });
    // The two top-level tasks are the queued call and the step, which run after the callback in
    // the order they were queued.
    EXPECT_EQ(MainLoop::RunTopLevelTasks(), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"callback returns", "steps"}));
    ASSERT_EQ(pageCalls.size(), 2u);
    EXPECT_EQ(pageCalls[0].name, u"es_setCheckLogout");
    EXPECT_EQ(pageCalls[0].args[0].lVal, 1) << "the queued call keeps its arguments";
    EXPECT_EQ(pageCalls[1].name, u"es_getDefaultSize");
}

// At the top level with nothing waiting, a step runs at once and Run returns true.
TEST_F(PageCallPortTest, AtTheTopLevelStepsRunAtOnceUnlessEarlierOnesWait) {
    std::vector<int> order;
    EXPECT_TRUE(::PageCalls::Run([&] { order.push_back(1); }));
    EXPECT_EQ(order, std::vector<int>{1});
    // Once a top-level task is posted, step 3 waits behind it instead of running at once.
    MainLoop::PostTopLevel([&] { order.push_back(2); });
    ::PageCalls::Run([&] { order.push_back(3); });
    EXPECT_EQ(order, std::vector<int>{1}) << "behind the step already queued";
    MainLoop::RunTopLevelTasks();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(PageCallPortTest, WhileAPageShowsADialogStepsWaitBoundedAndRunInOrderAfterIt) {
    std::vector<int> order;
    // Holding the top level stands for a page showing its own dialog: steps queue, but no
    // top-level task runs.
    MainLoop::HoldTopLevel();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(::PageCalls::Run([&order, i] { order.push_back(i); }));
    EXPECT_EQ(MainLoop::RunTopLevelTasks(), 0u);
    EXPECT_TRUE(order.empty());
    std::size_t refused = 0;
    // With 5 steps already waiting, the loop offers kMaxWaiting + 5 more; only kMaxWaiting - 5
    // fit, so exactly 10 are refused.
    for (std::size_t i = 5; i < ::PageCalls::kMaxWaiting + 10; ++i)
        if (!::PageCalls::Queue([] {})) ++refused;
    EXPECT_EQ(refused, 10u) << "the queue is bounded while held";
    // After release, the five steps run in the order they were queued and the queue empties
    // completely.
    MainLoop::ReleaseTopLevel();
    MainLoop::RunTopLevelTasks();
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(MainLoop::PendingTopLevelTasks(), 0u);
}

}  // namespace
