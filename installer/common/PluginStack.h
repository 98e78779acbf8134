/* The installer's calling convention for plug-in exports and its string stack. */
#ifndef LANYX_PLUGIN_STACK_H
#define LANYX_PLUGIN_STACK_H

#include <windows.h>
#include <stddef.h>

/* Every export is cdecl with an undecorated name on both targets. */
#define PLUGIN_EXPORT __declspec(dllexport)
#define PLUGIN_ARGS HWND hwndParent, int string_size, char *variables, PluginStackEntry **stacktop

/* The buffer every plug-in pops into. */
#define PLUGIN_TEXT_SIZE 1024

/* One stack entry: the link to the next entry, then the NUL-terminated ANSI text. */
typedef struct PluginStackEntry {
    struct PluginStackEntry *next;
    char text[1];
} PluginStackEntry;

/* The installer's values of the running call. */
typedef struct PluginCall {
    HWND parent;
    int string_size;
    char *variables;
    PluginStackEntry **stacktop;
} PluginCall;

void plugin_call_begin(PluginCall *call, HWND parent, int string_size, char *variables,
                       PluginStackEntry **stacktop);

/* Copies the top entry's text into buf (cut to size), unlinks and frees the entry.
   Returns 0 and leaves buf untouched when the stack is empty. */
int plugin_pop(const PluginCall *call, char *buf, size_t size);

/* Unlinks the top entry without freeing it; the caller frees it later with GlobalFree. */
PluginStackEntry *plugin_take(const PluginCall *call);

/* Pushes text cut to the installer's string size. Returns 0 when nothing could be pushed. */
int plugin_push(const PluginCall *call, const char *text);
int plugin_push_int(const PluginCall *call, int value);

/* Copies at most size - 1 bytes and always terminates (size > 0). */
void plugin_copy(char *dst, const char *src, size_t size);

/* A decimal number read like strtol: white space, one sign, digits; anything else gives 0. */
long plugin_decimal(const char *text);

#endif
