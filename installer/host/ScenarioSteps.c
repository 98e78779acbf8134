/*
 * Carries out scenario steps against the installer window, the string stack, plug-in exports,
 * files, the registry and the screen. steps_run finds the verb in k_steps, copies the arguments
 * into a writable buffer and calls the step with a context: NULL when run_scenario calls it on the
 * user-interface thread, the modal dialog when modal_thread calls it from the helper. Every step
 * returns 1 to pass or fills err and returns 0 through FAIL. Scenario text is UTF-8 and is
 * converted to the ANSI code page before it is compared with window or stack text, which is turned
 * back into UTF-8 for the log.
 */
#include "ScenarioSteps.h"

#include "Host.h"
#include "HostHeap.h"
#include "HostResource.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Matches the plug-in export signature: installer window, string size, variables buffer and the
   address of the stack top, called cdecl. */
typedef void(__cdecl *PluginExport)(HWND, int, char *, HostStackEntry **);

/* Needs err and err_size in scope and returns 0 from the enclosing step, so a failed check ends
   the step at once. */
#define FAIL(...)                              \
    do {                                       \
        snprintf(err, err_size, __VA_ARGS__);  \
        return 0;                              \
    } while (0)

/* Goes through UTF-16 in a HOST_TEXT-character buffer; if either conversion fails, for example for
   a text of more than 4095 characters or an output that does not fit, the input bytes are copied
   unchanged, cut to size. */
void steps_to_ansi(const char *utf8, char *out, int size)
{
    WCHAR wide[HOST_TEXT];
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, HOST_TEXT);
    if (n <= 0 || !WideCharToMultiByte(CP_ACP, 0, wide, -1, out, size, NULL, NULL))
        lstrcpynA(out, utf8, size);
}

/* The reverse of steps_to_ansi, with the same fallback of copying the bytes as they are. */
void steps_to_utf8(const char *ansi, char *out, int size)
{
    WCHAR wide[HOST_TEXT];
    int n = MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide, HOST_TEXT);
    if (n <= 0 || !WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, size, NULL, NULL))
        lstrcpynA(out, ansi, size);
}

/* ---- finding windows -------------------------------------------------------------------- */

typedef struct FindById {
    int id;
    HWND found;
} FindById;

/* Called for every descendant; returning FALSE stops the enumeration at the first window with the
   id. */
