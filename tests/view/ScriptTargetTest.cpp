// The application's forwarding page call, on real views over the fake browser.
#include "ViewTestRig.h"

#include "webhost/ScriptTarget.h"

using namespace ViewTest;

namespace {

class ScriptTargetTest : public ViewFixture {
protected:
    // The first callback records each message the target shows, and the second counts the runs of
    // the hook that fires when the target is withdrawn.
    CScriptTarget target{[this](const std::u16string& text) { messages.push_back(text); }, [this] { ++cleared; }};
    std::vector<std::u16string> messages;
    int cleared = 0;
};

TEST_F(ScriptTargetTest, WithoutTargetTheCallShowsTheMessageAndFails) {
    CVariant arg(ULONG{1});
    // With no view set, the call returns 0 and shows one message naming the missing view.
    EXPECT_EQ(target.CallJavaScript(u"es_getOnClientLogin", &arg, 1, nullptr), 0);
    EXPECT_EQ(messages, std::vector<std::u16string>{u"CLanyxApp::CallJavaScript m_pHtmlView  == NULL"});
}

TEST_F(ScriptTargetTest, CallsReachTheTargetsPageAndFailuresStaySilent) {
    MakeView(FrameKind::Main, false);
    Show(kHome);
    target.Set(view.Get());
    CVariant args[2] = {CVariant(u"second"), CVariant(ULONG{0})};
    EXPECT_EQ(target.CallJavaScript(u"es_setCheckLogout", args, 2, nullptr), 1);
    ASSERT_EQ(PageCalls(u"es_setCheckLogout"), 1);
    // Page order: the last array element is the first parameter.
    EXPECT_EQ(pageCalls[0].args[0].vt, VT_UI4);
    EXPECT_EQ(pageCalls[0].args[1].Text(), u"second");
    CVariant size;
    // A result pointer receives the page function's return value; the fake page's
    // es_getDefaultSize answers 5.
    EXPECT_EQ(target.CallJavaScript(u"es_getDefaultSize", nullptr, 0, &size), 1);
    EXPECT_EQ(size.lVal, 5);
    // A function the page lacks returns 0 and shows no message, unlike the missing-view case
    // above.
    EXPECT_EQ(target.CallJavaScript(u"es_notOnThisPage", nullptr, 0, nullptr), 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(ScriptTargetTest, ReplacingKeepsOneTargetAndWithdrawingRunsTheHook) {
    MakeView(FrameKind::Main, false);
    ComPtr<CLanyxView> first = view;
    target.Set(first.Get());
    // Setting the same view again does not run the hook, and neither does replacing it with
    // another view; only setting null runs it.
    target.Set(first.Get());
    EXPECT_EQ(cleared, 0);
    MakeView(FrameKind::Main, false);
    target.Set(view.Get());
    EXPECT_EQ(target.Get(), static_cast<ILanyxHTMLView*>(view.Get()));
    EXPECT_EQ(cleared, 0);
    target.Set(nullptr);
    EXPECT_EQ(target.Get(), nullptr);
    EXPECT_EQ(cleared, 1);
    first->OnDestroy();
}

}  // namespace
