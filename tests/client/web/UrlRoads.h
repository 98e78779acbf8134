#pragma once
// The addresses every road from web content to the desktop is tried with, what each road
// must do with each of them (the rule of platform/shell/ExternalUrl.h), and how a test sees what
// happened: one table, shared by the roads tested without a display (UrlOpenRoadsTest.cpp)
// and the notice popup's "查 看" (UrlOpenNoticeGuiTest.cpp).
#include "tests/support/FakeDesktop.h"
#include "tests/support/ViewTestRig.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace UrlRoads {

enum class Fate {
    Desktop,  ///< handed to the desktop's handler (the test desktop's script saw it)
    View,     ///< loaded into a window of the program (a back window)
    Inside,   ///< handled by the program itself; nothing launched, nothing refused
    Refused,  ///< nothing launched or loaded; a log line names the scheme
};

inline const char* Name(Fate f) {
    switch (f) {
    case Fate::Desktop: return "gone to the desktop";
    case Fate::View: return "loaded into a view";
    case Fate::Inside: return "handled inside";
    case Fate::Refused: return "refused";
    }
    return "?";
}

/// The roads, in the table's column order.
enum Road : std::size_t {
    kCapture,           ///< a page-opened window, captured: its navigation goes to the browser
    kCaptureNewWindow,  ///< a captured page that asks for yet another window
    kOpenInNewWindow,   ///< window.external.ef_OpenInNewWindow from a page of the main window
    kOpenInBackWindow,  ///< window.external.ef_OpenInBackWindow from a page of the main window
    kWithDefault,       ///< Util::UrlBase::OpenUrlWithDefault (services.openCaptured)
    kWithIE,            ///< Util::UrlBase::OpenUrlWithIE
    kWithSK,            ///< Util::UrlBase::OpenUrlWithSK
    kInNewWindow,       ///< Shell::OpenUrlInNewWindow (services.openInBrowser, the About link)
    kNotice,            ///< "查 看" in the notice popup
    kRoadCount,
};

inline const char* RoadName(std::size_t road) {
    static const char* const names[kRoadCount] = {
        "capture window",      "capture window, new window", "ef_OpenInNewWindow", "ef_OpenInBackWindow",
        "OpenUrlWithDefault",  "OpenUrlWithIE",              "OpenUrlWithSK",      "OpenUrlInNewWindow",
        "notice popup",
    };
    return names[road];
}

/// The road's name in its refusal's log line.
inline const char* LoggedRoad(std::size_t road) {
    return road == kCaptureNewWindow ? "capture window" : RoadName(road);
}

struct Row {
    std::u16string url;
    /// What a refusal's log line must say about the scheme (never the address).
    std::string logged;
    std::array<Fate, kRoadCount> fates;
};

constexpr Fate D = Fate::Desktop, V = Fate::View, I = Fate::Inside, R = Fate::Refused;

/// The openblank row: ef_OpenInNewWindow opens "http://" + the rest in a new browser window.
inline const std::u16string kOpenBlankRow = u"bazaro://openblank/127.0.0.1/blank?q=1";
inline const std::string kOpenBlankTarget = "http://127.0.0.1/blank?q=1";

// clang-format off
inline const Row kRows[] = {
    //                                                          capture  +new  ef_New ef_Back Default IE  SK  NewWin notice
    {u"http://127.0.0.1/x",              "",                        {D,  D,    D,     V,      D,      D,  D,  D,     D}},
    {u"HTTPS://shop.test/Y?id=1&x=中",   "",                        {D,  D,    D,     V,      D,      D,  D,  D,     D}},
    {u"mailto:a@b",                      "",                        {D,  D,    D,     R,      D,      D,  D,  D,     D}},
    {kOpenBlankRow,                      "scheme \"bazaro\"",       {I,  I,    D,     R,      R,      R,  R,  R,     R}},
    {u"bazaro://notify/",                "scheme \"bazaro\"",       {I,  I,    R,     R,      R,      R,  R,  R,     R}},
    {u"about:blank",                     "scheme \"about\"",        {I,  I,    R,     R,      R,      R,  R,  R,     R}},
    {u"file:///etc/passwd",              "scheme \"file\"",         {R,  R,    R,     R,      R,      R,  R,  R,     R}},
    {u"FILE:///etc/passwd",              "scheme \"file\"",         {R,  R,    R,     R,      R,      R,  R,  R,     R}},
    {u"smb://h/s",                       "scheme \"smb\"",          {R,  R,    R,     R,      R,      R,  R,  R,     R}},
    {u"ssh://h",                         "scheme \"ssh\"",          {R,  R,    R,     R,      R,      R,  R,  R,     R}},
    {u"javascript:alert(1)",             "scheme \"javascript\"",   {R,  R,    R,     R,      R,      R,  R,  R,     R}},
    {u"data:text/html,<b>x</b>",         "scheme \"data\"",         {R,  R,    R,     R,      R,      R,  R,  R,     R}},
    {u"ghelp:x",                         "scheme \"ghelp\"",        {R,  R,    R,     R,      R,      R,  R,  R,     R}},
    {u"x-custom:y",                      "scheme \"x-custom\"",     {R,  R,    R,     R,      R,      R,  R,  R,     R}},
    {u"",                                "scheme \"\" (no scheme)", {R,  R,    R,     R,      R,      R,  R,  R,     R}},
    {u"//host/path",                     "scheme \"\" (no scheme)", {R,  R,    R,     R,      R,      R,  R,  R,     R}},
    {u"  http://127.0.0.1/x",            "scheme \"\" (no scheme)", {R,  R,    R,     R,      R,      R,  R,  R,     R}},
    {u"\x01\x1f" u"http://127.0.0.1/x",  "scheme \"\" (control character)", {R, R, R, R,      R,      R,  R,  R,     R}},
    {u"http://127.0.0.1/x\nfile:///etc", "scheme \"\" (control character)", {R, R, R, R,      R,      R,  R,  R,     R}},
    {u"http:\\\\host",                   "scheme \"http\" (no host)", {R, R,   R,     R,      R,      R,  R,  R,     R}},
    {u"http://",                         "scheme \"http\" (no host)", {R, R,   R,     R,      R,      R,  R,  R,     R}},
};
// clang-format on

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