static BOOL CALLBACK find_child(HWND hwnd, LPARAM lp)
{
    FindById *f = (FindById *)lp;
    if (GetDlgCtrlID(hwnd) == f->id) {
        f->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

/* Steps aimed at a modal dialog run on a helper thread while the dialog's own loop pumps; the others
   keep the installer window's messages flowing while they wait. */
static void host_wait(HWND context, DWORD ms)
{
    if (context)
        Sleep(ms);
    else
        host_pump(ms);
}

/* "main", "page" (the inner page), "last" (the last handle popped), "dialog" (the modal
   dialog), or a control id searched among the descendants. */
static HWND find_window(HWND context, const char *name)
{
    FindById f;
    if (!strcmp(name, "main"))
        return g_host.main;
    if (!strcmp(name, "page"))
        return g_host.inner;
    if (!strcmp(name, "last"))
        return g_host.last_handle;
    if (!strcmp(name, "dialog"))
        return context;
    /* Any other name is read with atoi, so a name that is not a number looks for id 0; "dialog"
       gives NULL when there is no modal context. */
    f.id = atoi(name);
    /* A dialog's own control before a namesake deeper down (file dialogs nest windows). */
    if (context && (f.found = GetDlgItem(context, f.id)) != NULL)
        return f.found;
    f.found = NULL;
    /* Without a direct control of the dialog, the search covers all descendants of the dialog, or
       of the installer window when there is no context, in enumeration order. */
    EnumChildWindows(context ? context : g_host.main, find_child, (LPARAM)&f);
    return f.found;
}

/* Expands ${WORK}, ${SCENARIOS} (the scenario's folder), ${MAIN}, ${PAGE}, ${LAST} and
   ${HWND:id}. */
static void expand(HWND context, const char *in, char *out, int size)
{
    int o = 0;
    /* The output is always terminated and cut at size - 1 bytes; text outside ${...} is copied
       byte by byte. */
    while (*in && o < size - 1) {
        const char *close;
        /* "${" with no later "}" is copied literally, and names longer than 63 characters are cut
           before matching. */
        if (in[0] == '$' && in[1] == '{' && (close = strchr(in, '}')) != NULL) {
            char name[64], value[MAX_PATH];
            size_t len = (size_t)(close - in - 2);
            if (len >= sizeof name)
                len = sizeof name - 1;
            memcpy(name, in + 2, len);
            name[len] = '\0';
            /* Unknown names add nothing because value starts empty; handles are written as signed
               decimal numbers, the form pophandle reads back. */
            value[0] = '\0';
            if (!strcmp(name, "WORK"))
                lstrcpynA(value, g_host.work_dir, sizeof value);
            else if (!strcmp(name, "SCENARIOS"))
                lstrcpynA(value, g_host.scenario_dir, sizeof value);
            else if (!strcmp(name, "MAIN"))
                snprintf(value, sizeof value, "%d", (int)(INT_PTR)g_host.main);
            else if (!strcmp(name, "PAGE"))
                snprintf(value, sizeof value, "%d", (int)(INT_PTR)g_host.inner);
            else if (!strcmp(name, "LAST"))
                snprintf(value, sizeof value, "%d", (int)(INT_PTR)g_host.last_handle);
            else if (!strncmp(name, "HWND:", 5))
                snprintf(value, sizeof value, "%d", (int)(INT_PTR)find_window(context, name + 5));
            else if (!strncmp(name, "ENV:", 4))
                GetEnvironmentVariableA(name + 4, value, sizeof value);
            else if (!strncmp(name, "REPEAT:", 7) && name[7] && name[8] == ':') {
                /* ${REPEAT:c:n}: n copies of the character c, for long texts. */
                int n = atoi(name + 9);
                /* For ${REPEAT:a:3} name is "REPEAT:a:3", name[7] is 'a', name[8] is ':' and atoi
                   gives 3, so "aaa" is written; value stays empty and adds nothing. */
                for (int k = 0; k < n && o < size - 1; ++k)
                    out[o++] = name[7];
            }
            for (const char *v = value; *v && o < size - 1; ++v)
                out[o++] = *v;
            in = close + 1;
        } else {
            out[o++] = *in++;
        }
    }
    out[o] = '\0';
}

/* Splits "a|b|c|rest" into at most n fields; the last keeps any further "|". */
static int split_bar(char *text, char **fields, int n)
{
    /* Bars become NULs in place: "a|b|c|d|e" with n 4 gives "a", "b", "c" and "d|e", while "a|b"
       gives only 2 fields, which callers reject by comparing the count with n. */
    int count = 0;
    while (count < n - 1) {
        char *bar = strchr(text, '|');
        fields[count++] = text;
        if (!bar)
            return count;
        *bar = '\0';
        text = bar + 1;
    }
    fields[count++] = text;
    return count;
}

static HMODULE load_plugin(const char *name, char *err, int err_size)
{
    char path[MAX_PATH];
    /* A plug-in loaded once is reused by name until unload clears its handle. */
    for (int i = 0; i < g_host.module_count; ++i)
        if (!strcmp(g_host.modules[i].name, name) && g_host.modules[i].handle)
            return g_host.modules[i].handle;
    /* Unloaded entries keep their slot, so a load after an unload takes a new one and every load
       counts against HOST_MAX_MODULES. */
    if (g_host.module_count == HOST_MAX_MODULES) {
        snprintf(err, err_size, "too many plug-ins");
        return NULL;
    }
    snprintf(path, sizeof path, "%s\\%s", g_host.plugin_dir, name);
    HMODULE module = LoadLibraryA(path);
    if (!module) {
        snprintf(err, err_size, "cannot load %s (error %lu)", path, GetLastError());
        return NULL;
    }
    /* Redirected right after loading so the counting wrappers see every later call the plug-in
       makes; the number of redirected slots is not checked. */
    host_heap_watch(module);
    lstrcpynA(g_host.modules[g_host.module_count].name, name, MAX_PATH);
    g_host.modules[g_host.module_count++].handle = module;
    return module;
}

/* ---- pixels ----------------------------------------------------------------------------- */

typedef struct Pixels {
    int width, height;
    DWORD *bits; /* 0x00RRGGBB, top-down */
    /* The DIB section owns bits; deleting the bitmap frees both. */
    HBITMAP bitmap;
} Pixels;

/* Copies the client area as shown on screen into a 32-bit top-down DIB section, so bits[y * width
   + x] is the pixel at x, y; an empty client area gives 0, and the caller deletes p->bitmap. */
static int grab(HWND hwnd, Pixels *p)
{
    RECT rc;
    BITMAPINFO bi;
    HDC wdc, mdc;
    HGDIOBJ old;
    void *bits = NULL;
    GetClientRect(hwnd, &rc);
    p->width = rc.right;
    p->height = rc.bottom;
    if (p->width <= 0 || p->height <= 0)
        return 0;
    memset(&bi, 0, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = p->width;
    /* A negative height makes the rows top-down. */
    bi.bmiHeader.biHeight = -p->height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    wdc = GetDC(hwnd);
    mdc = CreateCompatibleDC(wdc);
    p->bitmap = CreateDIBSection(wdc, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    old = SelectObject(mdc, p->bitmap);
    BitBlt(mdc, 0, 0, p->width, p->height, wdc, 0, 0, SRCCOPY);
    /* Makes sure the blit has finished before the bits are read. */
    GdiFlush();
    SelectObject(mdc, old);
    DeleteDC(mdc);
    ReleaseDC(hwnd, wdc);
    p->bits = (DWORD *)bits;
    return p->bits != NULL;
}

/* Pixels are 0x00RRGGBB while want is a COLORREF 0x00BBGGRR, so channels are taken apart
   separately: pixel 0x00FF0000 matches want 0x0000FF. Each channel may differ by up to 24, so
   0x00E80010 matches too. */
static int near_colour(DWORD rgb, COLORREF want)
{
    int r = (int)((rgb >> 16) & 0xFF) - GetRValue(want);
    int g = (int)((rgb >> 8) & 0xFF) - GetGValue(want);
    int b = (int)(rgb & 0xFF) - GetBValue(want);
    return abs(r) <= 24 && abs(g) <= 24 && abs(b) <= 24;
}

/* ---- the steps ---------------------------------------------------------------------------- */

typedef int (*StepFn)(HWND context, char *args, char *err, int err_size);

static int step_push(HWND context, char *args, char *err, int err_size)
{
    static char text[HOST_TEXT], ansi[HOST_TEXT];
    /* Expanded, converted to ANSI and pushed; host_stack_push cuts it to the current string size. */
    expand(context, args, text, sizeof text);
    steps_to_ansi(text, ansi, sizeof ansi);
    if (!host_stack_push(&g_host.stack, ansi))
        FAIL("push failed");
    return 1;
}

static int step_pushrepeat(HWND context, char *args, char *err, int err_size)
{
    char c = 'x';
    int count = 0;
    char *text;
    (void)context;
    /* The leading space lets blanks precede the character; counts below 0 or above 1 << 20 are
       refused. The push result is not checked. */
    if (sscanf(args, " %c %d", &c, &count) != 2 || count < 0 || count > 1 << 20)
        FAIL("pushrepeat CHAR COUNT");
    text = (char *)malloc((size_t)count + 1);
    if (!text)
        FAIL("out of memory");
    memset(text, c, (size_t)count);
    text[count] = '\0';
    host_stack_push(&g_host.stack, text);
    free(text);
    return 1;
}

static int step_stringsize(HWND context, char *args, char *err, int err_size)
{
    (void)context;
    /* Keeps every entry on the stack sized for the string size the next call receives. */
    if (g_host.stack.top)
        FAIL("string size changes only on an empty stack");
    g_host.stack.string_size = atoi(args);
    return 1;
}

static int call_export(char *args, HWND window, char *err, int err_size)
{
    char dll[MAX_PATH], name[128];
    HMODULE module;
    PluginExport fn;
    /* The widths leave room for the NUL in dll and name. */
    if (sscanf(args, "%259s %127s", dll, name) != 2)
        FAIL("call DLL EXPORT");
    module = load_plugin(dll, err, err_size);
    if (!module)
        return 0;
    fn = (PluginExport)(void *)GetProcAddress(module, name);
    if (!fn)
        FAIL("%s has no export %s", dll, name);
    /* Counters are cleared just before the export runs, so a following heap step sees this call
       alone. */
    host_heap_reset();
    /* The plug-in gets the address of the host's stack top and changes the host's list directly. */
    fn(window, g_host.stack.string_size, g_host.stack.variables, &g_host.stack.top);
    return 1;
}

static int step_call(HWND context, char *args, char *err, int err_size)
{
    (void)context;
    return call_export(args, g_host.main, err, err_size);
}

static int step_callnull(HWND context, char *args, char *err, int err_size)
{
    (void)context;
    return call_export(args, NULL, err, err_size);
}

/* callhandle VALUE DLL EXPORT: the installer window argument is VALUE, e.g. a stale handle. */
static int step_callhandle(HWND context, char *args, char *err, int err_size)
{
    char *end;
    /* Base 0 accepts decimal, hex with 0x or octal with a leading 0; exactly one space must
       follow, as in "callhandle 0x1234 a.dll F". */
    long value = strtol(args, &end, 0);
    (void)context;
    if (end == args || *end != ' ')
        FAIL("callhandle VALUE DLL EXPORT");
    return call_export(end + 1, (HWND)(LONG_PTR)value, err, err_size);
}

/* heap ALLOCS FREES: what the last call allocated and freed through GlobalAlloc/GlobalFree;
   every allocation must be a zero-filled fixed block of the string size plus the entry header. */
static int step_heap(HWND context, char *args, char *err, int err_size)
{
    int allocs, frees;
    HostHeapCounts c = host_heap_counts();
    (void)context;
    if (sscanf(args, "%d %d", &allocs, &frees) != 2)
        FAIL("heap ALLOCS FREES");
    host_print("heap allocs %d frees %d bad frees %d last flags 0x%x size %lu", c.allocs, c.frees,
               c.bad_frees, c.last_flags, (unsigned long)c.last_size);
    /* Both counts must match exactly and no free may have hit an invalid block. */
    if (c.allocs != allocs || c.frees != frees || c.bad_frees)
        FAIL("the call allocated %d and freed %d (%d bad), expected %d and %d", c.allocs, c.frees,
             c.bad_frees, allocs, frees);
    /* Only the latest allocation's flags and size are checked: with string size 1024 it must be
       1032 bytes of zero-filled fixed memory (GPTR). */
    if (c.allocs && (c.last_flags != GPTR || c.last_size != (SIZE_T)g_host.stack.string_size + 8))
        FAIL("an entry was allocated with flags 0x%x and %lu bytes, expected 0x%x and %d", c.last_flags,
             (unsigned long)c.last_size, GPTR, g_host.stack.string_size + 8);
    return 1;
}

static int step_unload(HWND context, char *args, char *err, int err_size)
{
    (void)context;
    /* The entry keeps its name with a NULL handle, so a later call loads the DLL again into a new
       slot. */
    for (int i = 0; i < g_host.module_count; ++i)
        if (!strcmp(g_host.modules[i].name, args) && g_host.modules[i].handle) {
            FreeLibrary(g_host.modules[i].handle);
            g_host.modules[i].handle = NULL;
            return 1;
        }
    FAIL("%s is not loaded", args);
}

static int step_pop(HWND context, char *args, char *err, int err_size)
{
    static char want[HOST_TEXT], ansi[HOST_TEXT], got[HOST_TEXT], shown[HOST_TEXT];
    expand(context, args, want, sizeof want);
    steps_to_ansi(want, ansi, sizeof ansi);
    /* The expected text is expanded and converted before the pop, and the popped text is compared
       byte for byte in ANSI. */
    if (!host_stack_pop(&g_host.stack, got, sizeof got))
        FAIL("pop: the stack is empty, expected \"%s\"", want);
    steps_to_utf8(got, shown, sizeof shown);
    host_print("pop \"%s\"", shown);
    if (strcmp(got, ansi))
        FAIL("pop gave \"%s\", expected \"%s\"", shown, want);
    return 1;
}

static int step_poplen(HWND context, char *args, char *err, int err_size)
{
    /* An entry longer than 65535 characters is cut to that length by the pop. */
    static char got[1 << 16];
    (void)context;
    if (!host_stack_pop(&g_host.stack, got, sizeof got))
        FAIL("poplen: the stack is empty");
    host_print("pop %d characters", (int)strlen(got));
    if ((int)strlen(got) != atoi(args))
        FAIL("popped %d characters, expected %d", (int)strlen(got), atoi(args));
    return 1;
}

static int step_pophandle(HWND context, char *args, char *err, int err_size)
{
    char got[64];
    char *end;
    long value;
    (void)context;
    (void)args;
    if (!host_stack_pop(&g_host.stack, got, sizeof got))
        FAIL("pophandle: the stack is empty");
    value = strtol(got, &end, 10);
    host_print("pop \"%s\"", got);
    /* The whole text must be a decimal number naming a live window; it then answers to "last" and
       ${LAST}. */
    if (*end || end == got || !IsWindow((HWND)(LONG_PTR)value))
        FAIL("pophandle: \"%s\" is not a window handle", got);
    g_host.last_handle = (HWND)(LONG_PTR)value;
    return 1;
}

static int step_empty(HWND context, char *args, char *err, int err_size)
{
    (void)context;
    (void)args;
    if (g_host.stack.top)
        FAIL("stack holds %d entries, expected none", host_stack_depth(&g_host.stack));
    return 1;
}

static int step_depth(HWND context, char *args, char *err, int err_size)
{
    (void)context;
    if (host_stack_depth(&g_host.stack) != atoi(args))
        FAIL("stack holds %d entries, expected %d", host_stack_depth(&g_host.stack), atoi(args));
    return 1;
}

static int step_innerpage(HWND context, char *args, char *err, int err_size)
{
    RECT rc;
    HWND placeholder = GetDlgItem(g_host.main, IDC_PLACEHOLDER);
    (void)context;
    (void)args;
    /* One inner page at a time; "destroy page" forgets it so another can be made. */
    if (g_host.inner)
        FAIL("inner page exists");
    g_host.inner = CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_INNER_PAGE),
                                      g_host.main, host_inner_proc, 0);
    if (!g_host.inner)
        FAIL("cannot create the inner page");
    GetWindowRect(placeholder, &rc);
    /* The placeholder's screen rectangle is mapped into the installer window's client coordinates,
       where the page is placed over it. */
    MapWindowPoints(NULL, g_host.main, (POINT *)&rc, 2);
    SetWindowPos(g_host.inner, HWND_TOP, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_SHOWWINDOW);
    return 1;
}

/* label ID X Y W H font|nofont TEXT: a static control on the inner page, pixels. */
static int step_label(HWND context, char *args, char *err, int err_size)
{
    int id, x, y, w, h, consumed = 0;
    char font[16];
    static char text[HOST_TEXT], ansi[HOST_TEXT];
    HWND label;
    (void)context;
    if (!g_host.inner)
        FAIL("label needs the inner page");
    /* %n records where the text starts, after the blanks that follow the font word; it is not
       counted in the 6 fields. */
    if (sscanf(args, "%d %d %d %d %d %15s %n", &id, &x, &y, &w, &h, font, &consumed) != 6)
        FAIL("label ID X Y W H font|nofont TEXT");
    expand(context, args + consumed, text, sizeof text);
    steps_to_ansi(text, ansi, sizeof ansi);
    /* A literal backslash-r backslash-n becomes CR LF; memmove shifts the rest, terminator
       included, two bytes left, so "a\r\nb" becomes a, CR, LF, b. */
    for (char *p = ansi; (p = strstr(p, "\\r\\n")) != NULL;) {
        p[0] = '\r';
        p[1] = '\n';
        memmove(p + 2, p + 4, strlen(p + 4) + 1);
    }
    label = CreateWindowExA(0, "STATIC", ansi, WS_CHILD | WS_VISIBLE, x, y, w, h, g_host.inner,
                            (HMENU)(INT_PTR)id, GetModuleHandleA(NULL), NULL);
    if (!label)
        FAIL("cannot create label");
    /* With "font" the label uses the installer window's font; otherwise the static control keeps
       its default one. */
    if (!strcmp(font, "font"))
        SendMessageA(label, WM_SETFONT, (WPARAM)g_host.label_font, TRUE);
    return 1;
}

static int step_click(HWND context, char *args, char *err, int err_size)
{
    HWND hwnd = find_window(context, args);
    char cls[32];
    if (!hwnd)
        FAIL("no control %s", args);
    GetClassNameA(hwnd, cls, sizeof cls);
    if (context) {
        /* The dialog runs its own modal loop on the user-interface thread. */
        PostMessageA(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
                     (LPARAM)hwnd);
    } else if (!lstrcmpiA(cls, "Button")) {
        /* On the user-interface thread a button gets BM_CLICK, and any other control gets a left
           press and release at client point 1,1. */
        SendMessageA(hwnd, BM_CLICK, 0, 0);
    } else {
        SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
        SendMessageA(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(1, 1));
    }
    return 1;
}

static int click_host_button(int id)
{
    /* Clicks one of the installer window's own buttons, which host_main_proc turns into a leave
       event. */
    SendMessageA(GetDlgItem(g_host.main, id), BM_CLICK, 0, 0);
    return 1;
}

static int step_next(HWND c, char *a, char *e, int s)
{
    (void)c, (void)a, (void)e, (void)s;
    return click_host_button(IDOK);
}

static int step_back(HWND c, char *a, char *e, int s)
{
    (void)c, (void)a, (void)e, (void)s;
    return click_host_button(IDC_BACK);
}

static int step_cancel(HWND c, char *a, char *e, int s)
{
    (void)c, (void)a, (void)e, (void)s;
    return click_host_button(IDCANCEL);
}

static int step_leave(HWND context, char *args, char *err, int err_size)
{
    (void)context, (void)err, (void)err_size;
    /* 0x408 is the message Host.c names INSTALLER_PAGE_LEAVE; the offset goes in directly, even
       while next is disabled. */
    SendMessageA(g_host.main, 0x408, (WPARAM)(INT_PTR)atoi(args), 0);
    return 1;
}

/* send MSG WPARAM: WPARAM is a number or a window name. */
static int step_send(HWND context, char *args, char *err, int err_size)
{
    char msg[32], wp[64];
    WPARAM wparam;
    if (sscanf(args, "%31s %63s", msg, wp) != 2)
        FAIL("send MSG WPARAM");
    /* "=N" passes the number N; any other word is looked up with find_window and its handle
       passed, as in "send 0x408 =-1" or "send 0x408 12". */
    if (wp[0] == '=')
        wparam = (WPARAM)(INT_PTR)atoi(wp + 1);
    else
        wparam = (WPARAM)find_window(context, wp);
    SendMessageA(g_host.main, (UINT)strtoul(msg, NULL, 0), wparam, 0);
    return 1;
}

static int step_text(HWND context, char *args, char *err, int err_size)
{
    char name[32];
    int consumed = 0;
    static char want[HOST_TEXT], ansi[HOST_TEXT], got[HOST_TEXT], shown[HOST_TEXT];
    HWND hwnd;
    /* consumed stops right after the id; one character, the separating space, is skipped to reach
       the text, and a line with only an id expects empty text. */
    if (sscanf(args, "%31s%n", name, &consumed) != 1)
        FAIL("text ID TEXT");
    hwnd = find_window(context, name);
    if (!hwnd)
        FAIL("no control %s", name);
    expand(context, args[consumed] ? args + consumed + 1 : "", want, sizeof want);
    steps_to_ansi(want, ansi, sizeof ansi);
    /* The same literal CR LF rule as in label. */
    for (char *p = ansi; (p = strstr(p, "\\r\\n")) != NULL;) {
        p[0] = '\r';
        p[1] = '\n';
        memmove(p + 2, p + 4, strlen(p + 4) + 1);
    }
    got[0] = '\0';
    /* At most 4095 characters are read back. */
    SendMessageA(hwnd, WM_GETTEXT, sizeof got, (LPARAM)got);
    steps_to_utf8(got, shown, sizeof shown);
    host_print("text %s \"%s\"", name, shown);
    if (strcmp(got, ansi))
        FAIL("control %s shows \"%s\", expected \"%s\"", name, shown, want);
    return 1;
}

static int step_textlen(HWND context, char *args, char *err, int err_size)
{
    char name[32];
    int want = 0, got;
    HWND hwnd;
    if (sscanf(args, "%31s %d", name, &want) != 2 || !(hwnd = find_window(context, name)))
        FAIL("textlen ID N with an existing control");
    /* Compared with the length the control reports, not with its text. */
    got = (int)SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0);
    if (got != want)
        FAIL("control %s holds %d characters, expected %d", name, got, want);
    return 1;
}

static int step_settext(HWND context, char *args, char *err, int err_size)
{
    char name[32];
    int consumed = 0;
    static char text[HOST_TEXT], ansi[HOST_TEXT];
    HWND hwnd;
    if (sscanf(args, "%31s%n", name, &consumed) != 1 || !(hwnd = find_window(context, name)))
        FAIL("settext ID TEXT with an existing control");
    expand(context, args[consumed] ? args + consumed + 1 : "", text, sizeof text);
    steps_to_ansi(text, ansi, sizeof ansi);
    /* "\t", "\n", "\r" and "\\" let a scenario type control characters. */
    {
        char *o = ansi;
        /* Done in place, since the output never outgrows the input. After a backslash, t, n and r
           become control characters and any other character stands for itself, so "\\" gives one
           backslash and "\q" gives "q"; a lone final backslash stays. */
        for (const char *i = ansi; *i; ++i) {
            if (i[0] == '\\' && i[1]) {
                char c = i[1];
                *o++ = c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
                ++i;
            } else {
                *o++ = *i;
            }
        }
        *o = '\0';
    }
    SendMessageA(hwnd, WM_SETTEXT, 0, (LPARAM)ansi);
    return 1;
}

typedef LRESULT (*StateQuery)(HWND hwnd);

static int check_state(HWND context, char *args, const char *what, int (*query)(HWND), char *err,
                       int err_size)
{
    char name[32];
    int want = 0, got;
    HWND hwnd;
    if (sscanf(args, "%31s %d", name, &want) != 2)
        FAIL("%s ID 0|1", what);
    hwnd = find_window(context, name);
    /* A missing window reads as 0, and only "exists" accepts that, so "exists 5 0" passes once
       control 5 is gone. */
    got = hwnd ? query(hwnd) : 0;
    if (strcmp(what, "exists") && !hwnd)
        FAIL("no control %s", name);
    if (got != want)
        FAIL("%s %s is %d, expected %d", what, name, got, want);
    return 1;
}

/* An indeterminate check box counts as unchecked. */
static int q_checked(HWND h) { return SendMessageA(h, BM_GETCHECK, 0, 0) == BST_CHECKED; }
static int q_exists(HWND h) { return IsWindow(h) != 0; }
static int q_visible(HWND h) { return IsWindowVisible(h) != 0; }
static int q_enabled(HWND h) { return IsWindowEnabled(h) != 0; }

static int step_checked(HWND c, char *a, char *e, int s) { return check_state(c, a, "checked", q_checked, e, s); }
static int step_exists(HWND c, char *a, char *e, int s) { return check_state(c, a, "exists", q_exists, e, s); }
static int step_visible(HWND c, char *a, char *e, int s) { return check_state(c, a, "visible", q_visible, e, s); }
static int step_enabled(HWND c, char *a, char *e, int s) { return check_state(c, a, "enabled", q_enabled, e, s); }

/* setenabled ID 0|1: the installer enables or disables one of its controls. */
static int step_setenabled(HWND context, char *args, char *err, int err_size)
{
    char name[32];
    int on = 0;
    HWND hwnd;
    if (sscanf(args, "%31s %d", name, &on) != 2 || !(hwnd = find_window(context, name)))
        FAIL("setenabled ID 0|1 with an existing control");
    /* Enables or disables the control as the installer would, so a scenario can then check how the
       control and its neighbours react. */
    EnableWindow(hwnd, on != 0);
    return 1;
}

static int step_focus(HWND context, char *args, char *err, int err_size)
{
    /* GetFocus reports the focus of the thread running the step; a window that cannot be found
       fails too, and -1 in the message means no focus. */
    HWND want = find_window(context, args), got = GetFocus();
    if (!want || got != want)
        FAIL("focus is on control %d, expected %s", got ? GetDlgCtrlID(got) : -1, args);
    return 1;
}

static int check_style(HWND context, char *args, int index, char *err, int err_size)
{
    char name[32], mask_text[32];
    int want = 0;
    HWND hwnd;
    LONG_PTR style;
    unsigned long mask;
    /* The mask is read as text and parsed with base 0, so hex works. */
    if (sscanf(args, "%31s %31s %d", name, mask_text, &want) != 3)
        FAIL("style ID MASK 0|1");
    if (!(hwnd = find_window(context, name)))
        FAIL("no control %s", name);
    mask = strtoul(mask_text, NULL, 0);
    style = GetWindowLongPtrA(hwnd, index);
    host_print("style %s 0x%08lx", name, (unsigned long)style);
    /* For 1 every mask bit must be set, for 0 at least one must be clear: mask 0x3 against style
       0x1 counts as 0. */
    if (((style & (LONG_PTR)mask) == (LONG_PTR)mask) != (want != 0))
        FAIL("control %s style 0x%08lx: bits 0x%lx %s", name, (unsigned long)style, mask,
             want ? "missing" : "set");
    return 1;
}

static int step_style(HWND c, char *a, char *e, int s) { return check_style(c, a, GWL_STYLE, e, s); }
static int step_exstyle(HWND c, char *a, char *e, int s) { return check_style(c, a, GWL_EXSTYLE, e, s); }

static int step_class(HWND context, char *args, char *err, int err_size)
{
    char name[32], want[64], got[64];
    HWND hwnd;
    if (sscanf(args, "%31s %63s", name, want) != 2 || !(hwnd = find_window(context, name)))
        FAIL("class ID NAME with an existing control");
    GetClassNameA(hwnd, got, sizeof got);
    /* Class names are compared without regard to case. */
    if (lstrcmpiA(got, want))
        FAIL("control %s is a %s, expected %s", name, got, want);
    return 1;
}

static int list_is_combo(HWND hwnd)
{
    char cls[32];
    GetClassNameA(hwnd, cls, sizeof cls);
    return !lstrcmpiA(cls, "ComboBox");
}

/* items ID A|B|C: every item; listsel ID A|B: the selected ones. */
static int list_text(HWND hwnd, int selected_only, char *out, int size)
{
    int combo = list_is_combo(hwnd);
    /* Combo boxes and list boxes answer different messages for the same question. */
    int count = (int)SendMessageA(hwnd, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
    int cursel = combo ? (int)SendMessageA(hwnd, CB_GETCURSEL, 0, 0) : -1;
    int o = 0;
    char item[1024];
    out[0] = '\0';
    for (int i = 0; i < count; ++i) {
        /* A combo box has one selection, its current item; LB_GETSEL is positive only for selected
           items and gives -1 on error. */
        int sel = combo ? i == cursel : SendMessageA(hwnd, LB_GETSEL, i, 0) > 0;
        int len;
        if (selected_only && !sel)
            continue;
        /* Items of 1024 characters or more are left out rather than read into the fixed buffer. */
        if ((combo ? SendMessageA(hwnd, CB_GETLBTEXTLEN, i, 0) : SendMessageA(hwnd, LB_GETTEXTLEN, i, 0)) >= (LRESULT)sizeof item)
            continue;
        SendMessageA(hwnd, combo ? CB_GETLBTEXT : LB_GETTEXT, i, (LPARAM)item);
        len = (int)strlen(item);
        /* The 2 leaves room for the bar and the NUL; an item that would not fit ends the list, so
           a long list is cut at an item boundary. Items "A" and "B" give "A|B". */
        if (o + len + 2 >= size)
            break;
        if (o)
            out[o++] = '|';
        memcpy(out + o, item, (size_t)len + 1);
        o += len;
    }
    return 1;
}

static int check_list(HWND context, char *args, int selected_only, char *err, int err_size)
{
    char name[32];
    int consumed = 0;
    static char want[HOST_TEXT], ansi[HOST_TEXT], got[HOST_TEXT], shown[HOST_TEXT];
    HWND hwnd;
    if (sscanf(args, "%31s%n", name, &consumed) != 1 || !(hwnd = find_window(context, name)))
        FAIL("list ID ITEMS with an existing control");
    /* The expected list is converted but not expanded, so ${...} stays literal. */
    steps_to_ansi(args[consumed] ? args + consumed + 1 : "", want, sizeof want);
    lstrcpynA(ansi, want, sizeof ansi);
    list_text(hwnd, selected_only, got, sizeof got);
    steps_to_utf8(got, shown, sizeof shown);
    host_print("%s %s \"%s\"", selected_only ? "listsel" : "items", name, shown);
    if (strcmp(got, ansi))
        FAIL("list %s holds \"%s\", expected \"%s\"", name, shown, args + consumed);
    return 1;
}

static int step_items(HWND c, char *a, char *e, int s) { return check_list(c, a, 0, e, s); }
static int step_listsel(HWND c, char *a, char *e, int s) { return check_list(c, a, 1, e, s); }

/* select ID INDEX: the user picks one list item. */
static int step_select(HWND context, char *args, char *err, int err_size)
{
    char name[32];
    int index = 0;
    HWND hwnd;
    if (sscanf(args, "%31s %d", name, &index) != 2 || !(hwnd = find_window(context, name)))
        FAIL("select ID INDEX with an existing control");
    /* These messages change the selection without the notifications a user's click sends to the
       parent; in a multi-select list box LB_SETSEL adds the item to the selection. */
    if (list_is_combo(hwnd))
        SendMessageA(hwnd, CB_SETCURSEL, (WPARAM)index, 0);
    else if (GetWindowLongA(hwnd, GWL_STYLE) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))
        SendMessageA(hwnd, LB_SETSEL, TRUE, index);
    else
        SendMessageA(hwnd, LB_SETCURSEL, (WPARAM)index, 0);
    return 1;
}

/* The installer window's dialog units, measured the way dialog templates do. */
static void host_units(int *u, int *v)
{
    HDC dc = GetDC(g_host.main);
    HFONT font = (HFONT)SendMessageA(g_host.main, WM_GETFONT, 0, 0);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size;
    TEXTMETRICA tm;
    /* Average character width the way dialog templates measure it: the 52 letters' width over 26,
       halved with rounding, so 312 pixels give (12 + 1) / 2 = 6; the vertical unit is the font's
       height. */
    GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &size);
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(g_host.main, dc);
    *u = (size.cx / 26 + 1) / 2;
    *v = tm.tmHeight;
}

