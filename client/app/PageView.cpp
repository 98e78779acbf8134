/*
 * Wraps a web view made by a factory: page-function calls and navigations go to that view, and the
 * page acts as the view's host for load events. Create builds the page first so the factory can
 * take it as host, then keeps the view it returns. When a load fails, the page sends the same view
 * to an error page that ErrorPageUrl packs into a data: URL. Finished top-frame loads go on to
 * whoever set onLoaded.
 */
#include "app/PageView.h"

#include "common/TextConv.h"
#include "common/ZRLog.h"

#include <glib.h>

#include <span>

namespace {

// g_markup_escape_text with length -1 reads up to the terminating NUL, and g_autofree frees its
// buffer once it has been copied into the returned string; "a<b" comes back as "a&lt;b".
std::string EscapeHtml(const std::string& text) {
    g_autofree gchar* escaped = g_markup_escape_text(text.c_str(), -1);
    return escaped;
}

}  // namespace

std::unique_ptr<CPageView> CPageView::Create(const ViewFactory& factory) {
    std::unique_ptr<CPageView> page(new CPageView);
    // The factory gets the page as its host before m_web is set, so the view can report back to
    // this page; an empty factory, or one that returns null, makes Create return null.
    page->m_web = factory ? factory(*page) : nullptr;
    if (!page->m_web) return nullptr;
    // Script errors of the agent's pages are the page's business, not a dialog for the agent.
    page->m_web->SetSilent(true);
    return page;
}

CPageView::~CPageView() = default;

int CPageView::CallJavaScript(const std::u16string& name, VARIANT* args, UINT count, VARIANT* result) {
    // A null args pointer gives an empty span whatever count says, so CallFunction never reads
    // through it.
    std::span<const VARIANT> list(args, args ? count : 0);
    PageCallResult r = m_web->CallFunction(name, list, result);
    if (r.code == kPageCallOk) return 0;
    ZRLOG_IF(1, 1, "Lanyx", "page call %s failed: code %d, hr 0x%08x, %s", TextConv::ToUtf8(name).c_str(), r.code,
             static_cast<unsigned>(r.hr), TextConv::ToUtf8(r.error).c_str());
    // A failed call whose code is 0 is reported as -1, so a failure is never mistaken for success.
    return r.code == 0 ? -1 : r.code;
}

int CPageView::Navigate(const std::u16string& url) {
    m_web->Navigate(url);
    // Always 0: the view's Navigate reports nothing back, and load failures arrive later through
    // OnLoadFailed.
    return 0;
}

void CPageView::OnNavigateComplete(IWebView&, const std::u16string& url) {
    ZRLOG_IF(2, 2, "Lanyx", "navigate complete: %s", TextConv::ToUtf8(url).c_str());
    if (onLoaded) onLoaded(url);
}

std::u16string CPageView::ErrorPageUrl(const std::u16string& failedUrl, const std::u16string& reason) {
    const std::string url = TextConv::ToUtf8(failedUrl);
    const std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Lanyx</title><style>"
        "body{font:13px sans-serif;margin:0;padding:18px 14px;color:#333;background:#fff}"
        "h1{font-size:15px;color:#b03030;margin:0 0 10px}p{margin:0 0 10px;line-height:1.5}"
        "a.retry{display:block;text-align:center;padding:8px;background:#2f6db5;color:#fff;text-decoration:none}"
        ".why{color:#888;font-size:11px;word-break:break-all}</style></head><body>"
        "<h1>无法连接到 Bazaro 服务器</h1><p>请检查网络连接，然后重试。</p>"
        "<p><a class=\"retry\" href=\"" + EscapeHtml(url) + "\">重试</a></p>"
        "<p class=\"why\">" + EscapeHtml(TextConv::ToUtf8(reason)) + "<br>" + EscapeHtml(url) + "</p>"
        "</body></html>";
    // Every reserved character is escaped, so spaces, '#', '%' and the non-ASCII text survive
    // inside the data URL; a space becomes %20.
    g_autofree gchar* escaped = g_uri_escape_string(html.c_str(), nullptr, FALSE);
    return TextConv::FromUtf8(std::string("data:text/html;charset=utf-8,") + escaped);
}

bool CPageView::OnLoadFailed(IWebView& web, const LoadFailure& failure) {
    ZRLOG(1, "Lanyx", "cannot load %s: %s (%d)", TextConv::ToUtf8(failure.url).c_str(),
          TextConv::ToUtf8(failure.message).c_str(), failure.code);
    // Our own page, in the agent's language and with a way back, instead of the browser's;
    // should that page itself fail, the browser's page is the last word (no loop).
    if (failure.url.rfind(u"data:", 0) == 0) return false;
    web.Navigate(ErrorPageUrl(failure.url, failure.message));
    return true;
}
