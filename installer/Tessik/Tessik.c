/* Tessik: the usage-environment and scan-option panel on an installer page, its page-settings
   file, and the product's environment file. */
#include "PluginStack.h"
#include "TessikResource.h"
#include "TessikSettings.h"

#include <string.h>

static HINSTANCE g_instance;
static PluginCall g_call;
/* Shared by the panel and every export. ShowDialog and SaveLocalEnviroment reload it from the
   settings file first. */
static TessikChoice g_choice;
/* Set by the first successful ReadLocalEnviroment with a folder and never cleared while the DLL is
   loaded. */
static int g_environment_read;
/* Replaced by each call that pops a path. The panel's WM_DESTROY writes to whichever path is
   current at that moment. */
static char g_settings_path[PLUGIN_TEXT_SIZE];

static HWND g_panel;
/* The placeholder's area in panel client coordinates, painted white in WM_PAINT. */
static RECT g_panel_rect;
static HBRUSH g_white_brush;

/* The button at index i stands for environment i + 1, and in the scan list below for option i + 1
   (weekly 1 through never 4). */
static const int k_environment_buttons[] = {IDC_ENV_PUBLIC, IDC_ENV_PERSONAL, IDC_ENV_CUSTOM};
static const int k_scan_buttons[] = {IDC_SCAN_WEEKLY, IDC_SCAN_DAILY, IDC_SCAN_EVERY_LOGIN, IDC_SCAN_NEVER};

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        g_instance = instance;
        tessik_choice_init(&g_choice);
    }
    return TRUE;
}

static void refresh_checks(HWND panel)
{
    int option;
    /* Keeps the scan index in range. Environment 0 passes: all three environment buttons are
       unchecked and scan[0] is shown. */
    if (g_choice.environment < 0 || g_choice.environment >= ENVIRONMENT_COUNT)
        return;
    for (int i = 0; i < 3; ++i)
        CheckDlgButton(panel, k_environment_buttons[i],
                       g_choice.environment == i + 1 ? BST_CHECKED : BST_UNCHECKED);
    option = g_choice.scan[g_choice.environment];
    for (int i = 0; i < 4; ++i)
        CheckDlgButton(panel, k_scan_buttons[i], option == i + 1 ? BST_CHECKED : BST_UNCHECKED);
}

static void on_click(HWND panel, int id)
{
    for (int i = 0; i < 3; ++i)
        if (id == k_environment_buttons[i]) {
            /* Clicking the checked environment again does nothing. Switching shows the scan option
               stored for the new environment. */
            if (g_choice.environment != i + 1) {
                g_choice.environment = i + 1;
                refresh_checks(panel);
            }
            return;
        }
    for (int i = 0; i < 4; ++i)
        if (id == k_scan_buttons[i])
            g_choice.scan[g_choice.environment] = i + 1;
}

static int paints_white(int id)
{
    return id == IDC_SCAN_WEEKLY || id == IDC_SCAN_EVERY_LOGIN || id == IDC_NO_REMEMBER_PASSWORD ||
           id == IDC_SCAN_NEVER || id == IDC_SCAN_DAILY;
}

