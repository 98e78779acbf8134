/*
 * Serves as the host the API module calls into. Page calls are forwarded to the page-call port and
 * translated from its outcomes into HRESULTs. Window handles are window-layer ids carried by value
 * inside an HWND: ToHwnd packs them and Find unpacks and looks them up. Detach cuts the port, the
 * main-window getter and all handle lookups, so later calls report no page or no window.
 */
#include "client/app/ApiHostView.h"

#include "client/web/LanyxView.h"

#include "com/Bstr.h"

#include <cstdint>
#include <vector>

CApiHostView::CApiHostView(WindowSystem& windows, CPageCallPort& port, std::function<Window*()> mainWindow)
    : m_windows(windows), m_port(&port), m_mainWindow(std::move(mainWindow)) {}

// The 32-bit window id travels as the pointer value of the HWND.
HWND CApiHostView::ToHwnd(const Window* window) {
    return window ? reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window->Handle())) : nullptr;
}

void CApiHostView::Detach() {
    m_port = nullptr;
    m_mainWindow = nullptr;
    m_detached = true;
}

Window* CApiHostView::Find(HWND wnd) const {
    if (m_detached) return nullptr;
    const auto handle = reinterpret_cast<std::uintptr_t>(wnd);
    // A null handle or one wider than 32 bits cannot have come from ToHwnd.
    if (!wnd || handle > UINT32_MAX) return nullptr;
    return m_windows.Find(static_cast<std::uint32_t>(handle));
}

HRESULT CApiHostView::CallJavaScript(LPCWSTR name, VARIANT* argsLastFirst, UINT count, VARIANT* result) {
    if (!m_port || !m_port->Get() || !name) return S_FALSE;
    // A null array with a nonzero count is treated as a call with no arguments.
    if (count && !argsLastFirst) count = 0;
    // The module hands them last first; the program calls in the page's order.
    std::vector<VARIANT> args(count);  // borrowed
    // The arguments are reversed: with count 3, args[0] is argsLastFirst[2]. These are shallow
    // copies, so they are never cleared here.
    for (UINT i = 0; i < count; ++i) args[i] = argsLastFirst[count - 1 - i];
    switch (m_port->Call(name, args, result)) {
    case CPageCallPort::Outcome::Ran:
    case CPageCallPort::Outcome::Queued: return S_OK;
    case CPageCallPort::Outcome::Busy: return kBusy;
    case CPageCallPort::Outcome::Failed: break;
    }
    return S_FALSE;
}

HRESULT CApiHostView::Navigate(LPCWSTR url) {
    // Without a page the navigation is dropped, and S_OK is still returned.
    if (CLanyxView* target = m_port ? m_port->Get() : nullptr) target->Navigate(url);
    return S_OK;
}

HRESULT CApiHostView::GetMainWnd(HWND* wnd) {
    if (wnd) {
        Window* main = m_mainWindow ? m_mainWindow() : nullptr;
        *wnd = main && !main->IsDestroyed() ? ToHwnd(main) : nullptr;
    }
    return S_OK;
}

HRESULT CApiHostView::SetForegroundWindow(HWND wnd) {
    Window* window = Find(wnd);
    if (!window) return E_INVALIDARG;
    window->BringToForeground();
    return S_OK;
}

HRESULT CApiHostView::SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    Window* window = Find(wnd);
    if (!window) return E_INVALIDARG;
    const LRESULT r = window->SendMessage(msg, wParam, lParam);
    if (result) *result = r;
    return S_OK;
}

HRESULT CApiHostView::GetWindowText(HWND wnd, BSTR* text) {
    if (!text) return E_POINTER;
    *text = nullptr;
    Window* window = Find(wnd);
    if (!window) return E_INVALIDARG;
    *text = CBstr(window->Text()).Detach();
    return S_OK;
}

HRESULT CApiHostView::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type, int* answer) {
    if (m_detached) return E_UNEXPECTED;
    m_windows.MessageBox(nullptr, text ? text : u"", caption ? caption : u"", type);
    if (!answer) return S_OK;
    *answer = 0;
    // The box has been shown, but no answer can be waited for, so the caller gets 0 along with
    // E_PENDING.
    return E_PENDING;
}
