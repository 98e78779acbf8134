/* Our installer host: shows an installer window, keeps the installer's string stack, loads
   plug-ins by path and calls their exports, and runs a scenario of steps against them. */
#include "Host.h"

#include "HostResource.h"
#include "Scenario.h"
#include "ScenarioSteps.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The string size the host's stack starts with; the stringsize step can change it later. */
#define INSTALLER_STRING_SIZE 1024
#define INSTALLER_PAGE_LEAVE 0x408

/* Shared by the user-interface thread, the modal helper thread and the steps. */
Host g_host;

/* host_print is called from the user-interface thread, the modal helper thread and the watchdog,
   so each line is written whole under this lock. */
static CRITICAL_SECTION g_print_lock;

void host_print(const char *fmt, ...)
{
    va_list ap;
    EnterCriticalSection(&g_print_lock);
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    fputc('\n', stdout);
    fflush(stdout);
    LeaveCriticalSection(&g_print_lock);
}

void host_event(const char *fmt, ...)
{
    va_list ap;
    char *slot;
    /* When the ring holds HOST_MAX_EVENTS unread events, new ones are dropped rather than
       overwriting old ones. */
    if (g_host.event_count == HOST_MAX_EVENTS)
        return;
    /* The slot after the newest event: with head 62 and 3 events the new one goes to (62 + 3) % 64
       = 1. */
    slot = g_host.events[(g_host.event_head + g_host.event_count) % HOST_MAX_EVENTS];
    va_start(ap, fmt);
    vsnprintf(slot, sizeof g_host.events[0], fmt, ap);
    va_end(ap);
    ++g_host.event_count;
}

/* The loop always runs once, so host_pump(0) just drains what is queued; between rounds it waits
   up to 10 ms for input, and the unsigned tick subtraction keeps the timeout right across the tick
   counter's wrap. */
void host_pump(DWORD ms)
{
    DWORD start = GetTickCount();
    MSG msg;
    do {
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            if (!IsDialogMessageA(g_host.main, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        if (GetTickCount() - start >= ms)
            break;
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
    } while (1);
}

/* The installer's own handling: the buttons ask to leave the page with their offset, and the
   host records every leave (with the watched INI value as it was at that moment). */
static INT_PTR CALLBACK host_main_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    (void)lp;
    switch (msg) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wp) == BN_CLICKED) {
            /* Next leaves with offset 1, back with -1 and cancel with 120, each sent straight back
               to this procedure so it is recorded below. */
            int id = LOWORD(wp);
            /* Like the installer, ignore a next that arrives while the button is disabled. */
            if (id == IDOK && IsWindowEnabled(GetDlgItem(hwnd, IDOK)))
                SendMessageA(hwnd, INSTALLER_PAGE_LEAVE, 1, 0);
            else if (id == IDC_BACK)
                SendMessageA(hwnd, INSTALLER_PAGE_LEAVE, (WPARAM)(INT_PTR)-1, 0);
            else if (id == IDCANCEL)
                SendMessageA(hwnd, INSTALLER_PAGE_LEAVE, 120, 0);
            return TRUE;
        }
        return FALSE;
    case INSTALLER_PAGE_LEAVE:
        /* With a watch set, the INI value is read at the moment of leaving, so a scenario can see
           whether the page wrote its settings before the leave. */
        if (g_host.watch_file[0]) {
            char value[256];
            GetPrivateProfileStringA(g_host.watch_section, g_host.watch_key, "<missing>", value,
                                     sizeof value, g_host.watch_file);
            host_event("leave %d %s=%s", (int)(INT_PTR)wp, g_host.watch_key, value);
        } else {
            host_event("leave %d", (int)(INT_PTR)wp);
        }
        return TRUE;
    /* Returning TRUE keeps the dialog manager from turning a close into a cancel command, so the
       window stays and no leave is recorded. */
    case WM_CLOSE:
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK host_inner_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    (void)hwnd, (void)lp;
    if (msg == WM_INITDIALOG)
        return TRUE;
    /* Static controls send STN_CLICKED only when they carry SS_NOTIFY; each such click is recorded
       with the control id. */
    if (msg == WM_COMMAND && HIWORD(wp) == STN_CLICKED)
        host_event("clicked %d", LOWORD(wp));
    return FALSE;
}

/* ---- modal dialogs, driven from a helper thread ------------------------------------------ */

