/*
 * Drives one codec pass. Encode and Decode reset the per-call flags, create a fresh packer, run
 * the subclass's EncodeBody or DecodeBody, and tear the packer down again whatever the outcome.
 * Subclasses describe each field with a FieldSpec and call EncodeField or DecodeField, which move
 * values between the bag held for the pass and the packer. Numbers follow the spec's type code,
 * text is converted between UTF-16 and UTF-8 or GBK, and bytes are delimited, length-prefixed or
 * fixed-size. Any failed field makes the whole call return E_FAIL with no output.
 */
#include "client/protocol/CmdCodecBase.h"

#include "common/TextConv.h"

#include <limits>
#include <string>

// The object starts with one reference from construction and deletes itself when the count reaches
// zero.
ULONG CCmdCodecBase::Release() {
    ULONG left = --m_refCount;
    if (left == 0) delete this;
    return left;
}

void CCmdCodecBase::ResetFlags() {
    // Flags return to their defaults at the start of every pass. A body that switches one, as the
    // chat codec does with UTF-8, therefore does not carry it into the next call on the same
    // codec.
    m_boolAsByte = true;
    m_bigEndian = true;
    m_utf8 = false;
}

HRESULT CCmdCodecBase::Encode(IZRData* bag, IZRBuffer** out) {
    // *out is cleared before the arguments are checked, so a failing call never leaves a stale
    // pointer behind.
    if (out) *out = nullptr;
    if (!bag || !out) return E_INVALIDARG;
    ResetFlags();
    // The extra reference keeps the bag alive for the whole pass, since m_encodeBag itself is a
    // raw pointer.
    ComPtr<IZRData> hold(bag);
    m_encodeBag = bag;
    m_pack.emplace();
    bool ok = EncodeBody();
    IZRBuffer* body = nullptr;
    // The buffer is taken only after every field succeeded; a half-written body is discarded
    // together with the packer.
    if (ok) ok = m_pack->TakeBuffer(&body);
    // Both are cleared on every path, so an EncodeField call made outside a pass fails its null
    // check.
    m_encodeBag = nullptr;
    m_pack.reset();
    if (!ok) return E_FAIL;
    *out = body;
    return S_OK;
}

HRESULT CCmdCodecBase::Decode(IZRBuffer* body, IZRData** out, IZRData* context) {
    if (out) *out = nullptr;
    if (!body || !out) return E_INVALIDARG;
    ResetFlags();
    // Each pass decodes into a brand-new bag; a bag from an earlier decode is never reused.
    m_decodeBag = Util::Data::NewData();
    if (!m_decodeBag) return E_OUTOFMEMORY;
    // Fields are read straight from the body, which nothing changes while it is decoded; every
    // value taken from it is copied into the bag.
    ComPtr<IZRBuffer> hold(body);
    m_pack.emplace();
    // A failed SetReadView skips DecodeBody entirely and is treated like a failed field.
    bool ok = m_pack->SetReadView(body->GetData(), body->GetSize()) && DecodeBody(context);
    m_pack.reset();
    // Moving the bag out leaves m_decodeBag empty after the pass; on failure the partial bag is
    // released right here.
    ComPtr<IZRData> result = std::move(m_decodeBag);
    if (!ok) return E_FAIL;
    *out = result.Detach();
    return S_OK;
}

