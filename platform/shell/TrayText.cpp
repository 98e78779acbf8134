/*
 * Holds text helpers for the tray: CutUnits cuts UTF-16 text to a limit without splitting a
 * surrogate pair, and MnemonicLabel turns "&" mnemonics into GTK's "_" form.
 */
#include "platform/shell/TrayText.h"

#include "common/TextConv.h"

namespace Shell {

std::u16string_view CutUnits(std::u16string_view text, std::size_t maxUnits) {
    if (text.size() <= maxUnits) return text;
    std::size_t n = maxUnits;
    // A high surrogate as the last kept unit would lose its low partner, so it goes too: with
    // limit 3 and a pair at units 2–3, 2 units remain.
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    return text.substr(0, n);
}

std::string MnemonicLabel(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A plain "_" is doubled so that GTK does not read it as a mnemonic.
        if (c == u'_') {
            out += u"__";
        } else if (c == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                out += u'&';
                ++i;
            } else if (i + 1 < text.size()) {
                out += u'_';
            }
            // A lone "&" at the end marks nothing and is dropped, as the menu would.
        } else {
            out += c;
        }
    }
    return TextConv::ToUtf8(out);
}

}  // namespace Shell
