/*
 * Holds the host's side of the installer string stack: a singly linked list of GlobalAlloc blocks
 * whose head the host hands to plug-ins by address, so entries pushed here and by plug-ins share
 * one list, plus one buffer for the variables.
 */
#include "HostStack.h"

#include <string.h>

#define VARIABLE_COUNT 25

void host_stack_init(HostStack *stack, int string_size)
{
    stack->top = NULL;
    stack->string_size = string_size;
    /* Room for 25 variables of string_size bytes each, zero-filled by GPTR. */
    stack->variables = (char *)GlobalAlloc(GPTR, (SIZE_T)string_size * VARIABLE_COUNT);
}

void host_stack_free(HostStack *stack)
{
    char buf[16];
    while (host_stack_pop(stack, buf, sizeof buf)) {
    }
    if (stack->variables)
        GlobalFree(stack->variables);
    stack->variables = NULL;
}

/* Scenarios hand the plug-ins absurd string sizes on purpose; the host's own entries stay sane. */
#define MAX_ENTRY_TEXT (1 << 20)

int host_stack_push(HostStack *stack, const char *text)
{
    /* Clamped to 1 .. 1 << 20: a string size of 0 stores an empty text, and with 1024 a
       2000-character text keeps its first 1023 characters. */
    int size = stack->string_size < 1 ? 1 : stack->string_size > MAX_ENTRY_TEXT ? MAX_ENTRY_TEXT : stack->string_size;
    HostStackEntry *entry = (HostStackEntry *)GlobalAlloc(GPTR, sizeof(HostStackEntry) + (SIZE_T)size);
    if (!entry)
        return 0;
    lstrcpynA(entry->text, text, size);
    entry->next = stack->top;
    stack->top = entry;
    return 1;
}

int host_stack_pop(HostStack *stack, char *buf, size_t size)
{
    HostStackEntry *top = stack->top;
    if (!top)
        return 0;
    lstrcpynA(buf, top->text, (int)size);
    stack->top = top->next;
    GlobalFree(top);
    return 1;
}

int host_stack_depth(const HostStack *stack)
{
    int n = 0;
    for (const HostStackEntry *e = stack->top; e; e = e->next)
        ++n;
    return n;
}
