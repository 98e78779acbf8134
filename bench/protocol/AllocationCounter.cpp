/*
 * Replaces the global operator new and delete, plain, array and nothrow, so that every allocation
 * through them passes through Allocate. Allocate adds one to a relaxed atomic counter and calls
 * malloc, and every delete hands the pointer to free without counting. AllocationCount reads the
 * counter, so a caller measures a piece of code by taking the difference of two reads around it.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_allocations{0};

void* Allocate(std::size_t n) {
    // Relaxed order is enough because the counter is only a tally and orders no other memory.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request is raised to one byte so that malloc returns a distinct pointer rather
    // than possibly null, which the throwing forms would report as bad_alloc.
    return std::malloc(n ? n : 1);
}
}  // namespace

std::size_t AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

void* operator new(std::size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
// The nothrow forms pass a failed malloc's null straight back to the caller instead of throwing.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
