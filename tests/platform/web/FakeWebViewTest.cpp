/*
 * Tests a scripted fake web view. A Recorder host logs every callback as one line of text, so each
 * test compares whole event sequences. A Methods dispatch table stands in for window.external. The
 * fixture's page function "chain" and native ef_Chain call each other, so one call from the test
 * alternates between page and native code down to depth zero. failAt makes the native side refuse
 * at a chosen depth. The policy lists only kHome's host, so kOther pages get no external object.
 */
#include "platform/web/FakeWebView.h"

#include <gtest/gtest.h>

namespace {

// The span points at v itself, so v must outlive every use of the span.
std::span<const VARIANT> One(const VARIANT& v) { return {&v, 1}; }

class Recorder : public IWebViewHost {
public:
    void OnBeforeNavigate(IWebView&, const NavigationRequest& r, bool& cancel) override {
        log.push_back(u"before " + r.url);
        // An unset cancelIf leaves cancel false, so the navigation goes on.
        cancel = cancelIf && cancelIf(r);
    }
    void OnNavigateComplete(IWebView& v, const std::u16string& url) override {
        log.push_back(u"complete " + url);
        // This runs inside the completion callback; a Navigate issued here must not start until
        // this callback returns.
        if (onComplete) onComplete(v);
    }
    void OnTitleChange(IWebView&, const std::u16string& t) override { log.push_back(u"title " + t); }
    bool OnLoadFailed(IWebView&, const LoadFailure& f) override {
        log.push_back(u"failed " + f.url);
        return true;
    }
    bool OnScriptError(IWebView&, const std::u16string& m, const std::u16string&, int) override {
        log.push_back(u"error " + m);
        return true;
    }
    IWebView* OnNewWindow(IWebView& opener, const NewWindowRequest& r) override {
        log.push_back(u"new window " + r.url);
        // Returning nullptr refuses the window. Otherwise the popup reports to popupHost if one is
        // set, else to this recorder, and popups keeps it alive after the call.
        if (!allowNewWindows) return nullptr;
        popups.push_back(opener.CreateRelated(popupHost ? *popupHost : *this));
        return popups.back().get();
    }
    void OnProcessTerminated(IWebView&, TerminationReason) override { log.push_back(u"terminated"); }

    std::vector<std::u16string> log;
    std::function<bool(const NavigationRequest&)> cancelIf;
    std::function<void(IWebView&)> onComplete;
    bool allowNewWindows = false;
    IWebViewHost* popupHost = nullptr;
    std::vector<std::unique_ptr<IWebView>> popups;
};

class Methods : public DispatchObject<IDispatch> {
public:
    // DISPIDs come from a counter starting at 0, so methods get 1, 2, … in the order they are
    // added.
    Methods& Add(const std::u16string& name, std::vector<VARTYPE> params, DispatchHandler h) {
        Table().Method(name, ++m_id, std::move(params), std::move(h));
        return *this;
    }
    Methods& Default(DispatchHandler h) {
        // Registers the empty name as DISPID_VALUE with (text, text, integer) parameters; the
        // script-error test receives message, URL and line here.
        Table().Method(u"", DISPID_VALUE, {VT_BSTR, VT_BSTR, VT_I4}, std::move(h));
        return *this;
    }

private:
    DISPID m_id = 0;
};

constexpr const char16_t* kHome = u"http://crm.bazaro.example/home";
constexpr const char16_t* kOther = u"http://elsewhere.example/page";

class FakeWebViewTest : public ::testing::Test {
protected:
    FakeWebViewTest() {
        FakePage home{u"首页", {}};
        home.functions[u"chain"] = [](FakeScript& s, std::span<const CVariant> args, CVariant& out) {
            const LONG n = args[0].lVal;
            if (n <= 0) {
                out = CVariant(LONG{0});
                return S_OK;
            }
            CVariant inner;
            // Calls upper-case EF_CHAIN, but the method is registered as ef_Chain, so this
            // resolves only if name lookup ignores case. chain(n) returns chain(n-1)+1, so
            // chain(300) returns 300 after 300 round trips.
            HRESULT hr = s.CallExternal(u"EF_CHAIN", {CVariant(LONG{n - 1})}, &inner);
            // Rethrows the native failure into the page, so each enclosing level fails as well.
            if (FAILED(hr)) return s.Throw(s.LastError());
            out = CVariant(LONG{inner.lVal + 1});
            return S_OK;
        };
        home.functions[u"es_getDefaultSize"] = [](FakeScript&, std::span<const CVariant>, CVariant& out) {
            out = CVariant(u"248,526");
            return S_OK;
        };
        // Returns the timeout code directly, imitating a page function that never finishes.
        home.functions[u"spin"] = [](FakeScript&, std::span<const CVariant>, CVariant&) { return WEB_E_TIMEOUT; };
        // kOther gets the same functions, so only its origin differs from kHome.
        web.Add(kHome, home).Add(kOther, FakePage{u"other", home.functions});
        external->Add(u"ef_Chain", {VT_I4}, [this](DispatchCall& c) {
            // With failAt = 150 and chain(300), native sees 299, 298, … and refuses at 150.
            if (c.args[0].lVal == failAt) {
                c.excep->bstrDescription = SysAllocString(u"native refused");
                return DISP_E_EXCEPTION;
            }
            CVariant arg(LONG{c.args[0].lVal});
            // Re-enters the view while the outer CallFunction is still running and writes straight
            // into the dispatch result.
            PageCallResult r = view.CallFunction(u"chain", One(arg), c.result);
            if (r.code == kPageCallOk) return S_OK;
            c.excep->bstrDescription = SysAllocStringLen(r.error.data(), static_cast<UINT>(r.error.size()));
            return DISP_E_EXCEPTION;
        });
        view.SetExternal(external.Get());
    }

