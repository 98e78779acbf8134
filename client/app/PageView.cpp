#include "app/PageView.h"

#include "common/TextConv.h"
#include "common/ZRLog.h"

#include <span>

std::unique_ptr<CPageView> CPageView::Create(const ViewFactory& factory) {
    std::unique_ptr<CPageView> page(new CPageView);
    page->m_web = factory ? factory(*page) : nullptr;
    if (!page->m_web) return nullptr;
    // Script errors of the agent's pages are the page's business, not a dialog for the agent.
    page->m_web->SetSilent(true);
    return page;
}

CPageView::~CPageView() = default;

int CPageView::CallJavaScript(const std::u16string& name, VARIANT* args, UINT count, VARIANT* result) {
    std::span<const VARIANT> list(args, args ? count : 0);
    PageCallResult r = m_web->CallFunction(name, list, result);
    if (r.code == kPageCallOk) return 0;
    ZRLOG_IF(1, 1, "Lanyx", "page call %s failed: code %d, hr 0x%08x, %s", TextConv::ToUtf8(name).c_str(), r.code,
             static_cast<unsigned>(r.hr), TextConv::ToUtf8(r.error).c_str());
    return r.code == 0 ? -1 : r.code;
}

int CPageView::Navigate(const std::u16string& url) {
    m_web->Navigate(url);
    return 0;
}

void CPageView::OnNavigateComplete(IWebView&, const std::u16string& url) {
    ZRLOG_IF(2, 2, "Lanyx", "navigate complete: %s", TextConv::ToUtf8(url).c_str());
    if (onLoaded) onLoaded(url);
}

bool CPageView::OnLoadFailed(IWebView&, const LoadFailure& failure) {
    ZRLOG(1, "Lanyx", "cannot load %s: %s (%d)", TextConv::ToUtf8(failure.url).c_str(),
          TextConv::ToUtf8(failure.message).c_str(), failure.code);
    // The browser's own error page names the address and the reason; the agent can reload it.
    return false;
}