/* Checks a control's rectangle in its parent against four dialog-unit numbers of the installer
   window's font: edges (rectdlu ID L T R B) or a template's place and size (dlgrect ID X Y W H,
   converted separately as a dialog template does). */
static int check_dialog_rect(HWND context, char *args, char *err, int err_size, int sized)
{
    char name[32];
    int n[4], u, v;
    RECT rc, want;
    HWND hwnd;
    if (sscanf(args, "%31s %d %d %d %d", name, &n[0], &n[1], &n[2], &n[3]) != 5 || !(hwnd = find_window(context, name)))
        FAIL(sized ? "dlgrect ID X Y W H with an existing control" : "rectdlu ID L T R B with an existing control");
    host_units(&u, &v);
    /* MulDiv rounds: with u 6, 10 horizontal units are 15 pixels, and with v 13, 8 vertical units
       are 13 pixels. */
    want.left = MulDiv(n[0], u, 4);
    want.top = MulDiv(n[1], v, 8);
    /* dlgrect adds the converted width to the converted left edge: with u 6, X 1 and W 1 give left
       2 and right 4, where rectdlu's edge 2 would give 3. */
    want.right = (sized ? want.left : 0) + MulDiv(n[2], u, 4);
    want.bottom = (sized ? want.top : 0) + MulDiv(n[3], v, 8);
    GetWindowRect(hwnd, &rc);
    /* The window rectangle in its parent's client coordinates, the frame a dialog template places. */
    MapWindowPoints(NULL, GetParent(hwnd), (POINT *)&rc, 2);
    host_print("rect %s %ld %ld %ld %ld (units %d %d)", name, rc.left, rc.top, rc.right, rc.bottom, u, v);
    if (!EqualRect(&rc, &want))
        FAIL("control %s at %ld,%ld-%ld,%ld, expected %ld,%ld-%ld,%ld", name, rc.left, rc.top,
             rc.right, rc.bottom, want.left, want.top, want.right, want.bottom);
    return 1;
}

