/* Varnel: two modal question dialogs whose answer goes back on the installer's stack. */
#include "PluginStack.h"
#include "PluginText.h"
#include "VarnelResource.h"

/* Used to find the dialog templates in this DLL's resources. */
static HINSTANCE g_instance;
static PluginCall g_call;

/* What a dialog needs at start: the window it centres on and the texts it shows. */
typedef struct DialogArgs {
    /* Owner and centring reference. NULL gives an unowned dialog centred on the work area. */
    HWND installer;
    const char *title;
    const char *message;
    const char *mode;
    /* Created and freed by the USB dialog procedure. */
    HFONT heading_font;
    /* Loaded and released by the process-running dialog procedure. */
    HICON icon;
} DialogArgs;

/* DialogBoxParam answers 0 for an owner that is not a window, which the script would read as
   "no"; a dialog that cannot be shown answers -1. */
static INT_PTR run_dialog(int resource, DLGPROC proc, DialogArgs *args)
{
    /* NULL passes this check, and the dialog then runs without an owner. */
    if (args->installer && !IsWindow(args->installer))
        return -1;
    /* Blocks until EndDialog. args lives on the caller's stack all that time, which is why the
       procedures can keep the pointer. */
    return DialogBoxParamA(g_instance, MAKEINTRESOURCEA(resource), args->installer, proc, (LPARAM)args);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        g_instance = instance;
    return TRUE;
}

/* Centres the dialog on the installer window (or the work area), then keeps it inside the
   work area. Size, z-order and activation stay as they are. */
static void place_dialog(HWND dialog, HWND installer)
{
    RECT rc, on, work;
    int width, height, x, y;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(dialog, &rc);
    if (installer && IsWindow(installer))
        GetWindowRect(installer, &on);
    else
        on = work;
    width = rc.right - rc.left;
    height = rc.bottom - rc.top;
    /* Example: installer left 100 and width 800 with a dialog width of 400 gives x = 100 + (800 -
       400) / 2 = 300. */
    x = on.left + ((on.right - on.left) - width) / 2;
    y = on.top + ((on.bottom - on.top) - height) / 2;
    if (x < work.left)
        x = work.left;
    /* The right-edge check runs after the left one, so a dialog wider than the work area ends
       flush with the right edge. */
    if (x + width > work.right)
        x = work.right - width;
    if (y < work.top)
        y = work.top;
    if (y + height > work.bottom)
        y = work.bottom - height;
    SetWindowPos(dialog, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

static INT_PTR CALLBACK usb_install_proc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp)
{
    /* NULL until WM_INITDIALOG stores the pointer, so messages that arrive earlier find nothing. */
    DialogArgs *args = (DialogArgs *)GetWindowLongPtrA(dialog, DWLP_USER);
    switch (msg) {
    case WM_INITDIALOG:
        args = (DialogArgs *)lp;
        SetWindowLongPtrA(dialog, DWLP_USER, (LONG_PTR)args);
        SetWindowTextA(dialog, args->title);
        /* Height 12 in logical units, bold, with a fixed face name. Deleted in WM_DESTROY. */
        args->heading_font = CreateFontA(12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                         DEFAULT_PITCH | FF_DONTCARE, "宋体");
        SendDlgItemMessageA(dialog, IDC_USB_HEADING, WM_SETFONT, (WPARAM)args->heading_font, TRUE);
        place_dialog(dialog, args->installer);
        /* TRUE lets the dialog manager set the default focus. */
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDC_USB_YES:
            EndDialog(dialog, 1);
            return TRUE;
        case IDC_USB_NO:
        /* Esc and the close box count as "no" and give result 0. */
        case IDCANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        }
        break;
    case WM_DESTROY:
        if (args && args->heading_font) {
            DeleteObject(args->heading_font);
            args->heading_font = NULL;
        }
        break;
    }
    return FALSE;
}

static INT_PTR CALLBACK process_running_proc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp)
{
    DialogArgs *args = (DialogArgs *)GetWindowLongPtrA(dialog, DWLP_USER);
    switch (msg) {
    case WM_INITDIALOG:
        args = (DialogArgs *)lp;
        SetWindowLongPtrA(dialog, DWLP_USER, (LONG_PTR)args);
        SetWindowTextA(dialog, args->title);
        SetDlgItemTextA(dialog, IDC_RUNNING_MESSAGE, args->message);
        /* Any mode other than these two fixed strings keeps the template's label on the exit
           button. */
        if (lstrcmpA(args->mode, "卸载") == 0)
            SetDlgItemTextA(dialog, IDC_RUNNING_EXIT, "退出卸载[&X]");
        else if (lstrcmpA(args->mode, "安装") == 0)
            SetDlgItemTextA(dialog, IDC_RUNNING_EXIT, "退出安装[&X]");
        args->icon = LoadIconA(NULL, (LPCSTR)IDI_INFORMATION);
        SendDlgItemMessageA(dialog, IDC_RUNNING_ICON, STM_SETICON, (WPARAM)args->icon, 0);
        place_dialog(dialog, args->installer);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDC_RUNNING_CONTINUE:
            EndDialog(dialog, 1);
            return TRUE;
        case IDC_RUNNING_EXIT:
            /* Results: 1 continue, 2 exit, 0 cancel. */
            EndDialog(dialog, 2);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        }
        break;
    case WM_DESTROY:
        if (args && args->icon) {
            /* A shared system icon: releasing it is a no-op the system allows. */
            DestroyIcon(args->icon);
            args->icon = NULL;
        }
        break;
    }
    return FALSE;
}

PLUGIN_EXPORT void __cdecl DialogUSBInstall(PLUGIN_ARGS)
{
    char title[PLUGIN_TEXT_SIZE] = "";
    DialogArgs args = {0};
    INT_PTR result;
    plugin_call_begin(&g_call, hwndParent, string_size, variables, stacktop);
    /* Only the title is popped; this dialog shows no message from the script. */
    plugin_pop(&g_call, title, sizeof title);
    args.installer = hwndParent;
    args.title = title;
    result = run_dialog(IDD_USB_INSTALL, usb_install_proc, &args);
    /* 1 for yes, 0 for no, -1 when the dialog could not be shown. */
    plugin_push_int(&g_call, (int)result);
}

PLUGIN_EXPORT void __cdecl DialogIsProcessRunning(PLUGIN_ARGS)
{
    char title[PLUGIN_TEXT_SIZE] = "", raw[PLUGIN_TEXT_SIZE] = "", mode[PLUGIN_TEXT_SIZE] = "";
    char message[PLUGIN_TEXT_SIZE];
    DialogArgs args = {0};
    INT_PTR result;
    plugin_call_begin(&g_call, hwndParent, string_size, variables, stacktop);
    plugin_pop(&g_call, title, sizeof title);
    /* Popped in the order title, raw message, mode; the script must supply them to match. */
    plugin_pop(&g_call, raw, sizeof raw);
    plugin_pop(&g_call, mode, sizeof mode);
    /* message is filled from raw by plugin_unescape before the dialog reads it. */
    plugin_unescape(message, sizeof message, raw);
    args.installer = hwndParent;
    args.title = title;
    args.message = message;
    args.mode = mode;
    result = run_dialog(IDD_PROCESS_RUNNING, process_running_proc, &args);
    plugin_push_int(&g_call, (int)result);
}
