/*
 * Counts a loaded plug-in's GlobalAlloc and GlobalFree calls by rewriting the module's import
 * address table so those slots point at wrappers in the host. The wrappers call the real functions
 * and update one shared set of counters, which host_heap_reset clears before each plug-in call and
 * host_heap_counts copies out after it.
 */
#include "HostHeap.h"

#include <string.h>

static HostHeapCounts g_counts;

static HGLOBAL WINAPI counting_alloc(UINT flags, SIZE_T size)
{
    /* Only successful allocations count; the flags and size kept are those of the latest one. */
    HGLOBAL block = GlobalAlloc(flags, size);
    if (block) {
        ++g_counts.allocs;
        g_counts.last_flags = flags;
        g_counts.last_size = size;
    }
    return block;
}

static HGLOBAL WINAPI counting_free(HGLOBAL block)
{
    /* A fixed block that was already freed (or never allocated) has no valid flags. */
    if (!block || GlobalFlags(block) == GMEM_INVALID_HANDLE)
        ++g_counts.bad_frees;
    else
        ++g_counts.frees;
    /* The real GlobalFree runs in every case, so the plug-in sees the usual result. */
    return GlobalFree(block);
}

/* The import table page is made writable for the single store and then given its old protection
   back. */
static int patch_slot(ULONG_PTR *slot, ULONG_PTR value)
{
    DWORD old;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old))
        return 0;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, old, &old);
    return 1;
}

int host_heap_watch(HMODULE module)
{
    BYTE *base = (BYTE *)module;
    IMAGE_DOS_HEADER *dos = (IMAGE_DOS_HEADER *)base;
    IMAGE_NT_HEADERS *nt;
    IMAGE_DATA_DIRECTORY *dir;
    IMAGE_IMPORT_DESCRIPTOR *imp;
    ULONG_PTR real_alloc = (ULONG_PTR)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GlobalAlloc");
    ULONG_PTR real_free = (ULONG_PTR)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GlobalFree");
    int patched = 0;

    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return 0;
    nt = (IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
    dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir->VirtualAddress)
        return 0;
    for (imp = (IMAGE_IMPORT_DESCRIPTOR *)(base + dir->VirtualAddress); imp->Name; ++imp) {
        /* Without an OriginalFirstThunk the names are read through the slots themselves. */
        IMAGE_THUNK_DATA *names = (IMAGE_THUNK_DATA *)(base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
        IMAGE_THUNK_DATA *slots = (IMAGE_THUNK_DATA *)(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            const char *name;
            /* Imports by ordinal carry no name and are left alone. */
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            name = (const char *)((IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData))->Name;
            /* Match by name, and also by address in case the loader forwarded the import. */
            if (!strcmp(name, "GlobalAlloc") || slots->u1.Function == real_alloc)
                patched += patch_slot((ULONG_PTR *)&slots->u1.Function, (ULONG_PTR)(void *)counting_alloc);
            else if (!strcmp(name, "GlobalFree") || slots->u1.Function == real_free)
                patched += patch_slot((ULONG_PTR *)&slots->u1.Function, (ULONG_PTR)(void *)counting_free);
        }
    }
    return patched;
}

void host_heap_reset(void)
{
    memset(&g_counts, 0, sizeof g_counts);
}

HostHeapCounts host_heap_counts(void)
{
    return g_counts;
}
