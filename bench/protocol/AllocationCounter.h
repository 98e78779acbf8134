#pragma once
// Every heap allocation of the benchmark process is counted. The replacement operators live in
// their own file so the compiler never inlines them into a caller's matching delete.
#include <cstddef>

/// Allocations made through operator new since the process started.
std::size_t AllocationCount();
