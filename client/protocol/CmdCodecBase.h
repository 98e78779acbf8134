#pragma once
// The codec interface and the declarative field engine every command codec is built on.
#include "common/ZRData.h"
#include "client/protocol/ZRCommPack.h"

#include <optional>

/// Converts one command's property bag into body bytes and back.
struct IZRCmdCodec : IUnknown {
    /// 0; E_INVALIDARG without a bag or out pointer; E_FAIL when a field fails. *out is set to
    /// none first and filled only on success (an empty body gives an empty buffer).
    virtual HRESULT Encode(IZRData* bag, IZRBuffer** out) = 0;
    /// 0; E_INVALIDARG without a body or out pointer; E_FAIL when a field fails (*out none).
    /// `context` is the request a reply answers, or none.
    virtual HRESULT Decode(IZRBuffer* body, IZRData** out, IZRData* context) = 0;
};

/// How one field is laid out on the wire.
enum class FieldKind : int {
    Number = 0,        // 1, 2 or 4 bytes by type code
    DelimitedText = 1, // text then a delimiter byte
    CountedText = 2,   // length then text
    FixedText = 3,     // text padded with zeros to a fixed length (-1: all remaining on decode)
    DelimitedBytes = 4,
    CountedBytes = 5,
    FixedBytes = 6,    // exactly the parameter's count (-1: all remaining on decode)
};

struct FieldSpec {
    FieldKind kind;
    int parameter;  // type code, delimiter, width of the length, or fixed count
    bool boolAsByte;
    bool bigEndian;
    bool utf8;
};

class CCmdCodecBase : public IZRCmdCodec {
public:
    CCmdCodecBase(const CCmdCodecBase&) = delete;
    CCmdCodecBase& operator=(const CCmdCodecBase&) = delete;

    HRESULT QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override;

    HRESULT Encode(IZRData* bag, IZRBuffer** out) override;
    HRESULT Decode(IZRBuffer* body, IZRData** out, IZRData* context) override;

protected:
    CCmdCodecBase() = default;
    virtual ~CCmdCodecBase() = default;

    /// Writes the body of m_encodeBag; false when a field failed.
    virtual bool EncodeBody() = 0;
    /// Fills m_decodeBag from the packer; false when a field failed.
    virtual bool DecodeBody(IZRData* context) = 0;

    /// A field description carrying the codec's current flags.
    FieldSpec Field(FieldKind kind, int parameter) const { return {kind, parameter, m_boolAsByte, m_bigEndian, m_utf8}; }
    [[nodiscard]] bool EncodeField(const FieldSpec& spec, LPCWSTR key);
    [[nodiscard]] bool DecodeField(const FieldSpec& spec, LPCWSTR key);

    // Shorthands for the widths the bodies use.
    [[nodiscard]] bool PutU8(LPCWSTR key) { return EncodeField(Field(FieldKind::Number, ZRDT_BYTE), key); }
    [[nodiscard]] bool PutU16(LPCWSTR key) { return EncodeField(Field(FieldKind::Number, ZRDT_WORD), key); }
    [[nodiscard]] bool PutU32(LPCWSTR key) { return EncodeField(Field(FieldKind::Number, ZRDT_DWORD), key); }
    [[nodiscard]] bool PutBuf32(LPCWSTR key) { return EncodeField(Field(FieldKind::CountedBytes, 4), key); }
    [[nodiscard]] bool PutTxt32(LPCWSTR key) { return EncodeField(Field(FieldKind::CountedText, 4), key); }
    [[nodiscard]] bool GetU8(LPCWSTR key) { return DecodeField(Field(FieldKind::Number, ZRDT_BYTE), key); }
    [[nodiscard]] bool GetU16(LPCWSTR key) { return DecodeField(Field(FieldKind::Number, ZRDT_WORD), key); }
    [[nodiscard]] bool GetU32(LPCWSTR key) { return DecodeField(Field(FieldKind::Number, ZRDT_DWORD), key); }
    [[nodiscard]] bool GetBuf32(LPCWSTR key) { return DecodeField(Field(FieldKind::CountedBytes, 4), key); }

    bool m_boolAsByte = true;
    bool m_bigEndian = true;
    bool m_utf8 = false;
    IZRData* m_encodeBag = nullptr;  // held by Encode for the duration
    ComPtr<IZRData> m_decodeBag;
    std::optional<CZRCommPack> m_pack;  // lives for one Encode or Decode

private:
    void ResetFlags();
    [[nodiscard]] bool EncodeNumber(const FieldSpec& spec, LPCWSTR key);
    [[nodiscard]] bool DecodeNumber(const FieldSpec& spec, LPCWSTR key);
    [[nodiscard]] bool WriteLength(int width, std::size_t length, bool bigEndian);
    [[nodiscard]] bool ReadLength(int width, bool bigEndian, std::size_t* length);
    [[nodiscard]] bool EncodeBytes(const FieldSpec& spec, const BYTE* data, std::size_t n);
    [[nodiscard]] bool DecodeBytes(const FieldSpec& spec, const BYTE** data, std::size_t* n);

    ULONG m_refCount = 1;
};
