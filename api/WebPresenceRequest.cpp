#include "api/WebPresenceRequest.h"

#include "api/Encode.h"
#include "com/TextCase.h"

#include <climits>
#include <string>

namespace {

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string_view Trim(std::u16string_view t) {
    while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
    return t;
}

/// The value of `key` (which ends in '='): up to the next '&' or the end. False when absent.
bool FindValue(std::u16string_view text, std::u16string_view key, std::u16string_view* value) {
    std::size_t at = text.find(key);
    if (at == std::u16string_view::npos) return false;
    std::u16string_view rest = text.substr(at + key.size());
    *value = rest.substr(0, rest.find(u'&'));
    return true;
}

/// Like the C run time's text-to-int: blanks, a sign, digits up to the first other character;
/// values beyond the 32-bit range are held at its ends.
LONG ReadInt(std::u16string_view t) {
    std::size_t i = 0;
    while (i < t.size() && IsBlank(t[i])) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
    long long v = 0;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
        v = v * 10 + (t[i] - u'0');
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    return static_cast<LONG>(v);
}

void Empty(CZRBuffer& b) {
    if (b.Get()) b.Get()->SetData(nullptr, 0);
}

}  // namespace

void WebPresenceRequest::Clear() {
    uin = 0;
    Empty(sigt);
    Empty(sigu);
}

bool WebPresenceRequest::Parse(std::u16string_view raw) {
    Clear();
    std::u16string text = TextCase::Fold(Trim(raw));
    std::u16string_view value;
    if (!FindValue(text, u"uin=", &value)) return false;
    uin = static_cast<DWORD>(ReadInt(value));
    if (!FindValue(text, u"service=", &value)) return true;
    if (!FindValue(text, u"sigt=", &value)) return true;
    if (!Util::Encode::Decode16(value, sigt)) return true;
    if (FindValue(text, u"sigu=", &value)) Util::Encode::Decode16(value, sigu);
    return true;
}
