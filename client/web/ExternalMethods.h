#pragma once
// The ef_ methods of window.external as a page sees them: each name with the types its
// arguments are coerced to, in dispatch-id order (ids 1 to 33). CLanyxExternal gives each a
// body; the argument-coercion fuzzer builds its dispatch table from this list alone, without
// a view.
#include "com/Variant.h"

#include <vector>

struct ExternalMethod {
    const char16_t* name;
    std::vector<VARTYPE> params;
};

/// Method i has dispatch id i + 1.
const std::vector<ExternalMethod>& ExternalMethods();
