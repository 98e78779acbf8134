#pragma once
// CYomiParams: an ordered list of key-value pairs, keys compared ignoring case and not unique.
#include "api/ApiDispatch.h"
#include "platform/imapi/YomiInterfaces.h"

#include <string>
#include <vector>

class CYomiParams final : public CApiDispatch<IYomiParams> {
public:
    /// Longest key kept; longer keys are cut.
    static constexpr std::size_t kMaxKey = 63;

    explicit CYomiParams(IUnknown* outer);

    HRESULT get_Count(LONG* plCount) override;
    /// Copies the first entry whose key equals the text of vKey (ignoring case); S_OK with
    /// pValue untouched when there is none.
    HRESULT get_Value(VARIANT vKey, VARIANT* pValue) override;
    /// VT_EMPTY removes the first matching entry; anything else appends a new entry.
    HRESULT put_Value(VARIANT vKey, VARIANT value) override;
    HRESULT get_Keys(IDispatch** ppKeys) override;
    HRESULT get_Values(IDispatch** ppValues) override;

    /// A new, empty bag.
    static ComPtr<IYomiParams> Create();

protected:
    void* FindInterface(REFIID riid) override;

private:
    struct Entry {
        std::u16string key;
        CVariant value;
    };
    std::vector<Entry> m_entries;
};
