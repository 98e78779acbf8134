/*
 * Implements a key-value bag as a vector searched linearly, with keys compared ignoring case. The
 * constructor registers the Count and Value members in the dispatch table, so late-bound callers
 * reach the same methods as vtable callers. Reads convert any key type to text, while writes
 * accept only BSTR keys.
 */
#include "api/YomiParams.h"

#include "com/TextCase.h"

namespace {

/// The text of a key as a BSTR whatever its type: a number reads as its digits.
bool KeyText(const VARIANT& key, std::u16string* out) {
    // The length comes from SysStringLen, so embedded nulls are kept; a null BSTR is treated as
    // the empty string.
    if (key.vt == VT_BSTR) {
        *out = key.bstrVal ? std::u16string(key.bstrVal, SysStringLen(key.bstrVal)) : std::u16string();
        return true;
    }
    CVariant text;
    // Other types go through VariantChangeType, so VT_I4 42 looks up "42"; a type that cannot
    // convert makes get_Value return E_INVALIDARG.
    if (FAILED(VariantChangeType(&text, &key, 0, VT_BSTR))) return false;
    *out = std::u16string(text.Text());
    return true;
}

}  // namespace

CYomiParams::CYomiParams(IUnknown* outer) : CApiDispatch(outer) {
    // The get and put forms of Value share DISPID 2 and are told apart by their DispatchKind.
    Table()
        .Add(u"Count", 1, DispatchKind::PropertyGet, {},
             [this](DispatchCall& c) {
                 LONG n = 0;
                 HRESULT hr = get_Count(&n);
                 // get_Count cannot fail when given a non-null pointer, so the result is always a
                 // VT_I4 count.
                 c.result->vt = VT_I4;
                 c.result->lVal = n;
                 return hr;
             })
        .Add(u"Value", 2, DispatchKind::PropertyGet, {VT_VARIANT},
             [this](DispatchCall& c) { return get_Value(c.args[0], c.result); })
        .Add(u"Value", 2, DispatchKind::PropertyPut, {VT_VARIANT, VT_VARIANT},
             [this](DispatchCall& c) { return put_Value(c.args[0], c.args[1]); })
        .Add(u"Keys", 3, DispatchKind::PropertyGet, {}, [](DispatchCall&) { return E_NOTIMPL; })
        .Add(u"Values", 4, DispatchKind::PropertyGet, {}, [](DispatchCall&) { return E_NOTIMPL; });
}

void* CYomiParams::FindInterface(REFIID riid) {
    // Both IIDs resolve to the same IYomiParams pointer; any other IID gives null.
    if (riid == IidOf<IYomiParams>() || riid == IidOf<IDispatch>()) return static_cast<IYomiParams*>(this);
    return nullptr;
}

ComPtr<IYomiParams> CYomiParams::Create() { return MakeApiObject<IYomiParams, CYomiParams>(); }

HRESULT CYomiParams::get_Count(LONG* plCount) {
    if (!plCount) return E_INVALIDARG;
    *plCount = static_cast<LONG>(m_entries.size());
    return S_OK;
}

HRESULT CYomiParams::get_Value(VARIANT vKey, VARIANT* pValue) {
    if (!pValue) return E_INVALIDARG;
    std::u16string key;
    if (!KeyText(vKey, &key)) return E_INVALIDARG;
    for (const Entry& e : m_entries) {
        // The first match wins. With entries "Name"=1 and "NAME"=2, a lookup of "name" yields 1.
        if (TextCase::EqualsNoCase(e.key, key)) return VariantCopy(pValue, &e.value);
    }
    return S_OK;
}

HRESULT CYomiParams::put_Value(VARIANT vKey, VARIANT value) {
    // Unlike get_Value, no conversion is done here: a numeric key 5 is rejected, yet get_Value(5)
    // finds a stored key "5".
    if (vKey.vt != VT_BSTR || !vKey.bstrVal) return E_INVALIDARG;
    std::u16string_view key(vKey.bstrVal, SysStringLen(vKey.bstrVal));
    // Only the first match is removed, so a duplicated key needs one call per copy.
    if (value.vt == VT_EMPTY) {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (TextCase::EqualsNoCase(it->key, key)) {
                m_entries.erase(it);
                return S_OK;
            }
        }
    }
    Entry entry;
    // A 100-unit key is stored as its first 63 UTF-16 units.
    entry.key = std::u16string(key.substr(0, kMaxKey));
    // The copy happens before push_back, so a failed copy leaves the list unchanged.
    HRESULT hr = VariantCopy(&entry.value, &value);
    if (FAILED(hr)) return hr;
    m_entries.push_back(std::move(entry));
    return S_OK;
}

HRESULT CYomiParams::get_Keys(IDispatch** ppKeys) {
    if (ppKeys) *ppKeys = nullptr;
    return E_NOTIMPL;
}

HRESULT CYomiParams::get_Values(IDispatch** ppValues) {
    if (ppValues) *ppValues = nullptr;
    return E_NOTIMPL;
}
