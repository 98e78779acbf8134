/* Ploven: the folder migration choice on an installer page. The script shows the panel and
   later asks which of the three radio buttons is checked. */
#include "PluginStack.h"
#include "PlovenResource.h"

#include <shlobj.h>
#include <stdio.h>

/* Appended straight after the documents path, so its leading backslash is the separator and its
   trailing one marks the result as a folder. */
#define TARGET_SUFFIX "\\Yomi File List\\"

/* Set at load; CreateDialogParamA needs it to find IDD_MIGRATION in this DLL's resources. */
static HINSTANCE g_instance;
static PluginCall g_call;
/* The one live panel, or NULL. WM_DESTROY clears it, so show_panel can build a new panel and
   GetCopyParam falls back to "0". */
static HWND g_panel;
/* Created for each panel by make_radio_buttons_bold and deleted in WM_DESTROY. */
static HFONT g_bold_font;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        g_instance = instance;
    return TRUE;
}

static void show_target_folder(HWND panel)
{
    char documents[MAX_PATH] = "";
    /* MAX_PATH covers the documents path with its terminator, and sizeof TARGET_SUFFIX adds the
       suffix, so snprintf never cuts the text short. */
    char target[MAX_PATH + sizeof TARGET_SUFFIX];
    /* On failure the shown text is just the suffix. */
    if (!SHGetSpecialFolderPathA(NULL, documents, CSIDL_PERSONAL, FALSE))
        documents[0] = '\0';
    snprintf(target, sizeof target, "%s%s", documents, TARGET_SUFFIX);
    SetDlgItemTextA(panel, IDC_TARGET, target);
}

static void make_radio_buttons_bold(HWND panel)
{
    static const int radios[] = {IDC_FULL, IDC_QUICK, IDC_NONE};
    HFONT font = (HFONT)SendMessageA(panel, WM_GETFONT, 0, 0);
    LOGFONTA lf;
    /* A dialog on the system font answers NULL here, and the buttons then keep their normal
       weight. */
    if (!font || !GetObjectA(font, sizeof lf, &lf))
        return;
    lf.lfWeight = FW_BOLD;
    g_bold_font = CreateFontIndirectA(&lf);
    for (size_t i = 0; i < sizeof radios / sizeof radios[0]; ++i)
        SendDlgItemMessageA(panel, radios[i], WM_SETFONT, (WPARAM)g_bold_font, TRUE);
}

static INT_PTR CALLBACK panel_proc(HWND panel, UINT msg, WPARAM wp, LPARAM lp)
{
    (void)wp, (void)lp;
    switch (msg) {
    case WM_INITDIALOG:
        /* Posted: the check lands after the dialog has finished starting. */
        PostMessageA(GetDlgItem(panel, IDC_QUICK), BM_SETCHECK, BST_CHECKED, 0);
        show_target_folder(panel);
        make_radio_buttons_bold(panel);
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(panel, &ps);
        EndPaint(panel, &ps);
        return TRUE;
    }
    case WM_DESTROY:
        if (g_bold_font) {
            DeleteObject(g_bold_font);
            g_bold_font = NULL;
        }
        g_panel = NULL;
        return FALSE;
    }
    return FALSE;
}

static void show_panel(HWND parent)
{
    /* A second call while the panel exists leaves it as it is, even when the parent differs. */
    if (g_panel && IsWindow(g_panel))
        return;
    g_panel = CreateDialogParamA(g_instance, MAKEINTRESOURCEA(IDD_MIGRATION), parent, panel_proc, 0);
    if (g_panel)
        ShowWindow(g_panel, SW_SHOW);
}

PLUGIN_EXPORT void __cdecl ShowDialog(PLUGIN_ARGS)
{
    char parent[PLUGIN_TEXT_SIZE] = "";
    plugin_call_begin(&g_call, hwndParent, string_size, variables, stacktop);
    plugin_pop(&g_call, parent, sizeof parent);
    /* The script passes the parent window as decimal text. */
    show_panel((HWND)(LONG_PTR)plugin_decimal(parent));
}

PLUGIN_EXPORT void __cdecl ShowDialogEx(PLUGIN_ARGS)
{
    plugin_call_begin(&g_call, hwndParent, string_size, variables, stacktop);
    /* Uses the installer window the call arrived with instead of popping one. */
    show_panel(hwndParent);
}

PLUGIN_EXPORT void __cdecl GetCopyParam(PLUGIN_ARGS)
{
    const char *code = "0";
    plugin_call_begin(&g_call, hwndParent, string_size, variables, stacktop);
    /* Quick (the default check) and a missing panel both give "0". Full gives "1" and None gives
       "2". */
    if (g_panel && IsDlgButtonChecked(g_panel, IDC_FULL) == BST_CHECKED)
        code = "1";
    else if (g_panel && IsDlgButtonChecked(g_panel, IDC_NONE) == BST_CHECKED)
        code = "2";
    plugin_push(&g_call, code);
}
