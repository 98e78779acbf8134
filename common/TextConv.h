#pragma once
// Text conversions between UTF-16 (the client's wide text), UTF-8 and GBK (code page 936).
#include <string>
#include <string_view>

namespace TextConv {
/// UTF-8 -> UTF-16 the way the platform's code-page-65001 decoder does: each malformed
/// sequence becomes U+FFFD.
std::u16string Utf8ToWide(std::string_view utf8);
/// UTF-16 -> UTF-8 with the protocol's own encoder: 1 byte up to 0x7F, 2 up to 0x7FF, 4 for
/// a high surrogate followed by a low one, 3 otherwise (an unpaired surrogate included).
std::string WideToUtf8(std::u16string_view wide);
/// GBK -> UTF-16: ASCII maps to itself; from the first byte >= 0x80 the rest goes through
/// code page 936; if that fails, each remaining byte >= 0x80 and the byte after it become
/// one "?", other bytes map to themselves.
std::u16string GbkToWide(std::string_view gbk);
/// UTF-16 -> GBK: characters below 0x80 map to themselves; from the first other character
/// the rest goes through code page 936; if that fails, each remaining character >= 0x80
/// becomes "?".
std::string WideToGbk(std::u16string_view wide);

/// Strict UTF-8 <-> UTF-16 for file names and GTK (invalid input gives U+FFFD / "?" sequences
/// the standard way). Use the functions above where the protocol fixes the behaviour.
std::u16string FromUtf8(std::string_view utf8);
std::string ToUtf8(std::u16string_view wide);
}  // namespace TextConv
