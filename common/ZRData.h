#pragma once
// Property bags (IZRData) and byte buffers (IZRBuffer): how every protocol message, setting
// and API parameter crosses the client.
#include "com/Bstr.h"
#include "com/ComObject.h"

#include <cstddef>
#include <string_view>

/// Value type codes of a bag entry. The protocol's field engine relies on 1..7 as listed;
/// 2, 4 and 6 are the unsigned widths the wire bodies use.
enum ZRDataType : DWORD {
    ZRDT_NONE = 0,
    ZRDT_BOOL = 1,
    ZRDT_BYTE = 2,    // unsigned 8-bit
    ZRDT_CHAR = 3,    // signed 8-bit
    ZRDT_WORD = 4,    // unsigned 16-bit
    ZRDT_SHORT = 5,   // signed 16-bit
    ZRDT_DWORD = 6,   // unsigned 32-bit
    ZRDT_LONG = 7,    // signed 32-bit
    ZRDT_INT64 = 8,   // signed 64-bit
    ZRDT_STRING = 9,  // UTF-16 text
    ZRDT_BUFFER = 10, // IZRBuffer reference
    ZRDT_DATA = 12,   // nested IZRData reference
};

struct IZRBuffer : IUnknown {
    /// Start of the bytes; null while the buffer is empty.
    virtual BYTE* GetData() = 0;
    virtual DWORD GetSize() = 0;
    /// Replaces the contents with a copy of `size` bytes (data may be null when size is 0).
    virtual HRESULT SetData(const BYTE* data, DWORD size) = 0;
    virtual HRESULT Append(const BYTE* data, DWORD size) = 0;
    /// Resizes to `size` zero-filled bytes and returns the data pointer (null on failure or 0).
    virtual BYTE* Alloc(DWORD size) = 0;
    /// Replaces the contents with a copy of another buffer's (none empties this one).
    virtual HRESULT CopyFrom(IZRBuffer* other) = 0;
};
LANYX_INTERFACE_ID(IZRBuffer, 0x6b1f0c52, 0x3d0a, 0x4c41, 0x9a, 0x1e, 0x25, 0x44, 0x7d, 0x90, 0x1c, 0x02);

/// Property bag keyed by wide text. Setting a key replaces its value and type; getters fail
/// with E_FAIL for a missing key or a different type, E_POINTER for a null key or out-pointer.
/// Entries keep their insertion order. Keys compare exactly (case matters).
struct IZRData : IUnknown {
    virtual HRESULT GetBool(LPCWSTR key, BOOL* value) = 0;
    virtual HRESULT SetBool(LPCWSTR key, BOOL value) = 0;
    virtual HRESULT GetByte(LPCWSTR key, BYTE* value) = 0;
    virtual HRESULT SetByte(LPCWSTR key, BYTE value) = 0;
    virtual HRESULT GetChar(LPCWSTR key, std::int8_t* value) = 0;
    virtual HRESULT SetChar(LPCWSTR key, std::int8_t value) = 0;
    virtual HRESULT GetWord(LPCWSTR key, WORD* value) = 0;
    virtual HRESULT SetWord(LPCWSTR key, WORD value) = 0;
    virtual HRESULT GetShort(LPCWSTR key, SHORT* value) = 0;
    virtual HRESULT SetShort(LPCWSTR key, SHORT value) = 0;
    virtual HRESULT GetDWord(LPCWSTR key, DWORD* value) = 0;
    virtual HRESULT SetDWord(LPCWSTR key, DWORD value) = 0;
    virtual HRESULT GetLong(LPCWSTR key, LONG* value) = 0;
    virtual HRESULT SetLong(LPCWSTR key, LONG value) = 0;
    virtual HRESULT GetInt64(LPCWSTR key, LONGLONG* value) = 0;
    virtual HRESULT SetInt64(LPCWSTR key, LONGLONG value) = 0;

    /// Text out as a new BSTR the caller frees with SysFreeString.
    virtual HRESULT GetString(LPCWSTR key, BSTR* value) = 0;
    /// Stores a copy of `length` UTF-16 units (the text may hold NULs).
    virtual HRESULT SetStringLen(LPCWSTR key, const OLECHAR* text, DWORD length) = 0;
    /// Stores a copy of a NUL-terminated text (null stores the empty text).
    virtual HRESULT SetString(LPCWSTR key, LPCWSTR text) = 0;

