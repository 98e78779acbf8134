/*
 * Builds the page's child controls from g_page.fields, handles the user's clicks, and writes the
 * results back to the INI file. ostrel_controls_create converts each field's page units to pixels
 * and takes a window class and style from k_kinds by field type. It then creates the control and
 * fills it with pictures, list items, check state or rich text. The dialog procedure routes
 * commands, the owner drawing of links and colour messages, and browse buttons act on the field
 * just before them in the array. ostrel_validate checks text lengths before the page is left, and
 * ostrel_save writes each control's state plus the number of the field that triggered a
 * notification.
 */
#include "Ostrel.h"

#include "PluginText.h"

#include <cderr.h>
#include <commdlg.h>
#include <richedit.h>
#include <shellapi.h>
#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define NEXT_BUTTON 1
#define INSTALLER_ICON 103
#define FILE_DIALOG_OPTIONS 0x83806u
#define FOLDER_DIALOG_OPTIONS 0x45u
#define LINK_TEXT_MARGIN 2

/* Window class and styles for one field type, with separate values for right-to-left pages. */
typedef struct ControlKind {
    const char *window_class;
    DWORD style, style_rtl;
    DWORD exstyle, exstyle_rtl;
} ControlKind;

/* Indexed by field type. */
static const ControlKind k_kinds[] = {
    {NULL, 0, 0, 0, 0},
    {"STATIC", 0x54000000, 0x54000002, 0x20, 0x2020},
    {"STATIC", 0x54000003, 0x54000003, 0, 0x2000},
    {"STATIC", 0x5400020E, 0x5400020E, 0, 0x2000},
    {"BUTTON", 0x54010000, 0x54010000, 0, 0x2000},
    {"BUTTON", 0x5401000B, 0x5401020B, 0, 0x2000},
    {"BUTTON", 0x54010000, 0x54010000, 0, 0x2000},
    {"BUTTON", 0x54000007, 0x54000207, 0x20, 0x2020},
    {"BUTTON", 0x54012C03, 0x54012E23, 0, 0x2000},
    {"BUTTON", 0x54012C09, 0x54012E29, 0, 0x2000},
    {"EDIT", 0x54010080, 0x54010082, 0x300, 0x2300},
    {"EDIT", 0x54010080, 0x54010082, 0x300, 0x2300},
    {"EDIT", 0x54010080, 0x54010082, 0x300, 0x2300},
    {"COMBOBOX", 0x56210240, 0x56210240, 0x300, 0x3300},
    {"LISTBOX", 0x54211140, 0x54211140, 0x300, 0x3300},
    {"RichEdit20A", 0x54010000, 0x54010002, 0x300, 0x2300},
};

/* Maps a control id back to its field by array position. Returns NULL before fields exist and for
   ids outside the page's range. */
static Field *field_of_control(int id)
{
    int k = id - FIRST_CONTROL_ID;
    if (!g_page.fields || k < 0 || k >= g_page.count)
        return NULL;
    return &g_page.fields[k];
}

/* ---- layout ------------------------------------------------------------------------------- */

void ostrel_page_units(HWND page, HFONT font, int *u, int *v)
{
    /* Measures the 52 letters in the page font, or the default GUI font when none is given. u
       becomes the average letter width, rounded, and v the font's full height: a 364-pixel extent
       gives 364/26 = 14, so u = (14+1)/2 = 7. */
    HDC dc = GetDC(page);
    HGDIOBJ old = SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(DEFAULT_GUI_FONT));
    SIZE size = {0, 0};
    TEXTMETRICA tm;
    memset(&tm, 0, sizeof tm);
    GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &size);
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(page, dc);
    *u = (size.cx / 26 + 1) / 2;
    *v = tm.tmHeight;
}

/* Converts a page coordinate to pixels as units*unit/per, and a negative coordinate counts back
   from the far edge. With unit 7 and per 4, 40 gives 70; -20 gives -35, which on a 300-pixel-wide
   page ends at 265. */
