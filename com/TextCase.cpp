/*
 * Folds UTF-16 code units to lower case one at a time, without a table: each range is tested in
 * turn and mapped either by a fixed offset or by even/odd pairing. The string Fold, EqualsNoCase
 * and CompareNoCase all apply the single-unit Fold at each position. As a result, strings of
 * different lengths never compare equal, and surrogate pairs are compared unit by unit.
 */
#include "com/TextCase.h"

namespace TextCase {

char16_t Fold(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    if (c >= 0x100 && c <= 0x17F) {
        // Upper and lower case alternate in pairs; the parity of the capital changes twice.
        // U+0130 and U+0131 (dotted and dotless i) have no one-to-one partner.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        if (c == 0x178) return 0xFF;
        // Capitals are even below 0x139 and from 0x14A to 0x177, and odd elsewhere in the block.
        // For example, 0x100 is even and capital and gives 0x101, while 0x141 falls in an odd
        // stretch and gives 0x142.
        bool evenCapitals = (c < 0x139) || (c >= 0x14A && c <= 0x177);
        bool isCapital = evenCapitals ? (c % 2 == 0) : (c % 2 == 1);
        return isCapital ? static_cast<char16_t>(c + 1) : c;
    }
    if (c >= 0x386 && c <= 0x3AB) {
        if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);
        if (c == 0x386) return 0x3AC;
        if (c >= 0x388 && c <= 0x38A) return static_cast<char16_t>(c + 37);
        if (c == 0x38C) return 0x3CC;
        if (c == 0x38E || c == 0x38F) return static_cast<char16_t>(c + 63);
        return c;
    }
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) return (c % 2 == 0) ? static_cast<char16_t>(c + 1) : c;
    if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 32);
    return c;
}

std::u16string Fold(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = Fold(c);
    return out;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Units that are already equal skip folding.
        if (a[i] != b[i] && Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        char16_t x = Fold(a[i]), y = Fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // When one string is a prefix of the other, the shorter one sorts first.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace TextCase