typedef struct ModalRun {
    /* Filled by run_scenario and handed to the helper thread, which sets ok, failed_line, err and
       dialog; run_scenario reads them only after the thread ends. */
    const ScenarioLine *lines;
    int count;
    DWORD delay;
    int ok;
    int failed_line;
    char err[512];
    HWND dialog;
} ModalRun;

/* Stops at the first visible dialog-class window of the user-interface thread other than the
   installer window, storing it through lp. */
static BOOL CALLBACK find_modal(HWND hwnd, LPARAM lp)
{
    char cls[16];
    if (hwnd == g_host.main || !IsWindowVisible(hwnd))
        return TRUE;
    GetClassNameA(hwnd, cls, sizeof cls);
    if (!strcmp(cls, "#32770")) {
        *(HWND *)lp = hwnd;
        return FALSE;
    }
    return TRUE;
}

static DWORD WINAPI modal_thread(LPVOID param)
{
    ModalRun *run = (ModalRun *)param;
    DWORD start;
    Sleep(run->delay);
    /* Waits the delay first, then polls every 50 ms; after 10 s without a dialog the modal block
       fails. */
    for (start = GetTickCount(); !run->dialog; Sleep(50)) {
        EnumThreadWindows(g_host.ui_thread, find_modal, (LPARAM)&run->dialog);
        if (!run->dialog && GetTickCount() - start > 10000) {
            snprintf(run->err, sizeof run->err, "no modal dialog appeared");
            run->ok = 0;
            return 0;
        }
    }
    host_print("modal dialog %p", (void *)run->dialog);
    for (int i = 0; i < run->count; ++i) {
        host_print("  %d: %s %s", run->lines[i].number, run->lines[i].verb, run->lines[i].args);
        if (!steps_run(run->dialog, &run->lines[i], run->err, sizeof run->err)) {
            run->ok = 0;
            run->failed_line = run->lines[i].number;
            /* Cancelling the dialog ends its modal loop, so the step that opened it can return on
               the user-interface thread. */
            PostMessageA(run->dialog, WM_COMMAND, IDCANCEL, 0);
            return 0;
        }
    }
    run->ok = 1;
    return 0;
}

/* ---- scenario ----------------------------------------------------------------------------- */

static int write_file_block(const Scenario *s, int *i, char *err, int err_size)
{
    static char path[HOST_TEXT], ansi[HOST_TEXT];
    const ScenarioLine *head = &s->lines[*i];
    FILE *f;
    /* A path starting with ${WORK} is put under the host's starting folder; any other text is the
       path itself. */
    steps_to_ansi(head->args, ansi, sizeof ansi);
    if (!strncmp(ansi, "${WORK}", 7))
        snprintf(path, sizeof path, "%s%s", g_host.work_dir, ansi + 7);
    else
        lstrcpynA(path, ansi, sizeof path);
    f = fopen(path, "wb");
    if (!f) {
        snprintf(err, err_size, "cannot write %s", path);
        return 0;
    }
    /* Lines between "writefile" and "endfile" are the file, in the ANSI code page; the
       scenario parser dropped blank and comment lines, which INI files do not need. */
    for (++*i; *i < s->count && strcmp(s->lines[*i].verb, "endfile"); ++*i) {
        /* Each line is written with CRLF; its leading blanks were already trimmed by the parser. */
        steps_to_ansi(s->lines[*i].raw, ansi, sizeof ansi);
        fprintf(f, "%s\r\n", ansi);
    }
    fclose(f);
    /* On return *i sits on the endfile line (or past the end), which the caller's loop increment
       then skips. */
    return 1;
}

