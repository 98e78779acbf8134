// Every road by which an address goes from web content to the desktop or into a window of the
// program, tried with one table of addresses (UrlRoads.h) against a desktop of the test's
// own (FakeDesktop.h): its browser, mail program and a handler of every other scheme are
// scripts that write down what they were given, so nothing real is launched and a launch that
// should not have happened shows up. Each cell is observed twice: at once, by the log lines
// the roads write on the caller's thread ("hands a <scheme> address to the desktop", or the
// refusal naming the scheme), and later, by what the scripts wrote.
//
// The notice popup's road needs a display: UrlOpenNoticeGuiTest.cpp.
#include "tests/support/FakeDesktop.h"
#include "UrlRoads.h"
#include "tests/support/ViewTestRig.h"

#include "client/ui/SubHtmlView.h"
#include "platform/shell/ExternalUrl.h"
#include "platform/shell/UrlOpen.h"

using namespace ViewTest;
using namespace UrlRoads;

namespace {

/// A capture window as the program makes one (CLanyxApp::CreateSubFrame and CaptureNewWindow):
/// a capture view whose opener is services.openCaptured as main.cpp sets it, the real
/// Util::UrlBase::OpenUrlWithDefault.
struct CaptureWindow {
    FakeWeb web;
    std::vector<std::u16string> opened;
    int closes = 0;
    std::unique_ptr<CSubHtmlView> view = CSubHtmlView::Create(
        [this](IWebViewHost& host) { return std::make_unique<FakeWebView>(web, host); },
        [this](const std::u16string& url) {
            opened.push_back(url);
            Util::UrlBase::OpenUrlWithDefault(url);
        },
        [this] { ++closes; });
};

class UrlOpenRoads : public ViewFixture {
protected:
    void SetUp() override {
        desktop.ClearLogs();
        ViewFixture::SetUp();
        // The page's click handler: window.external.<efName>(efArgs...), through the same
        // dispatch the bridge uses for a real page.
        AddPage(kHome, u"Home").functions[u"click"] = [this](FakeScript& s, std::span<const CVariant>, CVariant&) {
            efResult = CVariant();
            efHr = s.CallExternal(efName, efArgs, &efResult);
            return S_OK;
        };
        MakeView();
        Show(kHome);
    }

    /// window.external.name(args...) from the page; its result.
    CVariant FromPage(const char16_t* name, std::vector<CVariant> args) {
        efName = name;
        efArgs = std::move(args);
        EXPECT_EQ(view->CallJavaScript(std::u16string(u"click"), {}, nullptr), 1);
        EXPECT_EQ(efHr, S_OK) << U8(name);
        return efResult;
    }

    /// Runs `row` on `road`; returns what happened, and adds the launch it expects when the
    /// address went to the desktop.
    Fate Run(std::size_t road, const Row& row, Expected& expected) {
        const std::string url = U8(row.url);
        LogCapture log;
        bool viewLoaded = false;  // a back window was made and loads the address
        bool inside = false;      // the road did its own thing and let nothing out
        std::string launch = url;  // what the desktop is given if it is
        bool newWindow = false;
        switch (road) {
        case kCapture:
        case kCaptureNewWindow: {
            CaptureWindow capture;
            if (road == kCapture) capture.view->Web().Navigate(row.url);
            else static_cast<FakeWebView&>(capture.view->Web()).ClickLink(row.url, u"_blank");
            EXPECT_EQ(capture.view->Web().Url(), u"") << "a capture view never shows a page";
            if (road == kCapture) {
                EXPECT_EQ(capture.closes, 1) << "the capture window closes after its first address";
            }
            if (!capture.opened.empty()) {
                EXPECT_EQ(capture.opened, std::vector<std::u16string>{row.url});
            }
            inside = capture.opened.empty();
            break;
        }
        case kOpenInNewWindow: {
            const std::size_t frames = app.subFrames.size();
            CVariant r = FromPage(u"ef_OpenInNewWindow", {CVariant(row.url), CVariant(ULONG{0}), CVariant(ULONG{0})});
            EXPECT_EQ(r.vt, VT_BOOL);
            const bool made = app.subFrames.size() > frames;
            if (r.boolVal == VARIANT_FALSE) {
                EXPECT_FALSE(made) << "a refused address gets no window";
                break;
            }
            if (row.url == kOpenBlankRow) {
                EXPECT_FALSE(made);
                launch = kOpenBlankTarget;
                newWindow = true;
                break;
            }
            // The capture window it made goes on as the program's does.
            if (!made) break;
            FakeSubFrame& frame = *app.subFrames.back();
            EXPECT_EQ(frame.kind, SubFrameKind::Capture);
            EXPECT_EQ(frame.url, row.url);
            CaptureWindow capture;
            capture.view->Web().Navigate(frame.url);
            break;
        }
        case kOpenInBackWindow: {
            const std::size_t frames = app.subFrames.size();
            CVariant r = FromPage(u"ef_OpenInBackWindow",
                                  {CVariant(row.url), CVariant(ULONG{0}), CVariant(ULONG{0}), CVariant(u"a=1")});
            EXPECT_EQ(r.vt, VT_BOOL);
            viewLoaded = app.subFrames.size() > frames;
            EXPECT_EQ(viewLoaded, r.boolVal != VARIANT_FALSE);
            if (viewLoaded) {
                EXPECT_EQ(app.subFrames.back()->kind, SubFrameKind::Back);
                EXPECT_EQ(app.subFrames.back()->url, row.url);
                EXPECT_EQ(app.subFrames.back()->post, "a=1");
            }
            break;
        }
        case kWithDefault: Util::UrlBase::OpenUrlWithDefault(row.url); break;
        case kWithIE:
        case kWithSK: {
            const BOOL ok = road == kWithIE ? Util::UrlBase::OpenUrlWithIE(row.url) : Util::UrlBase::OpenUrlWithSK(row.url);
            EXPECT_EQ(ok, row.fates[road] == Fate::Desktop ? TRUE : FALSE);
            newWindow = true;
            break;
        }
        case kInNewWindow:
            Shell::OpenUrlInNewWindow(url);
            newWindow = true;
            break;
        default: ADD_FAILURE() << "no such road here";
        }

        return Judge(Observed(log), road, row, viewLoaded, inside, launch, newWindow, expected);
    }

