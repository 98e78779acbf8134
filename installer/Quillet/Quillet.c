/* Quillet: turns a static control of an installer page into a hyperlink-looking label.
   Built twice from this file: QUILLET_WELCOME=1 gives WelcomeLink (grey, underlined),
   QUILLET_WELCOME=0 gives FinishLink (blue, not underlined). */
#include "PluginStack.h"

#include <commctrl.h>

#if QUILLET_WELCOME
#define LINK_UNDERLINE 1
#define LINK_NORMAL_COLOUR RGB(128, 128, 128)
#else
#define LINK_UNDERLINE 0
#define LINK_NORMAL_COLOUR RGB(0, 0, 255)
#endif
#define LINK_HOVER_COLOUR RGB(0, 0, 255)
/* Size of the shared g_text buffer. paint cuts longer window texts to 259 characters. */
#define LINK_TEXT_SIZE 260

/* Each control keeps the procedure it had before, so that a control the state was moved away
   from still reaches its own procedure rather than the one of the control attached later. */
#define PREVIOUS_PROC_PROP "LanyxLinkPrevious"

/* Colours and font for painting the linked control, plus the control it was last attached to and
   that control's previous procedure. */
typedef struct LinkState {
    HWND control;
    WNDPROC previous;
    COLORREF background;
    COLORREF hover;
    COLORREF normal;
    /* Nonzero draws text on a transparent background, so background only matters in opaque mode. */
    LONG transparent;
    HFONT font;
    /* Set once mouse tracking is armed or a hover arrives, and cleared on leave. It picks hover
       over normal colour. */
    LONG hovering;
} LinkState;

static PluginCall g_call;
static LinkState g_link;
static char g_text[LINK_TEXT_SIZE];

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance, (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        /* Defaults that the exported call later overrides with the build's normal colour. */
        g_link.background = GetSysColor(COLOR_WINDOW);
        g_link.hover = LINK_HOVER_COLOUR;
        g_link.normal = GetSysColor(COLOR_WINDOWTEXT);
    }
    return TRUE;
}

static void paint(HWND hwnd, LinkState *link)
{
    PAINTSTRUCT ps;
    RECT rc;
    HDC dc = BeginPaint(hwnd, &ps);
    HGDIOBJ old_font;
    /* Reads into the shared buffer each time, so the label always shows the control's current
       text. */
    GetWindowTextA(hwnd, g_text, LINK_TEXT_SIZE);
    old_font = SelectObject(dc, link->font);
    SetTextColor(dc, link->hovering ? link->hover : link->normal);
    SetBkColor(dc, link->background);
    SetBkMode(dc, link->transparent ? TRANSPARENT : OPAQUE);
    GetClientRect(hwnd, &rc);
    DrawTextA(dc, g_text, -1, &rc, 0);
    SelectObject(dc, old_font);
    EndPaint(hwnd, &ps);
}

