/* Our installer host: an installer window, a string stack and a scenario of steps. */
#ifndef LANYX_HOST_H
#define LANYX_HOST_H

#include <windows.h>
#include "HostStack.h"

#define HOST_TEXT 4096
#define HOST_MAX_MODULES 16
#define HOST_MAX_EVENTS 64

typedef struct HostModule {
    char name[MAX_PATH];
    HMODULE handle;
} HostModule;

typedef struct Host {
    HWND main;
    HWND inner;
    DWORD ui_thread;
    HostStack stack;
    char plugin_dir[MAX_PATH];
    char work_dir[MAX_PATH];
    char scenario_dir[MAX_PATH];
    HostModule modules[HOST_MAX_MODULES];
    int module_count;
    char events[HOST_MAX_EVENTS][256];
    int event_head, event_count;
    char watch_file[MAX_PATH], watch_section[128], watch_key[128];
    HWND last_handle;
    HFONT label_font;
} Host;

extern Host g_host;

void host_event(const char *fmt, ...);
/* Runs queued messages for the installer window and its pages for about ms milliseconds. */
void host_pump(DWORD ms);
void host_print(const char *fmt, ...);
INT_PTR CALLBACK host_inner_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

#endif