    FakeWeb web;
    Recorder host;
    ExternalPolicy policy{{"crm.bazaro.example"}, true};
    ComPtr<Methods> external = MakeComObject<Methods>();
    // Declared after web, host and policy because it is built from them; members initialise in
    // declaration order.
    FakeWebView view{web, host, policy};
    LONG failAt = -1;
};

TEST_F(FakeWebViewTest, NavigationEventsInOrderAndHostNavigationsQueued) {
    host.onComplete = [&](IWebView& v) {
        // The expected log shows kOther's "before" only after kHome's "complete".
        if (v.Url() == kHome) v.Navigate(kOther);  // runs after this navigation has finished
    };
    view.Navigate(kHome, "a=1", {{"X-Test", "1"}});
    EXPECT_EQ(host.log, (std::vector<std::u16string>{u"before " + std::u16string(kHome), u"title 首页",
                                                     u"complete " + std::u16string(kHome),
                                                     u"before " + std::u16string(kOther), u"title other",
                                                     u"complete " + std::u16string(kOther)}));
    EXPECT_EQ(view.Url(), kOther);
    // The first navigation's post data does not carry over to the later navigation, which sends
    // none.
    EXPECT_EQ(view.LastPostData(), "");
}

TEST_F(FakeWebViewTest, CancelledAndFailedNavigations) {
    view.Navigate(kHome);
    host.cancelIf = [](const NavigationRequest& r) { return r.url.rfind(u"bazaro://", 0) == 0; };
    host.log.clear();
    view.Navigate(u"bazaro://notify/1");
    // A cancelled navigation logs only "before": no title, no completion, and the URL stays.
    EXPECT_EQ(host.log, std::vector<std::u16string>{u"before bazaro://notify/1"});
    EXPECT_EQ(view.Url(), kHome);

    host.log.clear();
    view.Navigate(u"http://nowhere.example/");
    EXPECT_EQ(host.log.back(), u"failed http://nowhere.example/");
    CVariant out;
    // A failed load leaves no document, so page calls report that.
    EXPECT_EQ(view.CallFunction(u"chain", {}, &out).code, kPageCallNoDocument);
}

TEST_F(FakeWebViewTest, NestedCallsBothWaysWithErrorsInTheMiddle) {
    CVariant out;
    CVariant arg(LONG{300});
    // Before any navigation no document exists.
    EXPECT_EQ(view.CallFunction(u"chain", One(arg), &out).code, kPageCallNoDocument);
    view.Navigate(kHome);
    PageCallResult r = view.CallFunction(u"chain", One(arg), &out);
    ASSERT_EQ(r.code, kPageCallOk);
    EXPECT_EQ(out.lVal, 300);
    EXPECT_EQ(r.url, kHome);

    failAt = 150;
    r = view.CallFunction(u"chain", One(arg), &out);
    EXPECT_EQ(r.code, kPageCallFailed);
    EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(r.error, u"native refused");

    // An unknown page function fails with DISP_E_UNKNOWNNAME.
    r = view.CallFunction(u"es_missing", {}, &out);
    EXPECT_EQ(r.code, kPageCallFailed);
    EXPECT_EQ(r.hr, DISP_E_UNKNOWNNAME);

    // A null out pointer is accepted.
    r = view.CallFunction(u"spin", {}, nullptr);
    EXPECT_EQ(r.hr, WEB_E_TIMEOUT);
}

TEST_F(FakeWebViewTest, OnlyAllowedOriginsReachTheExternalObject) {
    view.Navigate(kOther);
    EXPECT_FALSE(view.ExternalGranted());
    CVariant out;
    CVariant arg(LONG{2});
    // kOther is not a listed host, so the external call inside chain fails with the message
    // checked below.
    PageCallResult r = view.CallFunction(u"chain", One(arg), &out);
    EXPECT_EQ(r.code, kPageCallFailed);
    EXPECT_EQ(r.error, u"window.external is not available");
    view.Navigate(kHome);
    EXPECT_TRUE(view.ExternalGranted());
    EXPECT_EQ(view.CallFunction(u"chain", One(arg), &out).code, kPageCallOk);
}

TEST_F(FakeWebViewTest, ScriptErrorsGoToHandlerThenSilenceThenHost) {
    view.Navigate(kHome);
    host.log.clear();
    // Views start silent, so the host hears nothing.
    view.RaiseScriptError(u"quiet", 1);
    EXPECT_TRUE(host.log.empty());
    view.SetSilent(false);
    view.RaiseScriptError(u"loud", 2);
    EXPECT_EQ(host.log, std::vector<std::u16string>{u"error loud"});

    std::u16string seen;
    auto handler = MakeComObject<Methods>();
    handler->Default([&](DispatchCall& c) {
        seen = std::u16string(c.args[0].Text()) + u"|" + std::u16string(c.args[1].Text()) + u"|" +
               std::u16string(1, static_cast<char16_t>(u'0' + c.args[2].lVal));
        CVariant(true).Detach(c.result);
        return S_OK;
    });
    view.SetErrorHandler(handler.Get());
    view.RaiseScriptError(u"handled", 7);
    EXPECT_EQ(seen, u"handled|" + std::u16string(kHome) + u"|7");
    // The handler returned true, so the host log still holds only "error loud".
    EXPECT_EQ(host.log.size(), 1u);
}

TEST_F(FakeWebViewTest, CrashEndsTheDocumentUntilReload) {
    view.Navigate(kHome);
    view.Crash();
    EXPECT_EQ(host.log.back(), u"terminated");
    CVariant out;
    EXPECT_EQ(view.CallFunction(u"es_getDefaultSize", {}, &out).code, kPageCallNoDocument);
    // Reload brings back the last page after a crash.
    view.Reload();
    ASSERT_EQ(view.CallFunction(u"es_getDefaultSize", {}, &out).code, kPageCallOk);
    EXPECT_EQ(out.Text(), u"248,526");
}

TEST_F(FakeWebViewTest, BlankTargetClicksAskTheHostForAWindow) {
    view.Navigate(kHome);
    view.ClickLink(kOther, u"_blank");
    EXPECT_EQ(host.log.back(), u"new window " + std::u16string(kOther));
    // The opener stays on its own page whether the window is refused or opened.
    EXPECT_EQ(view.Url(), kHome);  // refused: nothing else happens

    Recorder popupHost;
    host.allowNewWindows = true;
    host.popupHost = &popupHost;
    view.ClickLink(kOther, u"_blank");
    ASSERT_EQ(host.popups.size(), 1u);
    EXPECT_EQ(host.popups[0]->Url(), kOther);
    // The popup's events go to its own host, not to the opener's.
    EXPECT_EQ(popupHost.log.back(), u"complete " + std::u16string(kOther));
    EXPECT_EQ(view.Url(), kHome);
}

}  // namespace