static int edge(int units, int unit, int per, int extent)
{
    int pixels = MulDiv(units, unit, per);
    return units < 0 ? pixels + extent : pixels;
}

static void field_rect(const Field *f, int u, int v, const RECT *page, RECT *out)
{
    /* Horizontal coordinates use quarters of u and vertical ones eighths of v. */
    int width = page->right - page->left, height = page->bottom - page->top;
    out->left = edge(f->left, u, 4, width);
    out->right = edge(f->right, u, 4, width);
    out->top = edge(f->top, v, 8, height);
    out->bottom = edge(f->bottom, v, 8, height);
    /* On a right-to-left page the rectangle is mirrored across the page width: left 10 and right
       60 on a 300-wide page become 240 and 290. */
    if (g_page.rtl) {
        int left = out->left;
        out->left = width - out->right;
        out->right = width - left;
    }
}

/* ---- creating the controls ---------------------------------------------------------------- */

static DWORD field_style(const Field *f, DWORD *exstyle)
{
    /* The style starts from the k_kinds entry for the type, so f->type must lie within the table. */
    const ControlKind *kind = &k_kinds[f->type];
    DWORD style = g_page.rtl ? kind->style_rtl : kind->style;
    *exstyle = g_page.rtl ? kind->exstyle_rtl : kind->exstyle;

    switch (f->type) {
    case FIELD_CHECKBOX:
    case FIELD_RADIOBUTTON:
        /* XOR flips whatever the table chose for BS_LEFTTEXT, so RIGHT swaps the side the text
           sits on relative to the default for the page direction. */
        if (f->flags & FLAG_RIGHT)
            style ^= BS_LEFTTEXT;
        break;
    case FIELD_TEXT:
    case FIELD_FILEREQUEST:
    case FIELD_DIRREQUEST:
    case FIELD_RICHEDIT:
        if (f->flags & FLAG_PASSWORD)
            style |= ES_PASSWORD;
        if (f->flags & FLAG_ONLY_NUMBERS)
            style |= ES_NUMBER;
        if (f->flags & FLAG_WANTRETURN)
            style |= ES_WANTRETURN;
        if (f->flags & FLAG_READONLY)
            style |= ES_READONLY;
        if (f->flags & FLAG_MULTILINE) {
            style |= ES_MULTILINE | ES_AUTOVSCROLL;
            /* A multiline edit loses ES_AUTOHSCROLL so it wraps words, unless HSCROLL or
               NOWORDWRAP is set. */
            if (!(f->flags & (FLAG_HSCROLL | FLAG_NOWORDWRAP)))
                style &= ~(DWORD)ES_AUTOHSCROLL;
        }
        break;
    case FIELD_COMBOBOX:
        style |= (f->flags & FLAG_DROPLIST) ? CBS_DROPDOWNLIST : CBS_DROPDOWN;
        break;
    case FIELD_LISTBOX:
        /* These listbox flags, like the generic ones below, are copied bit for bit into the window
           style. */
        style |= f->flags & (FLAG_NOTIFY | FLAG_MULTISELECT | FLAG_EXTENDEDSELCT);
        break;
    }
    if (f->flags & FLAG_CLIENTEDGE)
        *exstyle |= WS_EX_CLIENTEDGE;
    if (f->flags & FLAG_STATICEDGE)
        *exstyle |= WS_EX_STATICEDGE;
    style |= f->flags & (FLAG_DISABLED | FLAG_VSCROLL | FLAG_HSCROLL | FLAG_GROUP);
    /* NOTABSTOP clears any tab stop the table set. */
    if (f->flags & FLAG_NOTABSTOP)
        style &= ~(DWORD)WS_TABSTOP;
    return style;
}

