/* Watches a plug-in's own GlobalAlloc and GlobalFree calls: the host redirects the plug-in's
   imports of both to counting wrappers, so that a scenario can check what each call allocated
   for the stack and which entries it freed. */
#ifndef LANYX_HOST_HEAP_H
#define LANYX_HOST_HEAP_H

#include <windows.h>

typedef struct HostHeapCounts {
    int allocs, frees;
    UINT last_flags;
    SIZE_T last_size;
    int bad_frees; /* frees of blocks that are not live GlobalAlloc blocks */
} HostHeapCounts;

/* Redirects the module's imports; returns how many import slots were redirected. */
int host_heap_watch(HMODULE module);
void host_heap_reset(void);
HostHeapCounts host_heap_counts(void);

#endif
