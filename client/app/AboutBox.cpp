/*
 * Runs the about dialog. Show creates a dialog window with a label, a link and an OK button. The
 * window sends its events back to OnCommand, OnKey and OnCloseRequest, and each of these paths can
 * end in Close. Close hides the window and moves it to m_closing, then destroys it from a posted
 * main-loop task once the current callback has returned. A weak pointer to m_alive lets that task
 * skip the reset if the box itself is already gone.
 */
#include "client/app/AboutBox.h"

#include "common/MainLoop.h"
#include "common/TextConv.h"

#include <cairo.h>

#include <utility>

namespace {

constexpr int kIconSize = 48;
constexpr int kMargin = 16;

}  // namespace

CAboutBox::CAboutBox(WindowSystem& windows, std::string address, std::function<void(const std::string&)> openUrl)
    : m_windows(windows), m_address(std::move(address)), m_openUrl(std::move(openUrl)) {}

CAboutBox::~CAboutBox() {
    *m_alive = false;
    // The windows go first: they still call on this box while they do.
    m_window.reset();
    m_closing.reset();
}

// A second Show while the window exists only raises it.
void CAboutBox::Show() {
    if (Shown()) {
        m_window->BringToForeground();
        return;
    }
    WindowOptions options;
    options.rect = WindowRect::FromSize(0, 0, kWidth, kHeight);
    options.text = TextConv::FromUtf8(kTitle);
    options.dialog = true;
    m_window = m_windows.CreateWindow(*this, options);
    // The picture is kept across Show and Close cycles, so it is decoded only on the first Show.
    if (m_picture.IsEmpty()) m_picture = CSkinBitmap::Load(128);  // decoded once, not per paint
    // The text column starts at 16+48+12=76 and is 340-76-16=248 wide.
    const int textLeft = kMargin + kIconSize + 12, textWidth = kWidth - textLeft - kMargin;
    ControlOptions product;
    product.kind = ControlKind::Label;
    product.text = TextConv::FromUtf8(kProductLine);
    product.rect = WindowRect::FromSize(textLeft, kMargin, textWidth, 20);
    m_window->AddControl(kIdProduct, product);
    ControlOptions link;
    link.kind = ControlKind::Link;
    link.text = TextConv::FromUtf8(m_address);
    link.rect = WindowRect::FromSize(textLeft, kMargin + 24, textWidth, 24);
    m_window->AddControl(kIdLink, link);
    ControlOptions ok;
    ok.kind = ControlKind::PushButton;
    ok.text = u"确定";
    // The OK button is placed at x=340-16-80=244 and y=130-16-30=84.
    ok.rect = WindowRect::FromSize(kWidth - kMargin - 80, kHeight - kMargin - 30, 80, 30);
    m_window->AddControl(kIdOk, ok);
    m_window->Center();
    m_window->BringToForeground();
    m_window->FocusControl(kIdOk);
}

void CAboutBox::Close() {
    if (!Shown()) return;
    m_window->Show(ShowCommand::Hide);
    // Taken down from inside one of its own callbacks: the window goes once they have returned.
    m_closing = std::move(m_window);
    // The weak pointer expires when the box is destroyed, so a task that runs after that does not
    // touch m_closing.
    MainLoop::Post([alive = std::weak_ptr<bool>(m_alive), this] {
        if (!alive.expired()) m_closing.reset();
    });
}

void CAboutBox::OnCommand(Window&, UINT id) {
    if (id == kIdOk) {
        Close();
    } else if (id == kIdLink && m_openUrl) {
        m_openUrl(m_address);
    }
}

bool CAboutBox::OnKey(Window&, const KeyEvent& key) {
    constexpr unsigned kEscape = 0xff1b;
    if (key.key != kEscape) return false;
    Close();
    return true;
}

void CAboutBox::OnPaint(Window&, cairo_t* cr) {
    const CSkinBitmap& picture = m_picture;
    if (picture.IsEmpty()) return;
    cairo_save(cr);
    cairo_translate(cr, kMargin, kMargin);
    // Scales the picture to fit the kIconSize square; for example, a 96×96 picture is drawn at
    // half size.
    cairo_scale(cr, double(kIconSize) / picture.Width(), double(kIconSize) / picture.Height());
    picture.Blit(cr, 0, 0);
    cairo_restore(cr);
}
