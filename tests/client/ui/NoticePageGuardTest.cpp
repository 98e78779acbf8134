// The popup page's confinement: only two methods of window.external reach the client, and the
// view never leaves its built-in page.
#include "client/ui/NoticePageGuard.h"

#include "common/TextConv.h"
#include "platform/web/FakeWebView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// The view's full window.external, standing in with three of its methods.
class FullExternal final : public DispatchObject<IDispatch> {
public:
    // Each handler appends a line to `calls`, so a test can tell from `calls` alone which methods
    // the guard let through to this object; the getter also hands back fixed markup as its result.
    FullExternal()
    {
        Table().Method(u"ef_GetValueByParameter", 22, {VT_BSTR}, [this](DispatchCall& c) {
            // The argument is the first text parameter as passed, so the expected line for a
            // `bazaro:NotifyMsg` request is `get bazaro:NotifyMsg`.
            calls.push_back(u"get " + std::u16string(c.args[0].Text()));
            CVariant(u"<b>notice</b>").Detach(c.result);
            return S_OK;
        });
        Table().Method(u"ef_OpenInNewWindow", 15, {VT_BSTR, VT_UI4, VT_UI4}, [this](DispatchCall& c) {
            calls.push_back(u"open " + std::u16string(c.args[0].Text()));
            return S_OK;
        });
        // This method is known to the full object but must never be reached through the guard;
        // recording it makes any leak show up in `calls`.
        Table().Method(u"ef_GetLoginURL", 16, {}, [this](DispatchCall&) {
            calls.push_back(u"login url");
            return S_OK;
        });
    }
    // Appended in call order; the test compares the whole sequence, so an extra or reordered call
    // fails it.
    std::vector<std::u16string> calls;
};

// `args` is taken by value so that braced lists of temporaries stay alive for the whole invoke;
// `out` may be null when the result is not wanted.
HRESULT Call(IDispatch* d, const char16_t* name, std::vector<CVariant> args, CVariant* out = nullptr)
{
    std::vector<VARIANT> raw(args.begin(), args.end());
    return InvokeByName(d, name, DISPATCH_METHOD, raw, out);
}

struct RecordingHost final : IWebViewHost {
    std::vector<std::u16string> events;
    // The cancel flag is left as it is, so whatever stops a navigation here is the guard and not
    // this host.
    void OnBeforeNavigate(IWebView&, const NavigationRequest& r, bool&) override { events.push_back(u"before " + r.url); }
    void OnNavigateComplete(IWebView&, const std::u16string& url) override { events.push_back(u"complete " + url); }
    // Returning no view means that even a forwarded request could not open a window; the recorded
    // event is what the test checks.
    IWebView* OnNewWindow(IWebView&, const NewWindowRequest& r) override
    {
        events.push_back(u"new window " + r.url);
        return nullptr;
    }
    bool OnLoadFailed(IWebView&, const LoadFailure& f) override
    {
        events.push_back(u"failed " + f.url);
        return false;
    }
};

// The one address the view guard is built with and must keep the browser on.
const std::u16string kPage = u"res:///opt/lanyx/Lanyx/notifymsg.htm";

}  // namespace

TEST(NoticeExternal, OnlyThePagesTwoMethodsGetThrough)
{
    auto full = MakeComObject<FullExternal>();
    auto guard = MakeComObject<CNoticeExternal>(full.Get());

    CVariant text;
    // The name is sent in upper case and still resolves, so the guard's name lookup ignores case.
    EXPECT_EQ(Call(guard.Get(), u"EF_GETVALUEBYPARAMETER", {CVariant(u"bazaro:NotifyMsg")}, &text), S_OK);
    EXPECT_EQ(text.Text(), u"<b>notice</b>");
    EXPECT_EQ(Call(guard.Get(), u"ef_OpenInNewWindow",
                   {CVariant(u"bazaro://notify/"), CVariant(ULONG{0}), CVariant(ULONG{0})}),
              S_OK);

    // `ef_GetLoginURL` exists on the full object, and the empty name and `toString` are edge
    // cases; all four must fail at name lookup.
    for (const char16_t* refused : {u"ef_GetLoginURL", u"ef_SendChatMsg", u"", u"toString"}) {
        SCOPED_TRACE(TextConv::ToUtf8(refused));
        EXPECT_EQ(Call(guard.Get(), refused, {}), DISP_E_UNKNOWNNAME);
    }
    // An id guessed rather than looked up reaches nothing, even one the full object knows.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    CVariant result;
    // 16 is the same number the full object registers for `ef_GetLoginURL`, so this checks that
    // the guard does not pass raw ids through to the wrapped object.
    EXPECT_EQ(guard->Invoke(16, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    // Exactly two entries: the refused names and the raw id left no trace in the full object.
    EXPECT_EQ(full->calls, (std::vector<std::u16string>{u"get bazaro:NotifyMsg", u"open bazaro://notify/"}));
}

TEST(NoticeViewHost, ViewStaysOnItsPageAndOpensNoWindow)
{
    FakeWeb web;
    web.Add(kPage, FakePage{u"notifymsg", {}});
    web.Add(u"http://elsewhere.test/", FakePage{u"elsewhere", {}});
    RecordingHost view;
    // The browser talks only to the guard, which forwards to `view` only what it lets pass.
    CNoticeViewHost guard(view, kPage);
    FakeWebView browser(web, guard);

    browser.Navigate(kPage);
    EXPECT_EQ(browser.Url(), kPage);
    // A plain link, a `_blank` link and a `javascript:` address each stop at the guard: the
    // recorded events below hold only the page's own load, and the address stays on `kPage`.
    browser.ClickLink(u"http://elsewhere.test/");
    browser.ClickLink(u"http://elsewhere.test/", u"_blank");
    browser.Navigate(u"javascript:alert(1)");
    EXPECT_EQ(browser.Url(), kPage);
    EXPECT_EQ(view.events, (std::vector<std::u16string>{u"before " + kPage, u"complete " + kPage}));

    // Once the view is gone nothing reaches it, and the browser goes nowhere.
    guard.Detach();
    browser.Navigate(kPage);
    // Still two events: after `Detach` even a navigation to the allowed page produces no callback
    // on `view`.
    EXPECT_EQ(view.events.size(), 2u);
}