bool CCmdCodecBase::EncodeField(const FieldSpec& spec, LPCWSTR key) {
    // Fails when called outside Encode, where neither the bag nor the packer exists.
    if (!m_encodeBag || !m_pack) return false;
    switch (spec.kind) {
    case FieldKind::Number:
        return EncodeNumber(spec, key);
    case FieldKind::DelimitedText:
    case FieldKind::CountedText:
    case FieldKind::FixedText: {
        std::u16string text;
        if (!Util::Data::GetText(m_encodeBag, key, &text)) return false;
        // A missing key fails the field. The text is then converted by the spec's flag, and the
        // converted bytes decide the written length: two CJK characters become six UTF-8 bytes or
        // four GBK bytes.
        std::string bytes = spec.utf8 ? TextConv::WideToUtf8(text) : TextConv::WideToGbk(text);
        return EncodeBytes(spec, reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
    }
    case FieldKind::DelimitedBytes:
    case FieldKind::CountedBytes:
    case FieldKind::FixedBytes: {
        ComPtr<IZRBuffer> buffer;
        if (FAILED(m_encodeBag->GetBuffer(key, buffer.Put())) || !buffer) return false;
        return EncodeBytes(spec, buffer->GetData(), buffer->GetSize());
    }
    }
    // Reached only for a kind outside the enum.
    return false;
}

bool CCmdCodecBase::EncodeNumber(const FieldSpec& spec, LPCWSTR key) {
    IZRData* bag = m_encodeBag;
    // For numbers the spec's parameter is a type code, not a width.
    switch (spec.parameter) {
    case ZRDT_BOOL: {
        BOOL v;
        if (FAILED(bag->GetBool(key, &v))) return false;
        // A BOOL goes out as one byte by default, or as four bytes in the spec's byte order when
        // boolAsByte is off.
        return spec.boolAsByte ? m_pack->PutByte(BYTE(v)) : m_pack->PutDWord(DWORD(v), spec.bigEndian);
    }
    case ZRDT_BYTE: {
        BYTE v;
        return SUCCEEDED(bag->GetByte(key, &v)) && m_pack->PutByte(v);
    }
    case ZRDT_CHAR: {
        // Signed values keep their bit pattern on the wire: a CHAR of -1 is written as 0xFF.
        std::int8_t v;
        return SUCCEEDED(bag->GetChar(key, &v)) && m_pack->PutByte(BYTE(v));
    }
    case ZRDT_WORD: {
        WORD v;
        return SUCCEEDED(bag->GetWord(key, &v)) && m_pack->PutWord(v, spec.bigEndian);
    }
    case ZRDT_SHORT: {
        SHORT v;
        return SUCCEEDED(bag->GetShort(key, &v)) && m_pack->PutWord(WORD(v), spec.bigEndian);
    }
    case ZRDT_DWORD: {
        DWORD v;
        return SUCCEEDED(bag->GetDWord(key, &v)) && m_pack->PutDWord(v, spec.bigEndian);
    }
    case ZRDT_LONG: {
        LONG v;
        return SUCCEEDED(bag->GetLong(key, &v)) && m_pack->PutDWord(DWORD(v), spec.bigEndian);
    }
    default:
        // Any other type code fails the field.
        return false;
    }
}

bool CCmdCodecBase::WriteLength(int width, std::size_t length, bool bigEndian) {
    // A length that does not fit its width would make the peer misread the rest of the body.
    switch (width) {
    case 1:
        // With width 1, a 300-byte text fails here instead of writing 300 & 0xFF = 44 as its
        // length.
        return length <= 0xFF && m_pack->PutByte(BYTE(length));
    case 2:
        return length <= 0xFFFF && m_pack->PutWord(WORD(length), bigEndian);
    case 4:
        // Four-byte lengths stop at 0x7FFFFFFF, matching ReadLength, which refuses a length with
        // the top bit set.
        return length <= 0x7FFFFFFF && m_pack->PutDWord(DWORD(length), bigEndian);
    default:
        return true;  // other widths carry no length
    }
}

bool CCmdCodecBase::EncodeBytes(const FieldSpec& spec, const BYTE* data, std::size_t n) {
    switch (spec.kind) {
    case FieldKind::DelimitedText:
    case FieldKind::DelimitedBytes:
        // The delimiter is the spec's parameter cut to one byte, written after the data.
        return m_pack->PutBytes(data, n) && m_pack->PutByte(BYTE(spec.parameter));
    case FieldKind::CountedText:
    case FieldKind::CountedBytes:
        // The length comes first in the spec's width: width 4, big-endian, with 5 bytes of data
        // gives 00 00 00 05 followed by the data.
        return WriteLength(spec.parameter, n, spec.bigEndian) && m_pack->PutBytes(data, n);
    case FieldKind::FixedText: {
        // A negative fixed count writes the data as it is, with no padding.
        if (spec.parameter < 0) return m_pack->PutBytes(data, n);
        std::size_t fixed = std::size_t(spec.parameter);
        // Cutting a text short would change what the peer reads, so a long one fails.
        if (n > fixed) return false;
        // Padding is written from this zero block in chunks of at most 64 bytes. A 3-byte text in
        // a 150-byte field is followed by 64, 64 and 19 zeros.
        static const BYTE kZeros[64] = {};
        if (!m_pack->PutBytes(data, n)) return false;
        for (std::size_t left = fixed - n; left > 0;) {
            std::size_t step = std::min(left, sizeof kZeros);
            if (!m_pack->PutBytes(kZeros, step)) return false;
            left -= step;
        }
        return true;
    }
    case FieldKind::FixedBytes:
        // Fixed byte fields write whatever the buffer holds; the parameter is not compared with
        // its size on encode.
        return m_pack->PutBytes(data, n);
    default:
        return false;
    }
}

bool CCmdCodecBase::DecodeField(const FieldSpec& spec, LPCWSTR key) {
    // Fails outside Decode, where no bag or packer exists.
    if (!m_decodeBag || !m_pack) return false;
    if (spec.kind == FieldKind::Number) return DecodeNumber(spec, key);

    const BYTE* data = nullptr;
    std::size_t n = 0;
    // Every non-number kind first reads its raw bytes; the kind then decides whether they become a
    // string or a buffer.
    if (!DecodeBytes(spec, &data, &n)) return false;
    switch (spec.kind) {
    case FieldKind::DelimitedText:
    case FieldKind::CountedText:
    case FieldKind::FixedText: {
        std::string_view bytes(reinterpret_cast<const char*>(data), n);
        std::u16string text = spec.utf8 ? TextConv::Utf8ToWide(bytes) : TextConv::GbkToWide(bytes);
        // The string is stored with an explicit length rather than relying on a terminator.
        return SUCCEEDED(m_decodeBag->SetStringLen(key, text.data(), DWORD(text.size())));
    }
    default: {
        // Byte kinds go into a new buffer under the key; a failed allocation fails the field.
        ComPtr<IZRBuffer> buffer = Util::Data::NewBuffer(data, n);
        return buffer && SUCCEEDED(m_decodeBag->SetBuffer(key, buffer.Get()));
    }
    }
}

bool CCmdCodecBase::DecodeNumber(const FieldSpec& spec, LPCWSTR key) {
    IZRData* bag = m_decodeBag.Get();
    BYTE b;
    WORD w;
    DWORD d;
    switch (spec.parameter) {
    case ZRDT_BOOL:
        // The width read must match what EncodeNumber wrote under the same flag: one byte, or four
        // in the spec's order.
        if (spec.boolAsByte) return m_pack->GetByte(&b) && SUCCEEDED(bag->SetBool(key, BOOL(b)));
        return m_pack->GetDWord(&d, spec.bigEndian) && SUCCEEDED(bag->SetBool(key, BOOL(d)));
    case ZRDT_BYTE:
        return m_pack->GetByte(&b) && SUCCEEDED(bag->SetByte(key, b));
    case ZRDT_CHAR:
        // A byte of 0xFF read for a CHAR is stored as -1.
        return m_pack->GetByte(&b) && SUCCEEDED(bag->SetChar(key, std::int8_t(b)));
    case ZRDT_WORD:
        return m_pack->GetWord(&w, spec.bigEndian) && SUCCEEDED(bag->SetWord(key, w));
    case ZRDT_SHORT:
        // A SHORT reinterprets the word read, so 0xFFFE becomes -2.
        return m_pack->GetWord(&w, spec.bigEndian) && SUCCEEDED(bag->SetShort(key, SHORT(w)));
    case ZRDT_DWORD:
        return m_pack->GetDWord(&d, spec.bigEndian) && SUCCEEDED(bag->SetDWord(key, d));
    case ZRDT_LONG:
        return m_pack->GetDWord(&d, spec.bigEndian) && SUCCEEDED(bag->SetLong(key, LONG(d)));
    default:
        return false;
    }
}

bool CCmdCodecBase::ReadLength(int width, bool bigEndian, std::size_t* length) {
    BYTE b;
    WORD w;
    DWORD d;
    switch (width) {
    case 1:
        if (!m_pack->GetByte(&b)) return false;
        *length = b;
        return true;
    case 2:
        if (!m_pack->GetWord(&w, bigEndian)) return false;
        *length = w;
        return true;
    case 4:
        // The length is a signed number on the wire: a negative one is refused.
        if (!m_pack->GetDWord(&d, bigEndian) || LONG(d) < 0) return false;
        *length = d;
        return true;
    // Unlike WriteLength, an unknown width fails here, because a counted field cannot be read
    // without a length.
    default:
        return false;
    }
}

bool CCmdCodecBase::DecodeBytes(const FieldSpec& spec, const BYTE** data, std::size_t* n) {
    switch (spec.kind) {
    case FieldKind::CountedText:
    case FieldKind::CountedBytes:
        return ReadLength(spec.parameter, spec.bigEndian, n) && m_pack->GetBytes(*n, data);
    case FieldKind::FixedText:
    case FieldKind::FixedBytes:
        *n = spec.parameter == -1 ? m_pack->Remaining() : std::size_t(spec.parameter);
        if (spec.parameter < -1) return false;
        return m_pack->GetBytes(*n, data);
    case FieldKind::DelimitedText:
    case FieldKind::DelimitedBytes: {
        bool found = false;
        if (!m_pack->CountToDelimiter(BYTE(spec.parameter), n, &found)) return false;
        if (!m_pack->GetBytes(*n, data)) return false;
        // The delimiter is consumed only when it was found. It is not returned as data, and the
        // next field starts after it.
        return !found || m_pack->Skip(1);
    }
    default:
        return false;
    }
}
