/*
 * Makes a capture view that refuses every navigation in its own browser. Each address goes to an
 * opener when the desktop rule allows it, and the first navigation also closes the frame.
 */
#include "client/ui/SubHtmlView.h"

#include "platform/shell/ExternalUrl.h"

#include "common/TextConv.h"
#include "common/ZRLog.h"

std::unique_ptr<CSubHtmlView> CSubHtmlView::Create(const Factory& factory, Opener opener,
                                                   std::function<void()> closeFrame) {
    std::unique_ptr<CSubHtmlView> view(new CSubHtmlView(std::move(opener), std::move(closeFrame)));
    // The factory gets the view as its host before m_web is set; a missing factory or a failed one
    // gives null.
    view->m_web = factory ? factory(*view) : nullptr;
    if (!view->m_web) return nullptr;
    view->m_web->SetSilent(true);
    return view;
}

CSubHtmlView::CSubHtmlView(Opener opener, std::function<void()> closeFrame)
    : m_opener(std::move(opener)), m_closeFrame(std::move(closeFrame)) {}

CSubHtmlView::~CSubHtmlView() = default;

bool CSubHtmlView::OpensNothing(const std::u16string& url) {
    // A prefix test, so "about:blank#top" also opens nothing.
    return url.rfind(u"about:blank", 0) == 0 || Shell::ClassifyUrl(url).kind == Shell::UrlKind::Own;
}

void CSubHtmlView::Open(const std::u16string& url) {
    // Addresses the desktop rule refuses stop here; the rule is asked with the label "capture
    // window".
    if (OpensNothing(url) || !Shell::MayOpenOnDesktop(Shell::ClassifyUrl(url), "capture window")) return;
    ZRLOG_IF(2, 2, "Lanyx", "capture window hands %s to the browser", TextConv::ToUtf8(url).c_str());
    if (m_opener) m_opener(url);
}

void CSubHtmlView::OnBeforeNavigate(IWebView&, const NavigationRequest& request, bool& cancel) {
    cancel = true;
    Open(request.url);
    // The frame goes after this event, not inside the browser's call.
    if (auto close = std::exchange(m_closeFrame, nullptr)) close();
}

IWebView* CSubHtmlView::OnNewWindow(IWebView&, const NewWindowRequest& request) {
    // A capture page that asks for yet another window gets the browser too.
    Open(request.url);
    // Returning null makes no new view for the request.
    return nullptr;
}