    /// Out: a new reference to the stored buffer.
    virtual HRESULT GetBuffer(LPCWSTR key, IZRBuffer** value) = 0;
    /// Stores a reference to the buffer (null is refused with E_POINTER).
    virtual HRESULT SetBuffer(LPCWSTR key, IZRBuffer* value) = 0;
    /// Out: a new reference to the nested bag.
    virtual HRESULT GetData(LPCWSTR key, IZRData** value) = 0;
    /// Stores a reference to the nested bag. A bag that would end up inside itself is refused
    /// with E_INVALIDARG.
    virtual HRESULT SetData(LPCWSTR key, IZRData* value) = 0;

    /// The type code of a key, E_FAIL when it is missing.
    virtual HRESULT GetType(LPCWSTR key, DWORD* type) = 0;
    /// S_OK when the key exists, S_FALSE otherwise.
    virtual HRESULT HasKey(LPCWSTR key) = 0;
    /// S_OK when removed, S_FALSE when it was not there.
    virtual HRESULT Remove(LPCWSTR key) = 0;
    virtual HRESULT Clear() = 0;
    virtual DWORD GetCount() = 0;
    /// Key of the entry at `index` in insertion order, as a new BSTR.
    virtual HRESULT GetKeyAt(DWORD index, BSTR* key) = 0;

    /// Serialises the whole bag (nested bags included) into a new buffer; see ZRDataFormat.h.
    virtual HRESULT Serialize(IZRBuffer** out) = 0;
    /// Replaces the whole content with a serialised bag. Malformed input returns E_FAIL and
    /// leaves the bag as it was.
    virtual HRESULT LoadFromBuffer(const BYTE* data, DWORD size) = 0;
};
LANYX_INTERFACE_ID(IZRData, 0x0f4a7e21, 0x5c3b, 0x4f0e, 0x8d, 0x61, 0x3a, 0x2c, 0x90, 0x11, 0x7b, 0xe4);

namespace Util::Data {
/// A new, empty bag with one reference in *out (null on failure).
HRESULT CreateZRData(IZRData** out);
/// A new, empty buffer with one reference in *out (null on failure).
HRESULT CreateZRBuffer(IZRBuffer** out);

/// Convenience for code that holds smart pointers.
ComPtr<IZRData> NewData();
ComPtr<IZRBuffer> NewBuffer();
ComPtr<IZRBuffer> NewBuffer(const void* data, std::size_t size);

/// Reads a text entry into a std::u16string; false when missing or not text.
bool GetText(IZRData* bag, LPCWSTR key, std::u16string* out);
}  // namespace Util::Data

/// Value wrapper around at most one IZRBuffer. One that holds none reads as empty; writes
/// create the buffer on demand.
class CZRBuffer {
public:
    CZRBuffer() = default;
    explicit CZRBuffer(IZRBuffer* b) : m_p(b) {}
    CZRBuffer(const CZRBuffer&) = default;
    CZRBuffer(CZRBuffer&&) noexcept = default;
    CZRBuffer& operator=(const CZRBuffer&) = default;
    CZRBuffer& operator=(CZRBuffer&&) noexcept = default;

    BYTE* GetData() const { return m_p ? m_p->GetData() : nullptr; }
    DWORD GetSize() const { return m_p ? m_p->GetSize() : 0; }
    std::basic_string_view<BYTE> View() const { return {GetData(), GetSize()}; }
    bool SetData(const void* data, DWORD size);
    bool Append(const void* data, DWORD size);
    BYTE* Alloc(DWORD size);
    bool CopyFrom(const CZRBuffer& other);

    IZRBuffer* Get() const { return m_p.Get(); }
    /// Takes an extra reference to b (or none).
    void Attach(IZRBuffer* b) { m_p = ComPtr<IZRBuffer>(b); }
    /// Hands the held reference to the caller.
    [[nodiscard]] IZRBuffer* Detach() { return m_p.Detach(); }
    IZRBuffer** Put() { return m_p.Put(); }

private:
    bool Ensure();
    ComPtr<IZRBuffer> m_p;
};