static LRESULT CALLBACK link_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    LinkState *link = (LinkState *)GetWindowLongPtrA(hwnd, GWLP_USERDATA);
    WNDPROC previous = (WNDPROC)GetPropA(hwnd, PREVIOUS_PROC_PROP);
    /* Forwards through the per-control property and not link->previous, so each control reaches
       its own earlier procedure. */
    if (!link)
        return previous ? CallWindowProcA(previous, hwnd, msg, wp, lp) : DefWindowProcA(hwnd, msg, wp, lp);
    switch (msg) {
    case WM_PAINT:
        paint(hwnd, link);
        return 1;
    case WM_MOUSEMOVE:
        if (!link->hovering) {
            TRACKMOUSEEVENT tme;
            tme.cbSize = sizeof tme;
            tme.dwFlags = TME_HOVER | TME_LEAVE;
            tme.hwndTrack = hwnd;
            tme.dwHoverTime = 1;
            /* _TrackMouseEvent returns nonzero once hover and leave notices are armed. hovering
               then becomes 1 and later moves skip re-arming; on failure the next move tries again.
               The 1 ms hover time makes WM_MOUSEHOVER follow almost at once. */
            link->hovering = _TrackMouseEvent(&tme);
            InvalidateRect(hwnd, NULL, FALSE);
        }
        /* Runs on every move, not only the first, so the hand shows for as long as the pointer
           moves over the control. */
        SetCursor(LoadCursorA(NULL, (LPCSTR)IDC_HAND));
        return 1;
    case WM_MOUSEHOVER:
        link->hovering = 1;
        InvalidateRect(hwnd, NULL, FALSE);
        return 1;
    case WM_MOUSELEAVE:
        link->hovering = 0;
        InvalidateRect(hwnd, NULL, FALSE);
        return 1;
    case WM_NCDESTROY:
        /* previous was read at the top, so the message still reaches it below after the property
           is removed. */
        RemovePropA(hwnd, PREVIOUS_PROC_PROP);
        /* Only the currently attached control clears the state. An earlier control being destroyed
           leaves the current one's fields alone. */
        if (link->control == hwnd) {
            link->control = NULL;
            link->previous = NULL;
        }
        break;
    }
    return previous ? CallWindowProcA(previous, hwnd, msg, wp, lp) : DefWindowProcA(hwnd, msg, wp, lp);
}

static void attach(LinkState *link, HWND control)
{
    HFONT font;
    LOGFONTA lf;
    WNDPROC current;

    /* Drops the earlier control from the state. That control keeps its subclass and its property. */
    if (link->previous) {
        link->control = NULL;
        link->previous = NULL;
    }
    if (!IsWindow(control))
        return;
    /* Static controls without SS_NOTIFY are transparent to the mouse and would never get
       WM_MOUSEMOVE. */
    SetWindowLongPtrA(control, GWL_STYLE, GetWindowLongPtrA(control, GWL_STYLE) | SS_NOTIFY);
    font = (HFONT)SendMessageA(control, WM_GETFONT, 0, 0);
    /* A control without its own font returns here before subclassing, which leaves the state
       detached. */
    if (!font || !GetObjectA(font, sizeof lf, &lf))
        return;
    lf.lfUnderline = LINK_UNDERLINE;
    if (link->font)
        DeleteObject(link->font);
    /* A copy of the control's font with only the underline changed. The previous copy is deleted
       first, so re-attaching does not pile up fonts. */
    link->font = CreateFontIndirectA(&lf);

    link->control = control;
    SetWindowLongPtrA(control, GWLP_USERDATA, (LONG_PTR)link);
    current = (WNDPROC)GetWindowLongPtrA(control, GWLP_WNDPROC);
    /* A control already subclassed must not store link_proc as its own previous procedure, or it
       would forward to itself. */
    if (current == link_proc) {
        /* Attached before: its own previous procedure is already kept. */
        link->previous = (WNDPROC)GetPropA(control, PREVIOUS_PROC_PROP);
    } else {
        link->previous = (WNDPROC)SetWindowLongPtrA(control, GWLP_WNDPROC, (LONG_PTR)link_proc);
        SetPropA(control, PREVIOUS_PROC_PROP, (HANDLE)link->previous);
    }
    InvalidateRect(control, NULL, TRUE);
}

#if QUILLET_WELCOME
PLUGIN_EXPORT void __cdecl WelcomeLink(PLUGIN_ARGS)
#else
PLUGIN_EXPORT void __cdecl FinishLink(PLUGIN_ARGS)
#endif
{
    char text[PLUGIN_TEXT_SIZE] = {0};
    plugin_call_begin(&g_call, hwndParent, string_size, variables, stacktop);
    plugin_pop(&g_call, text, sizeof text);
    /* The popped text is the control's window handle in decimal. */
    attach(&g_link, (HWND)(LONG_PTR)plugin_decimal(text));
    /* Set after attach, so it applies even when attach returned early. */
    g_link.normal = LINK_NORMAL_COLOUR;
    g_link.transparent = 1;
}