static int step_rectdlu(HWND context, char *args, char *err, int err_size)
{
    return check_dialog_rect(context, args, err, err_size, 0);
}

static int step_dlgrect(HWND context, char *args, char *err, int err_size)
{
    return check_dialog_rect(context, args, err, err_size, 1);
}

/* rectof ID OTHER: both windows cover the same screen rectangle. */
static int step_rectof(HWND context, char *args, char *err, int err_size)
{
    char a[32], b[32];
    HWND ha, hb;
    RECT ra, rb;
    if (sscanf(args, "%31s %31s", a, b) != 2 || !(ha = find_window(context, a)) || !(hb = find_window(context, b)))
        FAIL("rectof ID OTHER with existing windows");
    /* Screen rectangles are compared, so the windows need not share a parent. */
    GetWindowRect(ha, &ra);
    GetWindowRect(hb, &rb);
    if (!EqualRect(&ra, &rb))
        FAIL("%s covers %ld,%ld-%ld,%ld, %s covers %ld,%ld-%ld,%ld", a, ra.left, ra.top, ra.right,
             ra.bottom, b, rb.left, rb.top, rb.right, rb.bottom);
    return 1;
}

static int ini_fields(HWND context, char *args, char **f, int n)
{
    static char text[HOST_TEXT];
    expand(context, args, text, sizeof text);
    /* Converted back into the caller's buffer, which must hold HOST_TEXT bytes; the fields then
       point into that buffer. */
    steps_to_ansi(text, args, HOST_TEXT);
    return split_bar(args, f, n);
}