static INT_PTR CALLBACK panel_proc(HWND panel, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_INITDIALOG: {
        HWND placeholder = GetDlgItem(panel, IDC_WHITE_PANEL);
        SetRectEmpty(&g_panel_rect);
        if (placeholder) {
            GetWindowRect(placeholder, &g_panel_rect);
            /* GetWindowRect gives screen coordinates. Mapping both corners makes the rect relative
               to the panel, and the placeholder is then destroyed so the panel paints that area
               itself. */
            MapWindowPoints(NULL, panel, (POINT *)&g_panel_rect, 2);
            DestroyWindow(placeholder);
        }
        g_white_brush = CreateSolidBrush(RGB(255, 255, 255));
        refresh_checks(panel);
        return TRUE;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(panel, &ps);
        RECT edge = g_panel_rect;
        FillRect(dc, &g_panel_rect, g_white_brush);
        /* Only the left and top edges are drawn. */
        DrawEdge(dc, &edge, EDGE_SUNKEN, BF_LEFT | BF_TOP);
        EndPaint(panel, &ps);
        return TRUE;
    }
    case WM_CTLCOLORSTATIC:
        if (paints_white(GetDlgCtrlID((HWND)lp))) {
            SetBkMode((HDC)wp, TRANSPARENT);
            SetBkColor((HDC)wp, RGB(255, 255, 255));
            /* Returning the brush paints these controls' backgrounds white over the white area.
               FALSE for other controls keeps the default colours. */
            return (INT_PTR)g_white_brush;
        }
        return FALSE;
    case WM_COMMAND:
        if (HIWORD(wp) == BN_CLICKED)
            on_click(panel, LOWORD(wp));
        return FALSE;
    case WM_DESTROY:
        /* Every close of the panel writes the choice, so the file follows the clicks without a
           separate save call. */
        tessik_settings_write(&g_choice, g_settings_path);
        if (g_white_brush)
            DeleteObject(g_white_brush);
        g_white_brush = NULL;
        g_panel = NULL;
        return FALSE;
    }
    return FALSE;
}

PLUGIN_EXPORT void __cdecl ShowDialog(PLUGIN_ARGS)
{
    char parent_text[PLUGIN_TEXT_SIZE] = "";
    HWND parent;
    plugin_call_begin(&g_call, hwndParent, string_size, variables, stacktop);
    plugin_pop(&g_call, parent_text, sizeof parent_text);
    /* Popped before the old panel is destroyed, so the old panel's choice is written to this path
       and then read straight back. */
    plugin_pop(&g_call, g_settings_path, sizeof g_settings_path);
    parent = (HWND)(LONG_PTR)plugin_decimal(parent_text);

    /* The old panel saves on its way out; load after that, or its last clicks would be lost. */
    if (g_panel)
        DestroyWindow(g_panel);
    tessik_settings_load(&g_choice, g_settings_path);
    g_panel = CreateDialogParamA(g_instance, MAKEINTRESOURCEA(IDD_ENVIRONMENT), parent, panel_proc, 0);
    if (g_panel)
        ShowWindow(g_panel, SW_SHOW);
}

PLUGIN_EXPORT void __cdecl IsUserSelected(PLUGIN_ARGS)
{
    plugin_call_begin(&g_call, hwndParent, string_size, variables, stacktop);
    /* Any of the three environments counts; none gives "0". */
    plugin_push(&g_call, g_choice.environment != ENVIRONMENT_NONE ? "1" : "0");
}

PLUGIN_EXPORT void __cdecl ReadLocalEnviroment(PLUGIN_ARGS)
{
    char dir[PLUGIN_TEXT_SIZE] = "";
    plugin_call_begin(&g_call, hwndParent, string_size, variables, stacktop);
    plugin_pop(&g_call, dir, sizeof dir);
    plugin_pop(&g_call, g_settings_path, sizeof g_settings_path);

    /* With an empty folder only the current choice is written to the settings file. */
    if (dir[0]) {
        /* Only the first earlier installation found in this run counts. */
        if (g_environment_read)
            return;
        /* A missing file leaves the latch clear, so a later call with another folder can still
           read one. */
        if (tessik_environment_read(&g_choice, dir))
            g_environment_read = 1;
    }
    tessik_settings_write(&g_choice, g_settings_path);
}

PLUGIN_EXPORT void __cdecl SaveLocalEnviroment(PLUGIN_ARGS)
{
    char dir[PLUGIN_TEXT_SIZE] = "";
    plugin_call_begin(&g_call, hwndParent, string_size, variables, stacktop);
    plugin_pop(&g_call, dir, sizeof dir);
    plugin_pop(&g_call, g_settings_path, sizeof g_settings_path);
    if (!dir[0])
        return;
    /* The choice is taken from the settings file, not from memory, before EnvirConf.ini is
       written. */
    tessik_settings_load(&g_choice, g_settings_path);
    tessik_environment_write(&g_choice, dir);
}
