/* The installer's side of the string stack: what the host pushes before a call and pops after. */
#ifndef LANYX_HOST_STACK_H
#define LANYX_HOST_STACK_H

#include <windows.h>

typedef struct HostStackEntry {
    struct HostStackEntry *next;
    char text[1];
} HostStackEntry;

typedef struct HostStack {
    HostStackEntry *top;
    int string_size;
    char *variables;
} HostStack;

void host_stack_init(HostStack *stack, int string_size);
void host_stack_free(HostStack *stack);
int host_stack_push(HostStack *stack, const char *text);
/* Copies the top text into buf (size bytes) and frees the entry; 0 when empty. */
int host_stack_pop(HostStack *stack, char *buf, size_t size);
int host_stack_depth(const HostStack *stack);

#endif