    FakeDesktop& desktop = FakeDesktop::Get();
    std::u16string efName;
    std::vector<CVariant> efArgs;
    CVariant efResult;
    HRESULT efHr = E_FAIL;
};

TEST_F(UrlOpenRoads, EveryRoadFollowsTheOneRuleForEveryAddress) {
    for (std::size_t road = 0; road < kRoadCount; ++road) {
        if (road == kNotice) continue;  // UrlOpenNoticeGuiTest.cpp
        SCOPED_TRACE(RoadName(road));
        desktop.ClearLogs();
        Expected expected;
        for (const Row& row : kRows) {
            SCOPED_TRACE("address \"" + U8(row.url) + "\"");
            const Fate fate = Run(road, row, expected);
            EXPECT_EQ(std::string(Name(fate)), Name(row.fates[road]))
                << RoadName(road) << " with \"" << U8(row.url) << "\"";
        }
        expected.Check(desktop);
    }
}

TEST_F(UrlOpenRoads, TheNoticeAddressInThePopupIsHandledInside) {
    view->OnDestroy();
    MakeView(FrameKind::Popup, false);
    Show(kHome);
    LogCapture log;
    CVariant r = FromPage(u"ef_OpenInNewWindow", {CVariant(u"bazaro://notify/"), CVariant(ULONG{0}), CVariant(ULONG{0})});
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_NE(r.boolVal, VARIANT_FALSE);
    EXPECT_EQ(frame.detailShown, 1);
    EXPECT_TRUE(app.subFrames.empty());
    EXPECT_TRUE(log.Messages("UrlOpen").empty());
    // Any other of the program's addresses does nothing there either: refused.
    r = FromPage(u"ef_OpenInNewWindow", {CVariant(u"bazaro://notify/x"), CVariant(ULONG{0}), CVariant(ULONG{0})});
    EXPECT_EQ(r.boolVal, VARIANT_FALSE);
    EXPECT_EQ(frame.detailShown, 1);
    EXPECT_EQ(log.Messages("UrlOpen").size(), 1u);
}

TEST_F(UrlOpenRoads, OpenBlankAppliesTheRuleToTheAddressItMakes) {
    struct Case {
        const char16_t* url;
        const char* launched;  // null: refused
    };
    const Case cases[] = {
        {u"bazaro://openblank/shop.test/a?b=1", "http://shop.test/a?b=1"},
        {u"bazaro://openblank/file:///etc/passwd", "http://file:///etc/passwd"},  // host "file": still http
        {u"bazaro://openblank/", nullptr},
        {u"bazaro://openblank//etc/passwd", nullptr},
        {u"bazaro://openblank/\\\\host", nullptr},
        {u"bazaro://openblank/h\n", nullptr},
    };
    Expected expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.url));
        LogCapture log;
        CVariant r = FromPage(u"ef_OpenInNewWindow", {CVariant(c.url), CVariant(ULONG{0}), CVariant(ULONG{0})});
        EXPECT_EQ(r.boolVal != VARIANT_FALSE, c.launched != nullptr);
        const Observed seen(log);
        EXPECT_EQ(seen.launches, c.launched ? 1 : 0);
        EXPECT_EQ(seen.refusals.size(), c.launched ? 0u : 1u);
        if (c.launched) expected.Launched(c.launched, true);
    }
    EXPECT_TRUE(app.subFrames.empty());
    expected.Check(desktop);
}

TEST(UrlOpenRule, SchemesAreTakenFromGLibWithoutRegardToCase) {
    struct Case {
        const char* url;
        Shell::UrlKind kind;
        const char* scheme;
    };
    const Case cases[] = {
        {"http://h", Shell::UrlKind::Web, "http"},
        {"HtTpS://h:8/x", Shell::UrlKind::Web, "https"},
        {"http://u:p@h/", Shell::UrlKind::Web, "http"},
        {"http://[::1]:8/", Shell::UrlKind::Web, "http"},
        {"http://u@/", Shell::UrlKind::Refused, "http"},
        {"http://:80/", Shell::UrlKind::Refused, "http"},
        {"http:///x", Shell::UrlKind::Refused, "http"},
        {"http:h", Shell::UrlKind::Refused, "http"},
        {"MAILTO:a@b", Shell::UrlKind::Mail, "mailto"},
        {"Bazaro://x", Shell::UrlKind::Own, "bazaro"},
        {"1http://h", Shell::UrlKind::Refused, ""},
        {"c:\\x", Shell::UrlKind::Refused, "c"},
        {"http+x://h", Shell::UrlKind::Refused, "http+x"},
        {"http://h/\x7f", Shell::UrlKind::Refused, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const Shell::UrlClass got = Shell::ClassifyUrl(std::string_view(c.url));
        EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(c.kind));
        EXPECT_EQ(got.scheme, c.scheme);
    }
    // A NUL would end the address early for GLib and the launcher: refused.
    EXPECT_EQ(Shell::ClassifyUrl(std::string_view("http://h\0file:///x", 18)).kind, Shell::UrlKind::Refused);
}

}  // namespace
