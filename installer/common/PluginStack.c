#include "PluginStack.h"

#include <stdio.h>
#include <stdlib.h>

/* An entry is the link plus string-size bytes; the extra bytes cover the link on both targets. */
#define ENTRY_EXTRA 8

/* Beyond this the installer's string size is taken as garbage rather than as a request
   for a huge allocation per push. */
#define MAX_STRING_SIZE (1 << 20)

void plugin_call_begin(PluginCall *call, HWND parent, int string_size, char *variables,
                       PluginStackEntry **stacktop)
{
    call->parent = parent;
    call->string_size = string_size;
    call->variables = variables;
    call->stacktop = stacktop;
}

void plugin_copy(char *dst, const char *src, size_t size)
{
    size_t i = 0;
    if (size == 0)
        return;
    for (; i + 1 < size && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = '\0';
}

PluginStackEntry *plugin_take(const PluginCall *call)
{
    PluginStackEntry *top;
    if (!call->stacktop || !*call->stacktop)
        return NULL;
    top = *call->stacktop;
    *call->stacktop = top->next;
    return top;
}

int plugin_pop(const PluginCall *call, char *buf, size_t size)
{
    PluginStackEntry *top = plugin_take(call);
    if (!top)
        return 0;
    plugin_copy(buf, top->text, size);
    GlobalFree(top);
    return 1;
}

int plugin_push(const PluginCall *call, const char *text)
{
    PluginStackEntry *entry;
    if (!call->stacktop || call->string_size <= 0 || call->string_size > MAX_STRING_SIZE)
        return 0;
    entry = (PluginStackEntry *)GlobalAlloc(GPTR, (SIZE_T)call->string_size + ENTRY_EXTRA);
    if (!entry)
        return 0;
    plugin_copy(entry->text, text, (size_t)call->string_size);
    entry->next = *call->stacktop;
    *call->stacktop = entry;
    return 1;
}

int plugin_push_int(const PluginCall *call, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return plugin_push(call, text);
}

long plugin_decimal(const char *text)
{
    return strtol(text, NULL, 10);
}