/// What the scripts of the test desktop must have been given, in any order (launches run on
/// threads of their own).
struct Expected {
    std::vector<std::string> browser, mail;

    void Launched(const std::string& url, bool newWindow) {
        if (url.rfind("mailto:", 0) == 0) mail.push_back(url);
        else browser.push_back(newWindow ? "--new-window " + url : url);
    }
    /// Waits for every expected launch, then a little more for any unexpected one, and
    /// compares the scripts' records with the expectation exactly.
    void Check(FakeDesktop& desktop) {
        std::sort(browser.begin(), browser.end());
        std::sort(mail.begin(), mail.end());
        EXPECT_TRUE(desktop.WaitFor([&] {
            return Lines(desktop.BrowserLog()).size() >= browser.size() && Lines(desktop.MailLog()).size() >= mail.size();
        })) << "not every launch reached the desktop";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(Lines(desktop.BrowserLog()), browser);
        EXPECT_EQ(Lines(desktop.MailLog()), mail);
        EXPECT_EQ(desktop.OtherLog(), "") << "a refused scheme reached its handler";
    }
};

/// What the log says happened to one address on one road.
struct Observed {
    int launches = 0;  // "hands a ... address to the desktop"
    std::vector<std::string> refusals;

    explicit Observed(const ViewTest::LogCapture& log) {
        for (const std::string& m : log.Messages("UrlOpen")) {
            if (m.find(": hands a ") != std::string::npos) ++launches;
            if (m.find(": refused an address") != std::string::npos) refusals.push_back(m);
        }
    }
};

/// What happened to `row` on `road`, from the log and the road's own signs (a back window
/// made; the road kept the address to itself), with the checks every refusal must pass: one
/// line, naming the road and the scheme, not the address. A launch adds `launch` (what the
/// desktop is given) to `expected`.
inline Fate Judge(const Observed& seen, std::size_t road, const Row& row, bool viewLoaded, bool inside,
                  const std::string& launch, bool newWindow, Expected& expected) {
    EXPECT_LE(seen.launches, 1);
    Fate fate;
    if (seen.launches) fate = Fate::Desktop;
    else if (!seen.refusals.empty()) fate = Fate::Refused;
    else if (viewLoaded) fate = Fate::View;
    else if (inside) fate = Fate::Inside;
    else fate = Fate::Refused;  // dropped without a word: the checks below fail
    if (fate == Fate::Desktop) {
        EXPECT_TRUE(seen.refusals.empty()) << "launched and refused";
        expected.Launched(launch, newWindow);
    }
    if (fate == Fate::Refused) {
        EXPECT_EQ(seen.refusals.size(), 1u) << "a refusal is logged once";
        const std::string url = ViewTest::U8(row.url);
        for (const std::string& m : seen.refusals) {
            EXPECT_NE(m.find(LoggedRoad(road)), std::string::npos) << m;
            EXPECT_NE(m.find(row.logged), std::string::npos) << m << " should name " << row.logged;
            if (url.size() > 8) {
                EXPECT_EQ(m.find(url.substr(url.size() - 6)), std::string::npos) << "the address is logged: " << m;
            }
        }
    }
    return fate;
}

}  // namespace UrlRoads