static int run_scenario(const Scenario *s)
{
    char err[1024];
    ModalRun modal;
    int modal_pending = 0;

    for (int i = 0; i < s->count; ++i) {
        const ScenarioLine *line = &s->lines[i];
        HANDLE thread = NULL;
        int ok;

        if (!strcmp(line->verb, "writefile")) {
            if (!write_file_block(s, &i, err, sizeof err))
                goto fail;
            continue;
        }
        /* A modal block only records its lines up to endmodal; they run against the dialog opened
           by the next ordinary step. */
        if (!strcmp(line->verb, "modal")) {
            memset(&modal, 0, sizeof modal);
            modal.delay = (DWORD)atoi(line->args);
            modal.lines = &s->lines[i + 1];
            while (i + 1 < s->count && strcmp(s->lines[i + 1].verb, "endmodal"))
                ++i, ++modal.count;
            /* Skips the endmodal line; without one the block runs to the end of the scenario and
               no step is left to carry it. */
            ++i;
            modal_pending = 1;
            continue;
        }

        host_print("%d: %s %s", line->number, line->verb, line->args);
        /* The helper starts before the step because that step blocks inside the dialog's own loop
           until the dialog closes. */
        if (modal_pending)
            thread = CreateThread(NULL, 0, modal_thread, &modal, 0, NULL);
        ok = steps_run(NULL, line, err, sizeof err);
        if (thread) {
            /* The wait ends when the thread ends or after 30 s without input; while input arrives
               it is pumped so the user-interface thread keeps handling messages. */
            while (MsgWaitForMultipleObjects(1, &thread, FALSE, 30000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
                host_pump(0);
            CloseHandle(thread);
            modal_pending = 0;
            /* A failed modal step fails the step that opened the dialog, citing the modal line's
               number. */
            if (!modal.ok) {
                snprintf(err, sizeof err, "modal step at line %d: %s", modal.failed_line, modal.err);
                ok = 0;
            }
        } else {
            host_pump(0);
        }
        if (!ok) {
            host_print("FAIL line %d: %s", line->number, err);
            return 0;
        }
    }
    host_print("PASS");
    return 1;
fail:
    host_print("FAIL: %s", err);
    return 0;
}

static DWORD WINAPI watchdog(LPVOID param)
{
    /* The limit is in seconds; 0, or a third argument that is not a number, makes the run fail
       almost at once. */
    Sleep((DWORD)(UINT_PTR)param * 1000);
    host_print("FAIL: the scenario ran past its time limit of %u s", (unsigned)(UINT_PTR)param);
    /* Registry values changed by regset are put back before the exit code 3, which differs from 1
       for a failure and 2 for wrong usage. */
    steps_restore();
    ExitProcess(3);
}

int main(int argc, char **argv)
{
    static Scenario scenario;
    char err[512];
    unsigned limit = 60;
    int ok;

    /* Must come first: the watchdog and every later print take this lock. */
    InitializeCriticalSection(&g_print_lock);
    if (argc < 3) {
        fprintf(stderr, "usage: InstallerHost SCENARIO PLUGIN_DIR [TIME_LIMIT_S]\n");
        return 2;
    }
    if (argc > 3)
        limit = (unsigned)atoi(argv[3]);
    CreateThread(NULL, 0, watchdog, (LPVOID)(UINT_PTR)limit, 0, NULL);

    if (!scenario_load(&scenario, argv[1], err, sizeof err)) {
        host_print("FAIL: %s", err);
        return 1;
    }
    lstrcpynA(g_host.plugin_dir, argv[2], sizeof g_host.plugin_dir);
    /* Fixture files (pictures and the like) sit beside the scenario. */
    GetFullPathNameA(argv[1], sizeof g_host.scenario_dir, g_host.scenario_dir, NULL);
    {
        /* Keeps only the folder, so "C:\t\a.txt" becomes "C:\t". */
        char *slash = strrchr(g_host.scenario_dir, '\\');
        if (slash)
            *slash = '\0';
    }
    /* Saved before any file dialog can change the current folder; ${WORK} and the shot file names
       rely on it. */
    GetCurrentDirectoryA(sizeof g_host.work_dir, g_host.work_dir);
    /* modal_thread searches this thread's windows for the dialog. */
    g_host.ui_thread = GetCurrentThreadId();
    host_stack_init(&g_host.stack, INSTALLER_STRING_SIZE);

    g_host.main = CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_INSTALLER), NULL,
                                     host_main_proc, 0);
    if (!g_host.main) {
        host_print("FAIL: cannot create the installer window");
        return 1;
    }
    /* The installer window's font, which label gives to labels created with "font". */
    g_host.label_font = (HFONT)SendMessageA(g_host.main, WM_GETFONT, 0, 0);
    SetWindowPos(g_host.main, HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    /* Lets the window show and paint before the first step. */
    host_pump(100);

    ok = run_scenario(&scenario);
    /* Runs on pass and on fail, so registry changes made by the scenario are undone before the
       host exits normally. */
    steps_restore();

    DestroyWindow(g_host.main);
    host_stack_free(&g_host.stack);
    scenario_free(&scenario);
    return ok ? 0 : 1;
}
