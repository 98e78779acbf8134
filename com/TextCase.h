#pragma once
// Case-insensitive comparison of wide names (dispatch names, registry keys and values).
// Simple one-to-one folding: ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and the
// full-width Latin letters. Characters outside those ranges compare exactly.
#include <string>
#include <string_view>

namespace TextCase {
/// The lower-case partner of c, or c itself.
char16_t Fold(char16_t c);
std::u16string Fold(std::u16string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
/// Orders by folded code units; 0 when EqualsNoCase.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
}  // namespace TextCase
