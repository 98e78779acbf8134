#include "HostStack.h"

#include <string.h>

#define VARIABLE_COUNT 25

void host_stack_init(HostStack *stack, int string_size)
{
    stack->top = NULL;
    stack->string_size = string_size;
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

int host_stack_push(HostStack *stack, const char *text)
{
    HostStackEntry *entry = (HostStackEntry *)GlobalAlloc(GPTR, sizeof(HostStackEntry) + (SIZE_T)stack->string_size);
    if (!entry)
        return 0;
    lstrcpynA(entry->text, text, stack->string_size);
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