/* ini FILE|SECTION|KEY|VALUE: the file holds that value. */
static int step_ini(HWND context, char *args, char *err, int err_size)
{
    static char copy[HOST_TEXT], got[HOST_TEXT], shown[HOST_TEXT], want[HOST_TEXT];
    char *f[4];
    lstrcpynA(copy, args, sizeof copy);
    if (ini_fields(context, copy, f, 4) != 4)
        FAIL("ini FILE|SECTION|KEY|VALUE");
    /* An absent key reads as "<missing>", so a scenario can expect that text to check a key is
       gone. */
    GetPrivateProfileStringA(f[1], f[2], "<missing>", got, sizeof got, f[0]);
    steps_to_utf8(got, shown, sizeof shown);
    steps_to_utf8(f[3], want, sizeof want);
    host_print("ini [%s] %s = \"%s\"", f[1], f[2], shown);
    /* Compared in ANSI; the UTF-8 forms are only for messages. */
    if (strcmp(got, f[3]))
        FAIL("[%s] %s is \"%s\", expected \"%s\"", f[1], f[2], shown, want);
    return 1;
}

static int step_iniset(HWND context, char *args, char *err, int err_size)
{
    static char copy[HOST_TEXT];
    char *f[4];
    lstrcpynA(copy, args, sizeof copy);
    if (ini_fields(context, copy, f, 4) != 4)
        FAIL("iniset FILE|SECTION|KEY|VALUE");
    /* An empty VALUE writes the key with an empty value rather than deleting it. */
    if (!WritePrivateProfileStringA(f[1], f[2], f[3], f[0]))
        FAIL("cannot write %s", f[0]);
    return 1;
}

/* watch FILE|SECTION|KEY: every leave event carries that value as read at that moment. */
static int step_watch(HWND context, char *args, char *err, int err_size)
{
    static char copy[HOST_TEXT];
    char *f[3];
    lstrcpynA(copy, args, sizeof copy);
    if (ini_fields(context, copy, f, 3) != 3)
        FAIL("watch FILE|SECTION|KEY");
    /* host_main_proc reads these on every later leave until another watch replaces them; longer
       values are cut to the fields. */
    lstrcpynA(g_host.watch_file, f[0], sizeof g_host.watch_file);
    lstrcpynA(g_host.watch_section, f[1], sizeof g_host.watch_section);
    lstrcpynA(g_host.watch_key, f[2], sizeof g_host.watch_key);
    return 1;
}

static int step_deletefile(HWND context, char *args, char *err, int err_size)
{
    static char path[HOST_TEXT];
    (void)err, (void)err_size;
    expand(context, args, path, sizeof path);
    /* The result is ignored, so deleting a file that is not there passes. */
    DeleteFileA(path);
    return 1;
}

static int step_filehas(HWND context, char *args, char *err, int err_size)
{
    static char path[HOST_TEXT];
    char name[MAX_PATH];
    int want = 0, consumed = 0;
    if (sscanf(args, "%d %n", &want, &consumed) != 1)
        FAIL("filehas 0|1 PATH");
    /* The path is cut to 259 characters before expansion; GetFileAttributesA also succeeds for a
       folder. */
    lstrcpynA(name, args + consumed, sizeof name);
    expand(context, name, path, sizeof path);
    if ((GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) != (want != 0))
        FAIL("file %s %s", path, want ? "is missing" : "exists");
    return 1;
}

/* filetext FILE|TEXT: the file's bytes contain TEXT, e.g. the quotes an INI read would strip. */
static int step_filetext(HWND context, char *args, char *err, int err_size)
{
    static char copy[HOST_TEXT], data[1 << 16];
    char *f[2];
    FILE *file;
    size_t n;
    lstrcpynA(copy, args, sizeof copy);
    if (ini_fields(context, copy, f, 2) != 2)
        FAIL("filetext FILE|TEXT");
    file = fopen(f[0], "rb");
    if (!file)
        FAIL("cannot read %s", f[0]);
    /* At most 65535 bytes are read, and strstr stops at the first NUL byte, so text after one is
       not searched. */
    n = fread(data, 1, sizeof data - 1, file);
    fclose(file);
    data[n] = '\0';
    if (!strstr(data, f[1]))
        FAIL("%s does not contain the text", f[0]);
    return 1;
}

static int step_wait(HWND context, char *args, char *err, int err_size)
{
    (void)err, (void)err_size;
    host_wait(context, (DWORD)atoi(args));
    return 1;
}

