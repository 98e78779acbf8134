/* Ostrel: custom installer pages described by an INI file. `dialog` builds the page inside the
   installer window and hooks the installer's dialog procedure to validate and save when the
   page is left; `deldialog` tears it down. */
#include "Ostrel.h"
#include "OstrelResource.h"

#include <stdio.h>
#include <string.h>

/* The installer child whose rectangle the page covers when the INI names no control (rect_id ==
   -1). */
#define PLACEHOLDER_ID 1018
#define PAGE_LEAVE 0x408
#define CLIP_SIBLINGS_REQUEST 0x420
#define LEAVE_NEXT 1
#define LEAVE_BACK (-1)
#define LEAVE_CANCEL 120

HINSTANCE g_instance;
Page g_page;
static PluginCall g_call;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_instance = instance;
    } else if (reason == DLL_PROCESS_DETACH && !reserved && g_page.richedit) {
        FreeLibrary(g_page.richedit);
        g_page.richedit = NULL;
    }
    return TRUE;
}

/* Each handle is checked and then reset, so repeated calls do nothing extra. The installer's
   dialog procedure is restored before the page window is destroyed. */
static void teardown(void)
{
    if (g_page.installer && g_page.installer_proc)
        SetWindowLongPtrA(g_page.installer, DWLP_DLGPROC, (LONG_PTR)g_page.installer_proc);
    g_page.installer_proc = NULL;
    if (g_page.dialog)
        DestroyWindow(g_page.dialog);
    g_page.dialog = NULL;
    if (g_page.ini_entry)
        GlobalFree(g_page.ini_entry);
    g_page.ini_entry = NULL;
    g_page.ini_path = NULL;
    ostrel_fields_free();
    if (g_page.richedit)
        FreeLibrary(g_page.richedit);
    g_page.richedit = NULL;
    g_page.installer = NULL;
    g_page.notify = 0;
    g_page.creating = 0;
}

static INT_PTR CALLBACK installer_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    /* Teardown restores the installer's procedure: call the one saved before it. */
    WNDPROC installer_own = g_page.installer_proc;
    if (msg == CLIP_SIBLINGS_REQUEST && wp && IsWindow((HWND)wp)) {
        HWND target = (HWND)wp;
        SetWindowLongPtrA(target, GWL_STYLE, GetWindowLongPtrA(target, GWL_STYLE) | WS_CLIPSIBLINGS);
    } else if (msg == PAGE_LEAVE) {
        int leave = (int)(INT_PTR)wp;
        /* On Next, failed validation returns 0 without forwarding the message, which keeps the
           installer on this page. Back saves too, Cancel does not save, and both tear the page
           down. */
        if (leave == LEAVE_NEXT) {
            if (!g_page.notify && !ostrel_validate())
                return 0;
            ostrel_save();
            g_page.notify = 0;
        } else if (leave != LEAVE_CANCEL) {
            ostrel_save();
        }
        if (leave == LEAVE_BACK || leave == LEAVE_CANCEL)
            teardown();
    }
    if (!installer_own)
        return 0;
    return (INT_PTR)CallWindowProcA(installer_own, hwnd, msg, wp, lp);
}

static void fail(const char *error)
{
    char discard[16];
    /* Replaces the top stack entry (the INI path) with the error text. */
    plugin_pop(&g_call, discard, sizeof discard);
    plugin_push(&g_call, error);
}

static void page_rect(HWND placeholder, RECT *rc)
{
    /* Converts the placeholder's screen rectangle to installer client coordinates. The limits
       apply only with the default placeholder. With left 10, right 300 and limit_right 250, right
       becomes 250; a limit_right of 0 is ignored. */
    GetWindowRect(placeholder, rc);
    MapWindowPoints(NULL, g_page.installer, (POINT *)rc, 2);
    if (g_page.rect_id != -1)
        return;
    if (rc->left < g_page.limit_left)
        rc->left = g_page.limit_left;
    if (rc->top < g_page.limit_top)
        rc->top = g_page.limit_top;
    if (g_page.limit_right > rc->left && g_page.limit_right < rc->right)
        rc->right = g_page.limit_right;
    if (g_page.limit_bottom > rc->top && g_page.limit_bottom < rc->bottom)
        rc->bottom = g_page.limit_bottom;
}

PLUGIN_EXPORT void __cdecl dialog(PLUGIN_ARGS)
{
    HWND placeholder;
    HFONT font;
    RECT rc;
    char handle[32];
    const char *path;

    plugin_call_begin(&g_call, hwndParent, string_size, variables, stacktop);
    /* A page left from an earlier call would keep our hook twice. */
    if (g_page.dialog || g_page.fields)
        teardown();
    if (!hwndParent) {
        fail("error finding mainwnd");
        return;
    }
    g_page.installer = hwndParent;
    /* The path is read without popping it. On failure fail() pops it, and on success plugin_take
       keeps it in ini_entry so ini_path stays valid until teardown. */
    path = stacktop && *stacktop ? (*stacktop)->text : "";
    if (!path[0] || !ostrel_fields_read(path)) {
        teardown();
        fail("error finding config");
        return;
    }
    placeholder = GetDlgItem(hwndParent, g_page.rect_id == -1 ? PLACEHOLDER_ID : g_page.rect_id);
    if (!placeholder) {
        teardown();
        fail("error finding childwnd");
        return;
    }
    font = (HFONT)SendMessageA(hwndParent, WM_GETFONT, 0, 0);
    g_page.creating = 1;
    g_page.dialog = CreateDialogParamA(g_instance, MAKEINTRESOURCEA(IDD_PAGE), hwndParent, ostrel_page_proc, 0);
    if (!g_page.dialog) {
        teardown();
        fail("error creating dialog");
        return;
    }
    page_rect(placeholder, &rc);
    /* A new child starts below its siblings: lift the page above the placeholder it covers. */
    SetWindowPos(g_page.dialog, HWND_TOP, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_NOACTIVATE);
    SendMessageA(g_page.dialog, WM_SETFONT, (WPARAM)font, TRUE);
    ostrel_controls_create(font);

    if (g_page.title)
        SetWindowTextA(hwndParent, g_page.title);
    g_page.ini_entry = plugin_take(&g_call);
    g_page.ini_path = g_page.ini_entry->text;
    /* The hook is installed last, so earlier failures have nothing to unhook. The returned
       procedure is kept for chaining and for teardown to restore. */
    g_page.installer_proc = (WNDPROC)SetWindowLongPtrA(hwndParent, DWLP_DLGPROC, (LONG_PTR)installer_proc);
    ShowWindow(g_page.dialog, SW_SHOWNA);
    g_page.notify = 0;
    g_page.creating = 0;
    /* On success the only result pushed is the page's window handle as decimal text. */
    snprintf(handle, sizeof handle, "%d", (int)(INT_PTR)g_page.dialog);
    plugin_push(&g_call, handle);
}

PLUGIN_EXPORT void __cdecl deldialog(PLUGIN_ARGS)
{
    plugin_call_begin(&g_call, hwndParent, string_size, variables, stacktop);
    teardown();
}
