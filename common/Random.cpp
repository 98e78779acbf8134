/*
 * Keeps the active generator pointer; setting null restores the built-in LCG.
 */
#include "common/Random.h"

namespace {
LcgRandom g_default;
IRandom* g_random = &g_default;
}  // namespace

namespace Random {
IRandom& Get() { return *g_random; }
void Set(IRandom* source) { g_random = source ? source : &g_default; }
}  // namespace Random