/* The window text a control starts with; *owned is set when the caller must free it. */
static const char *initial_text(const Field *f, DWORD style, char **owned)
{
    *owned = NULL;
    switch (f->type) {
    case FIELD_ICON:
    case FIELD_BITMAP:
        return "";
    case FIELD_TEXT:
    case FIELD_FILEREQUEST:
    case FIELD_DIRREQUEST:
    case FIELD_RICHEDIT:
    case FIELD_COMBOBOX: {
        const char *state = f->state ? f->state : "";
        /* Multiline State is stored escaped, so it is unescaped into a buffer the caller frees. A
           failed allocation falls back to empty text. */
        if ((f->flags & FLAG_MULTILINE) && f->type != FIELD_COMBOBOX) {
            size_t size = strlen(state) + 1;
            *owned = (char *)malloc(size);
            if (*owned)
                plugin_unescape(*owned, size, state);
            /* A read-only edit gets its text after creation, or it starts scrolled. */
            if ((style & ES_READONLY) && f->type != FIELD_COMBOBOX)
                return "";
            return *owned ? *owned : "";
        }
        return state;
    }
    default:
        return f->text ? f->text : "";
    }
}

static LRESULT CALLBACK link_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

/* Loads the icon or bitmap named by TEXT from a file. It is scaled to the control's pixel size
   under RESIZETOFIT and kept at natural size otherwise. With no TEXT, the installer module's own
   icon resource is used. f->hwnd must already exist, and a kept handle stays in f->image until
   ostrel_fields_free. */
static void load_picture(Field *f, const RECT *rc)
{
    UINT kind = f->type == FIELD_ICON ? IMAGE_ICON : IMAGE_BITMAP;
    if (f->text) {
        int resize = (f->flags & FLAG_RESIZETOFIT) != 0;
        f->image = LoadImageA(NULL, f->text, kind, resize ? rc->right - rc->left : 0,
                              resize ? rc->bottom - rc->top : 0, LR_LOADFROMFILE);
    } else {
        f->image = LoadImageA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(INSTALLER_ICON), IMAGE_ICON,
                              0, 0, LR_DEFAULTSIZE);
        /* Only an icon handle can be freed as the field's own kind. */
        if (f->image && f->type == FIELD_BITMAP) {
            SendMessageA(f->hwnd, STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)f->image);
            DestroyIcon((HICON)f->image);
            f->image = NULL;
            return;
        }
    }
    if (f->image)
        SendMessageA(f->hwnd, STM_SETIMAGE, kind, (LPARAM)f->image);
}

/* Adds each '|'-separated entry of list_items, skipping empty ones such as the trailing one that
   with_bar added, then applies State as the selection. */
static void fill_list(Field *f)
{
    int combo = f->type == FIELD_COMBOBOX;
    int multi = !combo && (f->flags & (FLAG_MULTISELECT | FLAG_EXTENDEDSELCT));
    const char *p = f->list_items;
    while (p && *p) {
        size_t len = strcspn(p, "|");
        if (len) {
            char *item = (char *)malloc(len + 1);
            if (item) {
                memcpy(item, p, len);
                item[len] = '\0';
                SendMessageA(f->hwnd, combo ? CB_ADDSTRING : LB_ADDSTRING, 0, (LPARAM)item);
                free(item);
            }
        }
        p += len;
        if (*p == '|')
            ++p;
    }
    if (!f->state || !f->state[0])
        return;
    /* In multi- or extended-select list boxes, State is itself '|'-separated. All selections are
       cleared first, then every item whose text equals a part exactly is selected, duplicates
       included. Comparing lengths first avoids fetching items that cannot match. */
    if (multi) {
        char *parts = ostrel_strdup(f->state), *part, *next;
        int count = (int)SendMessageA(f->hwnd, LB_GETCOUNT, 0, 0);
        SendMessageA(f->hwnd, LB_SETSEL, FALSE, -1);
        for (part = parts; part; part = next) {
            next = strchr(part, '|');
            if (next)
                *next++ = '\0';
            for (int i = 0; i < count; ++i) {
                int len = (int)SendMessageA(f->hwnd, LB_GETTEXTLEN, (WPARAM)i, 0);
                if (len == (int)strlen(part)) {
                    char *item = (char *)malloc((size_t)len + 1);
                    if (item && SendMessageA(f->hwnd, LB_GETTEXT, (WPARAM)i, (LPARAM)item) >= 0 &&
                        !strcmp(item, part))
                        SendMessageA(f->hwnd, LB_SETSEL, TRUE, i);
                    free(item);
                }
            }
        }
        free(parts);
    } else {
        /* Single selection takes the first exact match, searching from the start of the list. */
        int index = (int)SendMessageA(f->hwnd, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT,
                                      (WPARAM)-1, (LPARAM)f->state);
        if (index >= 0)
            SendMessageA(f->hwnd, combo ? CB_SETCURSEL : LB_SETCURSEL, (WPARAM)index, 0);
        else if (combo && !(f->flags & FLAG_DROPLIST))
            /* Not every combo box takes its creation text into its edit field. */
            SetWindowTextA(f->hwnd, f->state);
    }
}

