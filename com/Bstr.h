#pragma once
// BSTR: UTF-16 text with a 32-bit byte-length prefix in front of the pointer and a NUL after
// the text, so it may hold embedded NULs. A null BSTR counts as the empty text.
#include "com/ComBase.h"

#include <string>
#include <string_view>

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT chars);
/// Allocates a BSTR holding `bytes` raw bytes (rounded up with a NUL character after them).
BSTR SysAllocStringByteLen(const char* data, UINT bytes);
void SysFreeString(BSTR b);
UINT SysStringLen(BSTR b);
UINT SysStringByteLen(BSTR b);
/// Replaces *b with a copy of text; returns FALSE (and leaves *b) when memory runs out.
BOOL SysReAllocString(BSTR* b, const OLECHAR* text);

/// Owning BSTR holder.
class CBstr {
public:
    CBstr() = default;
    explicit CBstr(std::u16string_view text) : m_b(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    CBstr(const CBstr& o) : m_b(o.m_b ? SysAllocStringLen(o.m_b, SysStringLen(o.m_b)) : nullptr) {}
    CBstr(CBstr&& o) noexcept : m_b(o.m_b) { o.m_b = nullptr; }
    CBstr& operator=(CBstr o) noexcept {
        std::swap(m_b, o.m_b);
        return *this;
    }
    ~CBstr() { SysFreeString(m_b); }

    static CBstr Adopt(BSTR b) {
        CBstr r;
        r.m_b = b;
        return r;
    }
    BSTR Get() const { return m_b; }
    BSTR* Put() {
        SysFreeString(m_b);
        m_b = nullptr;
        return &m_b;
    }
    [[nodiscard]] BSTR Detach() {
        BSTR b = m_b;
        m_b = nullptr;
        return b;
    }
    UINT Length() const { return SysStringLen(m_b); }
    std::u16string_view View() const { return m_b ? std::u16string_view(m_b, SysStringLen(m_b)) : std::u16string_view(); }
    std::u16string Str() const { return std::u16string(View()); }

private:
    BSTR m_b = nullptr;
};
