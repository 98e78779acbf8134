#include "client/web/PageSizer.h"

#include "client/web/ILanyxViewContainer.h"
#include "client/web/LanyxView.h"
#include "client/web/PageCallPort.h"

#include "common/TextConv.h"
#include "common/ZRLog.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr DWORD kTimerId = 1;
constexpr const char* kViewCategory = "LanyxView";
// Sizes a page may ask for; anything else is not an answer.
constexpr int kMaxPageSide = 16384;

}  // namespace

CPageSizer::CPageSizer(CLanyxView& view)
    : m_view(view), m_timer(MakeComObject<CZRTimerCallback<CPageSizer>>(this, &CPageSizer::OnTimer)) {}

CPageSizer::~CPageSizer() {
    Stop();
    m_timer->Detach();
}

void CPageSizer::Start() { ZRTimer::SetInterval(kSizingMs, m_timer.Get(), kTimerId); }

void CPageSizer::Stop() { ZRTimer::EraseTimerCallback(m_timer.Get(), kTimerId); }

void CPageSizer::OnTimer(DWORD) {
    // One page call at a time: a tick that comes while the last one waits adds nothing.
    if (m_bQueued) return;
    m_bQueued = true;
    // The view owns this sizer: while the view lives, so does it.
    m_view.Post([this](CLanyxView&) {
        m_bQueued = false;
        SizeToPage();
    });
}

void CPageSizer::SizeToPage() {
    CVariant result;
    if (m_view.CallJavaScript(u"es_getDefaultSize", {}, &result) != kPageCallOk) return;
    if (result.vt != VT_BSTR) {
        ZRLOG(2, kViewCategory, "CallJavaScript es_getDefaultSize:: return value is not BSTR");
        return;
    }
    const std::string text = TextConv::ToUtf8(result.Text());
    int width = 0, height = 0;
    if (std::sscanf(text.c_str(), "%d,%d", &width, &height) != 2 || width <= 0 || height <= 0 ||
        width > kMaxPageSide || height > kMaxPageSide) {
        ZRLOG(2, kViewCategory, "CallJavaScript es_getDefaultSize:: no size in \"%s\"", text.c_str());
        return;
    }
    ZRLOG(2, kViewCategory, "CallJavaScript es_getDefaultSize:: nWidth = %d,nHeight= %d", width, height);
    m_view.SetWebSize(width, height);
    Stop();
}

void CPageSizer::Resize(ILanyxViewContainer& frame, int width, int height) {
    width = std::clamp(width, 0, kMaxPageSide);
    height = std::clamp(height, 0, kMaxPageSide);
    const FrameRect page = frame.ViewClientRect();
    const FrameRect outer = frame.WindowRect();
    // The frame's own parts around the page stay as they are; the page area gets the
    // browser's 2-pixel margin on each side on top of what the page asked for.
    const int newWidth = width + (outer.Width() - page.Width()) + 2 * kBrowserMargin;
    const int newHeight = height + (outer.Height() - page.Height()) + 2 * kBrowserMargin;
    if (newWidth == outer.Width() && newHeight == outer.Height()) return;
    frame.SetWindowSize(newWidth, newHeight);
    frame.CenterWindow();
}