/* Edit-stream callback reading from the file handle passed as cookie. A nonzero return stops
   streaming on a read error, and a zero byte count ends it at end of file. */
static DWORD CALLBACK stream_file(DWORD_PTR cookie, LPBYTE buf, LONG size, LONG *got)
{
    DWORD n = 0;
    if (!ReadFile((HANDLE)cookie, buf, (DWORD)size, &n, NULL))
        return 1;
    *got = (LONG)n;
    return 0;
}

/* Streams the file named by TEXT into the control as plain text. With no TEXT, or a file that
   cannot be opened, the control stays empty. */
static void load_rich_text(Field *f)
{
    HANDLE file;
    EDITSTREAM es;
    if (!f->text)
        return;
    file = CreateFileA(f->text, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    es.dwCookie = (DWORD_PTR)file;
    es.dwError = 0;
    es.pfnCallback = stream_file;
    SendMessageA(f->hwnd, EM_STREAMIN, SF_TEXT, (LPARAM)&es);
    CloseHandle(file);
}

/* Needs ostrel_fields_read done and g_page.dialog and g_page.installer set. Creates one control
   per field with the given font; a control that fails to create is skipped and the rest still go
   ahead. */
void ostrel_controls_create(HFONT font)
{
    RECT page;
    int u, v, focused = 0;
    GetClientRect(g_page.dialog, &page);
    ostrel_page_units(g_page.dialog, font, &u, &v);

    for (int k = 0; k < g_page.count; ++k) {
        Field *f = &g_page.fields[k];
        DWORD style, exstyle;
        RECT rc;
        char *owned;
        const char *text;
        /* Types outside FIELD_LABEL..FIELD_RICHEDIT get no window. Their hwnd stays NULL from the
           zeroed array, so ostrel_validate and ostrel_save skip them. */
        if (f->type < FIELD_LABEL || f->type > FIELD_RICHEDIT)
            continue;
        style = field_style(f, &exstyle);
        field_rect(f, u, v, &page, &rc);
        text = initial_text(f, style, &owned);
        f->hwnd = CreateWindowExA(exstyle, k_kinds[f->type].window_class, text, style, rc.left, rc.top,
                                  rc.right - rc.left, rc.bottom - rc.top, g_page.dialog,
                                  (HMENU)(INT_PTR)f->id, g_instance, NULL);
        if (!f->hwnd) {
            free(owned);
            continue;
        }
        SendMessageA(f->hwnd, WM_SETFONT, (WPARAM)font, TRUE);
        /* The read-only multiline text withheld at creation is set here. */
        if (owned && (style & ES_READONLY))
            SetWindowTextA(f->hwnd, owned);
        free(owned);

        switch (f->type) {
        case FIELD_ICON:
        case FIELD_BITMAP:
            load_picture(f, &rc);
            break;
        case FIELD_LINK:
            /* The old procedure is kept so link_proc can pass on every message it does not handle
               itself. */
            f->old_proc = (WNDPROC)SetWindowLongPtrA(f->hwnd, GWLP_WNDPROC, (LONG_PTR)link_proc);
            break;
        case FIELD_CHECKBOX:
        case FIELD_RADIOBUTTON:
            if (f->state && f->state[0] == '1')
                SendMessageA(f->hwnd, BM_SETCHECK, BST_CHECKED, 0);
            break;
        case FIELD_TEXT:
        case FIELD_FILEREQUEST:
        case FIELD_DIRREQUEST:
            if (f->max_len > 0)
                SendMessageA(f->hwnd, EM_LIMITTEXT, (WPARAM)f->max_len, 0);
            break;
        case FIELD_COMBOBOX:
        case FIELD_LISTBOX:
            fill_list(f);
            break;
        case FIELD_RICHEDIT:
            load_rich_text(f);
            break;
        }
        /* Focus goes to the first field of FIELD_CHECKBOX or a later type that is a tab stop and
           enabled. When there is none, the installer's next button gets it. */
        if (!focused && f->type >= FIELD_CHECKBOX && (style & WS_TABSTOP) && !(style & WS_DISABLED)) {
            SetFocus(f->hwnd);
            focused = 1;
        }
    }
    if (!focused)
        SetFocus(GetDlgItem(g_page.installer, NEXT_BUTTON));
}

/* ---- the user's actions ------------------------------------------------------------------- */

static void pick_file(Field *f)
{
    char file[MAX_PATH] = "";
    OPENFILENAMEA ofn;
    BOOL chosen;
    /* The dialog starts from the control's current text. */
    GetWindowTextA(f->hwnd, file, sizeof file);
    memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = g_page.dialog;
    ofn.lpstrFilter = f->filter;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    /* Only the field flag bits inside FILE_DIALOG_OPTIONS reach the dialog. */
    ofn.Flags = f->flags & FILE_DIALOG_OPTIONS;
    /* If the current text is not a valid file name, the dialog fails with FNERR_INVALIDFILENAME
       and the second attempt starts from an empty name. Cancelling or any other error stops at
       once. */
    for (int attempt = 0; attempt < 2; ++attempt) {
        chosen = (f->flags & FLAG_REQ_SAVE) ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
        if (chosen) {
            SetWindowTextA(f->hwnd, file);
            return;
        }
        if (CommDlgExtendedError() != FNERR_INVALIDFILENAME)
            return;
        file[0] = '\0';
    }
}

/* Once the folder dialog is up, selects the starting path passed in data, if there is one. */
static int CALLBACK folder_start(HWND hwnd, UINT msg, LPARAM lp, LPARAM data)
{
    (void)lp;
    if (msg == BFFM_INITIALIZED && data)
        SendMessageA(hwnd, BFFM_SETSELECTIONA, TRUE, data);
    return 0;
}

/* Opens the folder browser titled with TEXT and starting at the control's current text. When ROOT
   parses to a shell item, browsing is limited to the tree below it. A chosen folder replaces the
   control's text, and both item lists are released with CoTaskMemFree. */
static void pick_folder(Field *f)
{
    char start[MAX_PATH] = "", chosen[MAX_PATH];
    BROWSEINFOA bi;
    LPITEMIDLIST root = NULL, item;
    IShellFolder *desktop = NULL;

    GetWindowTextA(f->hwnd, start, sizeof start);
    if (f->root && SUCCEEDED(SHGetDesktopFolder(&desktop))) {
        WCHAR wide[MAX_PATH];
        if (MultiByteToWideChar(CP_ACP, 0, f->root, -1, wide, MAX_PATH))
            desktop->lpVtbl->ParseDisplayName(desktop, g_page.dialog, NULL, wide, NULL, &root, NULL);
        desktop->lpVtbl->Release(desktop);
    }
    memset(&bi, 0, sizeof bi);
    bi.hwndOwner = g_page.dialog;
    bi.pidlRoot = root;
    bi.lpszTitle = f->text;
    bi.ulFlags = FOLDER_DIALOG_OPTIONS;
    bi.lpfn = folder_start;
    bi.lParam = start[0] ? (LPARAM)start : 0;
    item = SHBrowseForFolderA(&bi);
    if (item) {
        if (SHGetPathFromIDListA(item, chosen))
            SetWindowTextA(f->hwnd, chosen);
        CoTaskMemFree(item);
    }
    if (root)
        CoTaskMemFree(root);
}

/* Leaves the page as if next had been pressed, on behalf of the field at that position. */
static void notify_installer(int position)
{
    HWND next = GetDlgItem(g_page.installer, NEXT_BUTTON);
    /* A disabled next button is enabled just for the simulated click. It is disabled again
       afterwards, but only if the window still exists once the installer has handled the click. */
    int was_disabled = next && !IsWindowEnabled(next);
    /* ostrel_save writes this position as the Settings State value. */
    g_page.notify = position;
    if (was_disabled)
        EnableWindow(next, TRUE);
    SendMessageA(g_page.installer, WM_COMMAND, MAKEWPARAM(NEXT_BUTTON, BN_CLICKED), (LPARAM)next);
    if (was_disabled && IsWindow(next))
        EnableWindow(next, FALSE);
}

/* Handles commands from page controls. Codes other than 0 and 1 are ignored, and so is everything
   while g_page.creating is set. */
static void on_command(int id, int code)
{
    Field *f = field_of_control(id);
    int position;
    if (!f || g_page.creating || (code != 0 && code != 1))
        return;
    /* A browse button always sits right after its owner, so stepping back one record reaches the
       request field it serves. The position is that owner's 1-based array index, still counting
       browse buttons; ostrel_save converts it. */
    if (f->type == FIELD_BROWSE && f > g_page.fields)
        --f;
    position = (int)(f - g_page.fields) + 1;
    switch (f->type) {
    case FIELD_LINK:
    case FIELD_BUTTON:
        /* Links and buttons open State with the shell's default action; an empty State does
           nothing. */
        if (f->state && f->state[0])
            ShellExecuteA(g_page.installer, NULL, f->state, NULL, NULL, SW_SHOWDEFAULT);
        break;
    case FIELD_FILEREQUEST:
        pick_file(f);
        break;
    case FIELD_DIRREQUEST:
        pick_folder(f);
        break;
    }
    if (f->flags & FLAG_NOTIFY)
        notify_installer(position);
}

/* ---- links -------------------------------------------------------------------------------- */

static void draw_link(const DRAWITEMSTRUCT *dis, Field *f)
{
    /* Owner-draws a link. The text is measured on one line, and the drawn area is that width plus
       LINK_TEXT_MARGIN, clipped to the control and anchored to the right edge on right-to-left
       pages. */
    char *text = f->text ? f->text : "";
    RECT measure = dis->rcItem, area = dis->rcItem;
    HDC dc = dis->hDC;
    HGDIOBJ old_font = SelectObject(dc, (HGDIOBJ)SendMessageA(dis->hwndItem, WM_GETFONT, 0, 0));
    int width;

    DrawTextA(dc, text, -1, &measure, DT_SINGLELINE | DT_CALCRECT);
    width = measure.right - measure.left + LINK_TEXT_MARGIN;
    if (width > dis->rcItem.right - dis->rcItem.left)
        width = dis->rcItem.right - dis->rcItem.left;
    if (g_page.rtl)
        area.left = area.right - width;
    else
        area.right = area.left + width;

    if (dis->itemAction & ODA_DRAWENTIRE) {
        UINT format = DT_SINGLELINE | DT_VCENTER;
        if (g_page.rtl)
            format |= DT_RIGHT | DT_RTLREADING;
        SetBkMode(dc, TRANSPARENT);
        /* Nonzero user data on the control keeps the current text colour instead of link_color. */
        if (!GetWindowLongPtrA(dis->hwndItem, GWLP_USERDATA))
            SetTextColor(dc, f->link_color);
        DrawTextA(dc, text, -1, &area, format);
    }
    if ((dis->itemState & ODS_FOCUS) && !(dis->itemState & ODS_NOFOCUSRECT))
        DrawFocusRect(dc, &area);
    SelectObject(dc, old_font);
    /* link_area is saved so that link_proc's hit testing matches what was drawn. */
    f->link_area = area;
}

static LRESULT CALLBACK link_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    Field *f = field_of_control(GetDlgCtrlID(hwnd));
    if (!f || !f->old_proc)
        return DefWindowProcA(hwnd, msg, wp, lp);
    switch (msg) {
    case WM_SETCURSOR:
        SetCursor(LoadCursor(NULL, IDC_HAND));
        return TRUE;
    case WM_NCHITTEST: {
        /* Points outside the drawn text report HTTRANSPARENT, so clicks there go to what lies
           beneath. Before the first draw, link_area is the zeroed rectangle and matches no point. */
        POINT pt = {(short)LOWORD(lp), (short)HIWORD(lp)};
        ScreenToClient(hwnd, &pt);
        return PtInRect(&f->link_area, pt) ? HTCLIENT : HTTRANSPARENT;
    }
    case WM_GETDLGCODE:
        /* The dialog manager asks whether the link is the default button; the answer comes from
           the last BM_SETSTYLE. */
        return f->link_default ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON;
    case BM_SETSTYLE:
        /* Records the default state but passes BS_OWNERDRAW on, so the control stays owner-drawn
           whatever style the dialog manager asks for. */
        f->link_default = (wp & BS_DEFPUSHBUTTON) != 0;
        return CallWindowProcA(f->old_proc, hwnd, msg, BS_OWNERDRAW, lp);
    }
    return CallWindowProcA(f->old_proc, hwnd, msg, wp, lp);
}