/* Writes the whole window (frame included) as Wine drew it into a 24-bit bottom-up BMP. */
static int save_window_bmp(HWND hwnd, const char *path)
{
    RECT rc;
    BITMAPINFO bi;
    BITMAPFILEHEADER fh;
    HDC wdc, mdc;
    HBITMAP bitmap;
    HGDIOBJ old;
    void *bits = NULL;
    int width, height, stride, ok = 0;
    FILE *f;
    GetWindowRect(hwnd, &rc);
    width = rc.right - rc.left;
    height = rc.bottom - rc.top;
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return 0;
    memset(&bi, 0, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    /* Rows are padded to a multiple of 4 bytes: width 10 gives 30 bytes, padded to 32. */
    stride = (width * 3 + 3) & ~3;
    bi.bmiHeader.biSizeImage = (DWORD)(stride * height);
    /* The window DC covers the frame as well as the client area. */
    wdc = GetWindowDC(hwnd);
    mdc = CreateCompatibleDC(wdc);
    bitmap = CreateDIBSection(wdc, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    if (bitmap && bits) {
        old = SelectObject(mdc, bitmap);
        BitBlt(mdc, 0, 0, width, height, wdc, 0, 0, SRCCOPY);
        GdiFlush();
        SelectObject(mdc, old);
        memset(&fh, 0, sizeof fh);
        /* The BMP signature "BM" as a little-endian word; the pixels follow the two headers
           directly. */
        fh.bfType = 0x4D42;
        fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
        fh.bfSize = fh.bfOffBits + bi.bmiHeader.biSizeImage;
        f = fopen(path, "wb");
        if (f) {
            ok = fwrite(&fh, sizeof fh, 1, f) == 1 && fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
                 fwrite(bits, bi.bmiHeader.biSizeImage, 1, f) == 1;
            /* ok stays 1 only if every write and the close succeed. */
            ok = fclose(f) == 0 && ok;
        }
    }
    if (bitmap)
        DeleteObject(bitmap);
    DeleteDC(mdc);
    ReleaseDC(hwnd, wdc);
    return ok;
}

/* shot NAME: a picture of the installer window (or the modal dialog). The host saves the
   window's own pixels as NAME.bmp, since under an unmanaged Wine display an owned popup that
   overlaps its owner reaches the X server black; the runner turns the file into NAME.png and
   answers with NAME.done. Without NAME.bmp the runner crops the X screen instead. */
static int step_shot(HWND context, char *args, char *err, int err_size)
{
    HWND target = context ? context : g_host.main;
    RECT rc;
    char done[2 * MAX_PATH + 16], bmp[2 * MAX_PATH + 16];
    DWORD start;
    /* The user-interface thread pumps so painting finishes; in a dialog the helper sleeps while
       the dialog's own loop paints. */
    if (!context)
        host_pump(150);
    else
        Sleep(300);
    GetWindowRect(target, &rc);
    /* File dialogs change the current folder: name the runner's files by their full path. */
    snprintf(done, sizeof done, "%s\\%s.done", g_host.work_dir, args);
    snprintf(bmp, sizeof bmp, "%s\\%s.bmp", g_host.work_dir, args);
    /* A stale .done from an earlier shot of the same name would end the wait at once. */
    DeleteFileA(done);
    if (!save_window_bmp(target, bmp))
        FAIL("cannot save the picture %s", bmp);
    /* The "@shot" line gives the runner the name and the window's screen rectangle. */
    host_print("@shot %s %ld %ld %ld %ld", args, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    /* Waits up to 20 s for the runner's .done file, checking every 50 ms. */
    for (start = GetTickCount(); GetFileAttributesA(done) == INVALID_FILE_ATTRIBUTES;) {
        if (GetTickCount() - start > 20000)
            FAIL("screenshot %s was not taken", args);
        host_wait(context, 50);
    }
    return 1;
}

static int step_mouse(HWND context, char *args, char *err, int err_size)
{
    RECT rc;
    if (!strcmp(args, "away")) {
        /* A fixed screen point that takes the pointer off the installer window. */
        SetCursorPos(1200, 1000);
    } else {
        HWND hwnd = find_window(context, args);
        if (!hwnd)
            FAIL("no control %s", args);
        GetWindowRect(hwnd, &rc);
        /* 4 pixels inside the left edge and halfway down, so the pointer lies over the control. */
        SetCursorPos(rc.left + 4, (rc.top + rc.bottom) / 2);
    }
    /* The wait gives the control time to react to the new pointer position. */
    host_wait(context, 300);
    return 1;
}

static int step_cursor(HWND context, char *args, char *err, int err_size)
{
    CURSORINFO ci;
    HCURSOR hand = LoadCursor(NULL, IDC_HAND);
    (void)context;
    ci.cbSize = sizeof ci;
    if (!GetCursorInfo(&ci))
        FAIL("no cursor information");
    /* "hand" expects the system hand cursor and any other argument a different one; LoadCursor
       returns the shared system handle, so handles can be compared. */
    if ((ci.hCursor == hand) != !strcmp(args, "hand"))
        FAIL("the cursor is %s the hand", ci.hCursor == hand ? "" : "not");
    return 1;
}

/* pixels ID 0xBBGGRR present|absent [X0 Y0 X1 Y1]: some pixel of that colour in the area. */
static int step_pixels(HWND context, char *args, char *err, int err_size)
{
    char name[32], colour[32], mode[16];
    /* Without an area the bounds cover the whole client area; x1 and y1 are exclusive and negative
       starts count as 0. */
    int x0 = 0, y0 = 0, x1 = 1 << 20, y1 = 1 << 20, found = 0;
    HWND hwnd;
    Pixels p;
    /* Either 3 fields or all 7: "pixels 5 0x0000FF present 0 0 10 10" looks for red in the top
       left 10 by 10 pixels of control 5. */
    int n = sscanf(args, "%31s %31s %15s %d %d %d %d", name, colour, mode, &x0, &y0, &x1, &y1);
    COLORREF want = (COLORREF)strtoul(colour, NULL, 0);
    if ((n != 3 && n != 7) || !(hwnd = find_window(context, name)))
        FAIL("pixels ID COLOUR present|absent [X0 Y0 X1 Y1] with an existing control");
    if (!context)
        host_pump(100);
    if (!grab(hwnd, &p))
        FAIL("cannot read the pixels of %s", name);
    for (int y = y0 < 0 ? 0 : y0; y < p.height && y < y1 && !found; ++y)
        for (int x = x0 < 0 ? 0 : x0; x < p.width && x < x1; ++x)
            if (near_colour(p.bits[y * p.width + x], want)) {
                found = 1;
                break;
            }
    /* Deleting the bitmap also frees p.bits. */
    DeleteObject(p.bitmap);
    host_print("pixels %s 0x%06lx %s", name, (unsigned long)want, found ? "present" : "absent");
    if (found != !strcmp(mode, "present"))
        FAIL("colour 0x%06lx is %s in %s, expected %s", (unsigned long)want,
             found ? "present" : "absent", name, mode);
    return 1;
}

/* underline ID 0xBBGGRR 0|1: a run of text colour as wide as most of the text's ink. */
static int step_underline(HWND context, char *args, char *err, int err_size)
{
    char name[32], colour[32];
    int want = 0, longest = 0, ink_left = 1 << 20, ink_right = -1;
    HWND hwnd;
    Pixels p;
    COLORREF c;
    if (sscanf(args, "%31s %31s %d", name, colour, &want) != 3 || !(hwnd = find_window(context, name)))
        FAIL("underline ID COLOUR 0|1 with an existing control");
    c = (COLORREF)strtoul(colour, NULL, 0);
    if (!context)
        host_pump(100);
    if (!grab(hwnd, &p))
        FAIL("cannot read the pixels of %s", name);
    /* Tracks, across all rows, the leftmost and rightmost pixel of the colour and the longest
       horizontal run of it. */
    for (int y = 0; y < p.height; ++y) {
        int run = 0;
        for (int x = 0; x < p.width; ++x) {
            if (near_colour(p.bits[y * p.width + x], c)) {
                if (x < ink_left)
                    ink_left = x;
                if (x > ink_right)
                    ink_right = x;
                if (++run > longest)
                    longest = run;
            } else {
                run = 0;
            }
        }
    }
    DeleteObject(p.bitmap);
    host_print("underline %s: longest run %d of ink %d", name, longest, ink_right - ink_left + 1);
    if (ink_right < 0)
        FAIL("no ink of colour 0x%06lx in %s", (unsigned long)c, name);
    /* Underlined means the longest run covers at least 80% of the ink's width: ink from x 10 to 59
       is 50 wide, so a run of 40 gives 400 >= 400. */
    if ((longest * 10 >= (ink_right - ink_left + 1) * 8) != (want != 0))
        FAIL("%s is %sunderlined", name, want ? "not " : "");
    return 1;
}

/* centred owner|workarea: the modal dialog sits in the middle of that rectangle. */
static int step_centred(HWND context, char *args, char *err, int err_size)
{
    RECT rc, on;
    int dx, dy;
    if (!context)
        FAIL("centred works on a modal dialog");
    GetWindowRect(context, &rc);
    if (!strcmp(args, "owner"))
        GetWindowRect(g_host.main, &on);
    else
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &on, 0);
    /* Midpoints may differ by at most 1 pixel: a dialog from 100 to 300 and an owner from 0 to 401
       both have midpoint 200, so dx is 0. */
    dx = (rc.left + rc.right) / 2 - (on.left + on.right) / 2;
    dy = (rc.top + rc.bottom) / 2 - (on.top + on.bottom) / 2;
    host_print("dialog %ld,%ld-%ld,%ld; %s %ld,%ld-%ld,%ld", rc.left, rc.top, rc.right, rc.bottom,
               args, on.left, on.top, on.right, on.bottom);
    if (abs(dx) > 1 || abs(dy) > 1)
        FAIL("dialog is off the centre of the %s by %d,%d", args, dx, dy);
    return 1;
}

/* inside: the modal dialog lies within the work area. */
static int step_inside(HWND context, char *args, char *err, int err_size)
{
    RECT rc, wa;
    (void)args;
    if (!context)
        FAIL("inside works on a modal dialog");
    GetWindowRect(context, &rc);
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &wa, 0);
    host_print("dialog %ld,%ld-%ld,%ld", rc.left, rc.top, rc.right, rc.bottom);
    /* Every edge must lie within the work area; touching an edge counts as inside. */
    if (rc.left < wa.left || rc.top < wa.top || rc.right > wa.right || rc.bottom > wa.bottom)
        FAIL("dialog %ld,%ld-%ld,%ld leaves the work area", rc.left, rc.top, rc.right, rc.bottom);
    return 1;
}

static int step_esc(HWND context, char *args, char *err, int err_size)
{
    GUITHREADINFO gi;
    HWND target;
    (void)args;
    if (!context)
        FAIL("esc works on a modal dialog");
    gi.cbSize = sizeof gi;
    /* The key goes to the window with the focus on the user-interface thread, or to the dialog
       when there is none. */
    target = GetGUIThreadInfo(g_host.ui_thread, &gi) && gi.hwndFocus ? gi.hwndFocus : context;
    /* The key-down lParam carries repeat count 1; the key-up one also sets the previous-state and
       transition bits, as a real release does. */
    PostMessageA(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageA(target, WM_KEYUP, VK_ESCAPE, (LPARAM)0xC0010001u);
    return 1;
}

static int step_close(HWND context, char *args, char *err, int err_size)
{
    (void)args;
    if (!context)
        FAIL("close works on a modal dialog");
    /* The same command the title bar's close button sends. */
    PostMessageA(context, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 1;
}

static int step_movemain(HWND context, char *args, char *err, int err_size)
{
    int x, y;
    (void)context;
    if (sscanf(args, "%d %d", &x, &y) != 2)
        FAIL("movemain X Y");
    /* Moves the installer window without resizing, reordering or activating it, so later steps can
       check where a dialog appears. */
    SetWindowPos(g_host.main, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 1;
}

static int step_title(HWND context, char *args, char *err, int err_size)
{
    static char want[HOST_TEXT], got[HOST_TEXT], shown[HOST_TEXT];
    /* Not expanded; the title of the dialog, or of the installer window when there is none, is
       compared in ANSI. */
    steps_to_ansi(args, want, sizeof want);
    GetWindowTextA(context ? context : g_host.main, got, sizeof got);
    steps_to_utf8(got, shown, sizeof shown);
    host_print("title \"%s\"", shown);
    if (strcmp(got, want))
        FAIL("title is \"%s\", expected \"%s\"", shown, args);
    return 1;
}

static int step_event(HWND context, char *args, char *err, int err_size)
{
    static char shown[512];
    (void)context;
    /* Pumping first lets posted messages produce their events; the oldest event is taken off even
       when it does not match. */
    if (!context)
        host_pump(50);
    if (!g_host.event_count)
        FAIL("no event, expected \"%s\"", args);
    /* Events hold ANSI text and are turned into UTF-8 to compare with the scenario. */
    steps_to_utf8(g_host.events[g_host.event_head], shown, sizeof shown);
    g_host.event_head = (g_host.event_head + 1) % HOST_MAX_EVENTS;
    --g_host.event_count;
    host_print("event \"%s\"", shown);
    if (strcmp(shown, args))
        FAIL("event \"%s\", expected \"%s\"", shown, args);
    return 1;
}

static int step_noevent(HWND context, char *args, char *err, int err_size)
{
    (void)args;
    if (!context)
        host_pump(50);
    /* The queue is left as it is. */
    if (g_host.event_count)
        FAIL("unexpected event \"%s\"", g_host.events[g_host.event_head]);
    return 1;
}

/* textesc ID TEXT: like text, with the escapes \n, \r, \t and \\ in TEXT. */
static int step_textesc(HWND context, char *args, char *err, int err_size)
{
    char name[32];
    int consumed = 0;
    static char want[HOST_TEXT], ansi[HOST_TEXT], got[HOST_TEXT], shown[HOST_TEXT];
    HWND hwnd;
    char *o;
    if (sscanf(args, "%31s%n", name, &consumed) != 1 || !(hwnd = find_window(context, name)))
        FAIL("textesc ID TEXT with an existing control");
    expand(context, args[consumed] ? args + consumed + 1 : "", want, sizeof want);
    steps_to_ansi(want, ansi, sizeof ansi);
    o = ansi;
    for (const char *i = ansi; *i; ++i) {
        /* Unlike settext, a double-byte character is copied whole, so a trail byte equal to a
           backslash is not read as an escape, and only the four escapes change: "\q" stays as
           written. */
        if (IsDBCSLeadByte((BYTE)i[0]) && i[1]) {
            *o++ = *i++;
            *o++ = *i;
        } else if (i[0] == '\\' && (i[1] == 'n' || i[1] == 'r' || i[1] == 't' || i[1] == '\\')) {
            *o++ = i[1] == 'n' ? '\n' : i[1] == 'r' ? '\r' : i[1] == 't' ? '\t' : '\\';
            ++i;
        } else {
            *o++ = *i;
        }
    }
    *o = '\0';
    got[0] = '\0';
    SendMessageA(hwnd, WM_GETTEXT, sizeof got, (LPARAM)got);
    steps_to_utf8(got, shown, sizeof shown);
    host_print("text %s \"%s\"", name, shown);
    if (strcmp(got, ansi))
        FAIL("control %s shows \"%s\", expected \"%s\"", name, shown, want);
    return 1;
}

typedef struct CountById {
    int id, count;
} CountById;

static BOOL CALLBACK count_child(HWND hwnd, LPARAM lp)
{
    CountById *c = (CountById *)lp;
    /* Every descendant is counted; the enumeration never stops early. */
    if (GetDlgCtrlID(hwnd) == c->id)
        ++c->count;
    return TRUE;
}

/* count ID N: N windows with that control id below the installer window (or the dialog). */
static int step_count(HWND context, char *args, char *err, int err_size)
{
    CountById c = {0, 0};
    int want;
    if (sscanf(args, "%d %d", &c.id, &want) != 2)
        FAIL("count ID N");
    EnumChildWindows(context ? context : g_host.main, count_child, (LPARAM)&c);
    if (c.count != want)
        FAIL("%d windows with id %d, expected %d", c.count, c.id, want);
    return 1;
}

/* parentof ID NAME: the panel holding control ID is a child of window NAME. */
static int step_parentof(HWND context, char *args, char *err, int err_size)
{
    char name[32], owner[32];
    HWND hwnd, want, got;
    if (sscanf(args, "%31s %31s", name, owner) != 2 || !(hwnd = find_window(context, name)))
        FAIL("parentof ID NAME with an existing control");
    want = find_window(context, owner);
    /* The control's parent is taken as its panel, and the panel's parent must be NAME. */
    got = GetParent(GetParent(hwnd));
    if (!want || got != want)
        FAIL("the panel holding %s lies in window %p, expected %s (%p)", name, (void *)got, owner, (void *)want);
    return 1;
}

/* fontweight ID WEIGHT: the weight of the font the control draws with. */
static int step_fontweight(HWND context, char *args, char *err, int err_size)
{
    char name[32];
    int want;
    HWND hwnd;
    HFONT font;
    LOGFONTA lf;
    if (sscanf(args, "%31s %d", name, &want) != 2 || !(hwnd = find_window(context, name)))
        FAIL("fontweight ID WEIGHT with an existing control");
    font = (HFONT)SendMessageA(hwnd, WM_GETFONT, 0, 0);
    /* WM_GETFONT gives NULL when the control draws with the system font, which fails here. */
    if (!font || !GetObjectA(font, sizeof lf, &lf))
        FAIL("control %s has no font", name);
    host_print("font %s weight %ld", name, lf.lfWeight);
    /* For example 400 for normal and 700 for bold text. */
    if (lf.lfWeight != want)
        FAIL("control %s has weight %ld, expected %d", name, lf.lfWeight, want);
    return 1;
}

/* destroy NAME: the window goes away, as when the installer leaves a page. */
static int step_destroy(HWND context, char *args, char *err, int err_size)
{
    HWND hwnd = find_window(context, args);
    if (!hwnd)
        FAIL("no window %s", args);
    /* Forgetting the inner page first lets innerpage create a new one and keeps "page" from naming
       a destroyed window. */
    if (hwnd == g_host.inner)
        g_host.inner = NULL;
    DestroyWindow(hwnd);
    return 1;
}

/* ownproc ID: the control gets a procedure of the host's own in front of its current one,
   which records "own ID" for every button press and passes everything on, so a scenario can
   see whether a later subclass still reaches it. */
#define OWN_PROC_PROP "LanyxHostOwnProc"

static LRESULT CALLBACK own_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    /* The previous procedure is kept in a window property; without it messages go to
       DefWindowProcA. */
    WNDPROC next = (WNDPROC)GetPropA(hwnd, OWN_PROC_PROP);
    if (msg == WM_LBUTTONDOWN)
        host_event("own %d", GetDlgCtrlID(hwnd));
    /* Every message goes on to the previous procedure, so the control behaves as before apart from
       the recorded press. */
    return next ? CallWindowProcA(next, hwnd, msg, wp, lp) : DefWindowProcA(hwnd, msg, wp, lp);
}

static int step_ownproc(HWND context, char *args, char *err, int err_size)
{
    HWND hwnd = find_window(context, args);
    if (!hwnd)
        FAIL("no control %s", args);
    /* The property is set before the swap so the first message through own_proc already finds the
       previous procedure. */
    SetPropA(hwnd, OWN_PROC_PROP, (HANDLE)GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, (LONG_PTR)own_proc);
    return 1;
}

/* redraw NAME: the window and its children are painted afresh, background first, as when the
   installer shows a page. */
static int step_redraw(HWND context, char *args, char *err, int err_size)
{
    HWND hwnd = find_window(context, args);
    if (!hwnd)
        FAIL("no window %s", args);
    /* Erasing and including children and frame repaint the whole window, as when a page is shown. */
    RedrawWindow(hwnd, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
    if (!context)
        host_pump(50);
    return 1;
}

/* icon ID 0|1: a static icon control shows an icon. */
static int step_icon(HWND context, char *args, char *err, int err_size)
{
    char name[32];
    int want;
    HWND hwnd;
    int got;
    if (sscanf(args, "%31s %d", name, &want) != 2 || !(hwnd = find_window(context, name)))
        FAIL("icon ID 0|1 with an existing control");
    /* Any nonzero handle from STM_GETICON counts as an icon. */
    got = SendMessageA(hwnd, STM_GETICON, 0, 0) != 0;
    if (got != want)
        FAIL("control %s %s an icon", name, got ? "shows" : "does not show");
    return 1;
}

/* Registry values a scenario changed, put back when the host ends (the prefix is shared by
   the whole test run). */
typedef struct SavedValue {
    /* The value's type and up to 1024 data bytes as they were before the change, or existed 0 when
       there was no value. */
    char subkey[256], name[128];
    DWORD type, size;
    int existed;
    BYTE data[1024];
} SavedValue;

/* Room for 8 changes per run. */
static SavedValue g_saved[8];
static int g_saved_count;

/* regset SUBKEY|NAME|VALUE: a text value under HKEY_CURRENT_USER. */
static int step_regset(HWND context, char *args, char *err, int err_size)
{
    static char copy[HOST_TEXT];
    char *f[3];
    HKEY key;
    SavedValue *saved;
    lstrcpynA(copy, args, sizeof copy);
    if (ini_fields(context, copy, f, 3) != 3)
        FAIL("regset SUBKEY|NAME|VALUE");
    if (g_saved_count == (int)(sizeof g_saved / sizeof g_saved[0]))
        FAIL("too many registry changes");
    /* The key is created when absent. */
    if (RegCreateKeyExA(HKEY_CURRENT_USER, f[0], 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL))
        FAIL("cannot open HKCU\\%s", f[0]);
    saved = &g_saved[g_saved_count++];
    lstrcpynA(saved->subkey, f[0], sizeof saved->subkey);
    lstrcpynA(saved->name, f[1], sizeof saved->name);
    saved->size = sizeof saved->data;
    /* Saved before writing, so steps_restore can put back the old value or delete one that did not
       exist. */
    saved->existed = !RegQueryValueExA(key, f[1], NULL, &saved->type, saved->data, &saved->size);
    /* The size includes the terminating NUL, as REG_SZ expects. */
    if (RegSetValueExA(key, f[1], 0, REG_SZ, (const BYTE *)f[2], (DWORD)strlen(f[2]) + 1)) {
        RegCloseKey(key);
        FAIL("cannot write HKCU\\%s\\%s", f[0], f[1]);
    }
    RegCloseKey(key);
    return 1;
}

void steps_restore(void)
{
    /* Undoes changes newest first, so a value set twice ends where it started: the second entry
       restores the first new value, then the first entry restores the original. */
    while (g_saved_count > 0) {
        SavedValue *saved = &g_saved[--g_saved_count];
        HKEY key;
        /* A key that can no longer be opened is skipped. */
        if (RegOpenKeyExA(HKEY_CURRENT_USER, saved->subkey, 0, KEY_ALL_ACCESS, &key))
            continue;
        if (saved->existed)
            RegSetValueExA(key, saved->name, 0, saved->type, saved->data, saved->size);
        else
            RegDeleteValueA(key, saved->name);
        RegCloseKey(key);
    }
}

typedef struct Step {
    const char *verb;
    StepFn fn;
} Step;

/* Searched in order for the exact verb; writefile, endfile, modal and endmodal are handled by
   run_scenario and have no entry here. */
static const Step k_steps[] = {
    {"push", step_push},         {"pushrepeat", step_pushrepeat}, {"stringsize", step_stringsize},
    {"call", step_call},         {"callnull", step_callnull},     {"unload", step_unload},
    {"pop", step_pop},           {"poplen", step_poplen},         {"pophandle", step_pophandle},
    {"empty", step_empty},       {"depth", step_depth},           {"innerpage", step_innerpage},
    {"label", step_label},       {"click", step_click},           {"next", step_next},
    {"back", step_back},         {"cancel", step_cancel},         {"leave", step_leave},
    {"send", step_send},         {"text", step_text},             {"textlen", step_textlen},
    {"settext", step_settext},   {"checked", step_checked},       {"exists", step_exists},
    {"visible", step_visible},   {"enabled", step_enabled},       {"setenabled", step_setenabled},       {"focus", step_focus},
    {"style", step_style},       {"exstyle", step_exstyle},       {"class", step_class},
    {"items", step_items},       {"listsel", step_listsel},       {"select", step_select},
    {"rectdlu", step_rectdlu},   {"rectof", step_rectof},         {"ini", step_ini},
    {"iniset", step_iniset},     {"watch", step_watch},           {"deletefile", step_deletefile},
    {"filehas", step_filehas},   {"filetext", step_filetext},   {"wait", step_wait},             {"shot", step_shot},
    {"mouse", step_mouse},       {"cursor", step_cursor},         {"pixels", step_pixels},
    {"underline", step_underline}, {"centred", step_centred},     {"inside", step_inside},
    {"esc", step_esc},           {"close", step_close},           {"movemain", step_movemain},
    {"title", step_title},       {"event", step_event},           {"noevent", step_noevent},
    {"callhandle", step_callhandle}, {"heap", step_heap},         {"textesc", step_textesc},
    {"count", step_count},       {"parentof", step_parentof},     {"fontweight", step_fontweight},
    {"destroy", step_destroy},   {"icon", step_icon},             {"regset", step_regset},
    {"redraw", step_redraw},     {"ownproc", step_ownproc},
    {"dlgrect", step_dlgrect},
};

int steps_run(HWND context, const ScenarioLine *line, char *err, int err_size)
{
    char args[HOST_TEXT];
    for (size_t i = 0; i < sizeof k_steps / sizeof k_steps[0]; ++i)
        if (!strcmp(k_steps[i].verb, line->verb)) {
            /* Arguments longer than 4095 characters are cut; the copy is writable, so a step may
               change it without touching the scenario. */
            lstrcpynA(args, line->args, sizeof args);
            return k_steps[i].fn(context, args, err, err_size);
        }
    /* A verb with no entry fails the step. */
    FAIL("unknown step \"%s\"", line->verb);
}
