#pragma once
// The text of a web-presence request: "uin=N&service=N&sigt=HEX&sigu=HEX", keys in any case,
// further keys ignored.
#include "common/ZRData.h"

#include <string_view>

struct WebPresenceRequest {
    DWORD uin = 0;
    CZRBuffer sigt;
    CZRBuffer sigu;

    /// Empties the buffers it holds (keeping them) and sets uin to 0.
    void Clear();
    /// Reads `text` after clearing. False when there is no "uin=" at all. A signature that is
    /// not hexadecimal leaves its buffer empty (and a bad sigt leaves sigu empty as well).
    /// Each key is found at its first occurrence anywhere in the text. Linear in the length.
    bool Parse(std::u16string_view text);
};