/* Dialog procedure for the page. WM_INITDIALOG returns FALSE, so focus stays as
   ostrel_controls_create sets it. Drawn links return TRUE; everything else returns FALSE or the
   installer's answer. */
INT_PTR CALLBACK ostrel_page_proc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp)
{
    (void)dialog;
    switch (msg) {
    case WM_INITDIALOG:
        return FALSE;
    case WM_COMMAND:
        on_command(LOWORD(wp), HIWORD(wp));
        return FALSE;
    case WM_DRAWITEM: {
        const DRAWITEMSTRUCT *dis = (const DRAWITEMSTRUCT *)lp;
        Field *f = field_of_control((int)wp);
        if (f && f->type == FIELD_LINK) {
            draw_link(dis, f);
            return TRUE;
        }
        return FALSE;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        /* Colour messages are forwarded, so the page's controls get whatever colours and brushes
           the installer window answers with. */
        if (g_page.installer)
            return (INT_PTR)SendMessageA(g_page.installer, msg, wp, lp);
        return FALSE;
    }
    return FALSE;
}

/* ---- leaving the page --------------------------------------------------------------------- */

int ostrel_validate(void)
{
    /* Checks the text length of each created field from FIELD_TEXT to FIELD_RICHEDIT against
       MinLen and MaxLen, where 0 disables a bound. On the first failure it shows ValidateText if
       one is given, focuses the field and returns 0. */
    for (int k = 0; k < g_page.count; ++k) {
        Field *f = &g_page.fields[k];
        int len;
        if (f->type < FIELD_TEXT || f->type > FIELD_RICHEDIT || !f->hwnd)
            continue;
        len = GetWindowTextLengthA(f->hwnd);
        if ((f->max_len > 0 && len > f->max_len) || (f->min_len > 0 && len < f->min_len)) {
            if (f->validate_text)
                MessageBoxA(g_page.dialog, f->validate_text, NULL, MB_OK | MB_ICONWARNING);
            SetFocus(f->hwnd);
            return 0;
        }
    }
    return 1;
}

static char *window_text(HWND hwnd)
{
    /* A rich-edit box counts a line end as one character but hands it out as CR LF. */
    int size = 2 * GetWindowTextLengthA(hwnd) + 2;
    /* A reported length of 10 gives a 22-byte buffer: room for ten CR LF pairs and the terminator. */
    char *text = (char *)malloc((size_t)size);
    if (!text)
        return NULL;
    text[0] = '\0';
    GetWindowTextA(hwnd, text, size);
    return text;
}

/* The control's text in double quotes, escaped first when escape is set. */
static char *quoted_text(HWND hwnd, int escape)
{
    char *text = window_text(hwnd), *out;
    size_t len, size;
    if (!text)
        return NULL;
    len = strlen(text);
    /* Room for two quotes and the terminator, plus twice the text when escaping. Unescaped "ab"
       needs 5 bytes. */
    size = (escape ? 2 * len : len) + 3;
    out = (char *)malloc(size);
    if (out) {
        out[0] = '"';
        if (escape)
            plugin_escape(out + 1, size - 2, text);
        else
            memcpy(out + 1, text, len + 1);
        strcat(out, "\"");
    }
    free(text);
    return out;
}

/* Returns the selected items joined by '|', or "" when nothing is selected. A first pass sizes the
   buffer from the selected lengths plus one byte each, and the second pass stops at an item that
   no longer fits that size. */
static char *selected_items(HWND list)
{
    int count = (int)SendMessageA(list, LB_GETCOUNT, 0, 0);
    size_t size = 1, used = 0;
    char *out;
    for (int i = 0; i < count; ++i)
        if (SendMessageA(list, LB_GETSEL, (WPARAM)i, 0) > 0)
            size += (size_t)SendMessageA(list, LB_GETTEXTLEN, (WPARAM)i, 0) + 1;
    out = (char *)malloc(size);
    if (!out)
        return NULL;
    out[0] = '\0';
    for (int i = 0; i < count; ++i) {
        int len;
        if (SendMessageA(list, LB_GETSEL, (WPARAM)i, 0) <= 0)
            continue;
        len = (int)SendMessageA(list, LB_GETTEXTLEN, (WPARAM)i, 0);
        if (len < 0 || used + (size_t)len + 2 > size)
            break;
        if (used)
            out[used++] = '|';
        SendMessageA(list, LB_GETTEXT, (WPARAM)i, (LPARAM)(out + used));
        used += (size_t)len;
        out[used] = '\0';
    }
    return out;
}

/* Writes each created field's value as State under "Field N", where N counts only non-browse
   records so it matches the section the field was read from. Types with nothing to save keep their
   old State. Settings State then receives the notifying field's number. */
void ostrel_save(void)
{
    int number = 0, notify = g_page.notify;
    char section[32], value[16];
    for (int k = 0; k < g_page.count; ++k) {
        Field *f = &g_page.fields[k];
        char *state = NULL;
        if (f->type == FIELD_BROWSE) {
            /* Browse buttons before the notifying field shift its array position, and removing
               them restores the field number. With a file request at index 0, its button at 1 and
               a notifying checkbox at 2, position 3 becomes 2, the checkbox's section. */
            if (k < g_page.notify)
                --notify;
            continue;
        }
        ++number;
        if (!f->hwnd)
            continue;
        switch (f->type) {
        case FIELD_CHECKBOX:
        case FIELD_RADIOBUTTON:
            state = ostrel_strdup(SendMessageA(f->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0");
            break;
        case FIELD_TEXT:
        case FIELD_FILEREQUEST:
        case FIELD_DIRREQUEST:
        case FIELD_COMBOBOX:
        case FIELD_RICHEDIT:
            /* Only multiline text and rich-edit values are escaped, matching the unescaping that
               initial_text applies to multiline State. */
            state = quoted_text(f->hwnd, (f->type == FIELD_TEXT || f->type == FIELD_RICHEDIT) &&
                                             (f->flags & FLAG_MULTILINE));
            break;
        case FIELD_LISTBOX:
            state = selected_items(f->hwnd);
            break;
        }
        if (state) {
            snprintf(section, sizeof section, "Field %d", number);
            WritePrivateProfileStringA(section, "State", state, g_page.ini_path);
            free(state);
        }
    }
    snprintf(value, sizeof value, "%d", notify);
    WritePrivateProfileStringA("Settings", "State", value, g_page.ini_path);
}
