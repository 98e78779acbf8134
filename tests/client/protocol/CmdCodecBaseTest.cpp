/*
 * Checks the shared field encoding and decoding of CCmdCodecBase through a small codec whose body
 * is one field stored under the key "v". Each Row gives the field's kind and parameter, how to
 * fill the bag, the expected wire bytes and the per-call flags. The flags go into the base's
 * m_boolAsByte and m_utf8 at the start of every body call. When decoding leaves bytes over, one
 * more byte is read as "after", which shows where the field stopped reading. The last test checks
 * that a flag set during one call does not carry into the next call.
 */
#include "client/protocol/CmdCodecBase.h"

#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A codec whose body is one field of the row under test.
class OneFieldCodec final : public CCmdCodecBase {
public:
    // The wanted flags are kept here and copied by Apply on every body call, because the base puts
    // m_boolAsByte and m_utf8 back to their defaults before each call, as the last test checks.
    OneFieldCodec(FieldKind kind, int parameter, bool boolAsByte, bool utf8)
        : m_kind(kind), m_parameter(parameter), m_wantBoolAsByte(boolAsByte), m_wantUtf8(utf8) {}

protected:
    bool EncodeBody() override {
        Apply();
        return EncodeField(Field(m_kind, m_parameter), u"v");
    }
    bool DecodeBody(IZRData*) override {
        Apply();
        // If exactly the field's bytes were given, nothing more is read. Otherwise one byte is
        // decoded as "after". For example, DelimitedBytes '|' over {'a','|',7} gives v = "a" and
        // after = 7.
        return DecodeField(Field(m_kind, m_parameter), u"v") && (m_pack->Remaining() == 0 || Trailer());
    }

private:
    void Apply() {
        m_boolAsByte = m_wantBoolAsByte;
        m_utf8 = m_wantUtf8;
    }
    // A byte after the field shows where the field's decoding stopped.
    bool Trailer() { return DecodeField(Field(FieldKind::Number, ZRDT_BYTE), u"after"); }

    FieldKind m_kind;
    int m_parameter;
    bool m_wantBoolAsByte, m_wantUtf8;
};

using Fill = std::function<void(IZRData*)>;

// The meaning of parameter depends on kind: a ZRDT type for Number, the delimiter byte for the
// delimited kinds, the length width in bytes for the counted kinds, and the byte count for the
// fixed kinds, where -1 means all remaining bytes. With ok = false, Encode must return E_FAIL and
// no buffer.
struct Row {
    const char* name;
    FieldKind kind;
    int parameter;
    Fill fill;
    Bytes wire;  // empty with ok = false: encoding fails
    bool ok = true;
    bool boolAsByte = true;
    bool utf8 = false;
};

// A new codec for each call, so no state is shared between the encode and decode halves of a row;
// Adopt takes the object's first reference.
ComPtr<IZRCmdCodec> Codec(const Row& r) {
    return ComPtr<IZRCmdCodec>::Adopt(new OneFieldCodec(r.kind, r.parameter, r.boolAsByte, r.utf8));
}

std::vector<Row> Rows() {
    // Each helper returns a closure that holds its bytes or text by value, so the fill still works
    // after Rows returns.
    auto buf = [](Bytes b) { return [b](IZRData* d) { d->SetBuffer(u"v", MakeBuffer(b).Get()); }; };
    auto text = [](std::u16string t) { return [t](IZRData* d) { d->SetString(u"v", t.c_str()); }; };
    // Multi-byte numbers are big-endian, for example 0x1234 becomes 12 34, and a bool takes 4
    // bytes when boolAsByte is false. A count gives the length of the encoded bytes: "中a" counts 3
    // in GBK but 4 in UTF-8. Fixed text is padded with zeros and fails if too long; INT64 and a
    // missing key also fail.
    return {
        {"bool as byte", FieldKind::Number, ZRDT_BOOL, [](IZRData* d) { d->SetBool(u"v", TRUE); }, {0x01}},
        {"bool as 32 bits", FieldKind::Number, ZRDT_BOOL, [](IZRData* d) { d->SetBool(u"v", TRUE); }, {0, 0, 0, 1}, true, false},
        {"unsigned byte", FieldKind::Number, ZRDT_BYTE, [](IZRData* d) { d->SetByte(u"v", 0xFE); }, {0xFE}},
        {"signed byte", FieldKind::Number, ZRDT_CHAR, [](IZRData* d) { d->SetChar(u"v", -1); }, {0xFF}},
        {"word", FieldKind::Number, ZRDT_WORD, [](IZRData* d) { d->SetWord(u"v", 0x1234); }, {0x12, 0x34}},
        {"short", FieldKind::Number, ZRDT_SHORT, [](IZRData* d) { d->SetShort(u"v", -2); }, {0xFF, 0xFE}},
        {"dword", FieldKind::Number, ZRDT_DWORD, [](IZRData* d) { d->SetDWord(u"v", 0x01020304); }, {1, 2, 3, 4}},
        {"long", FieldKind::Number, ZRDT_LONG, [](IZRData* d) { d->SetLong(u"v", -3); }, {0xFF, 0xFF, 0xFF, 0xFD}},
        {"64-bit is no wire type", FieldKind::Number, ZRDT_INT64, [](IZRData* d) { d->SetInt64(u"v", 1); }, {}, false},
        {"delimited text", FieldKind::DelimitedText, '|', text(u"ab"), {'a', 'b', '|'}},
        {"counted text, 1-byte length", FieldKind::CountedText, 1, text(u"ab"), {2, 'a', 'b'}},
        {"counted text, 2-byte length", FieldKind::CountedText, 2, text(u"ab"), {0, 2, 'a', 'b'}},
        {"counted text in GBK", FieldKind::CountedText, 4, text(u"中a"), {0, 0, 0, 3, 0xD6, 0xD0, 'a'}},
        {"counted text in UTF-8", FieldKind::CountedText, 4, text(u"中a"), {0, 0, 0, 4, 0xE4, 0xB8, 0xAD, 'a'}, true, true, true},
        {"fixed text padded with zeros", FieldKind::FixedText, 5, text(u"ab"), {'a', 'b', 0, 0, 0}},
        {"fixed text exactly full", FieldKind::FixedText, 2, text(u"ab"), {'a', 'b'}},
        {"fixed text too long", FieldKind::FixedText, 1, text(u"ab"), {}, false},
        {"delimited bytes", FieldKind::DelimitedBytes, 0, buf({1, 2}), {1, 2, 0}},
        {"counted bytes", FieldKind::CountedBytes, 2, buf({9, 8, 7}), {0, 3, 9, 8, 7}},
        {"empty counted bytes", FieldKind::CountedBytes, 4, buf({}), {0, 0, 0, 0}},
        {"fixed bytes", FieldKind::FixedBytes, 3, buf({4, 5, 6}), {4, 5, 6}},
        {"missing key", FieldKind::CountedBytes, 4, [](IZRData*) {}, {}, false},
    };
}

// For each row, the test encodes and compares the exact bytes, then decodes those bytes and checks
// that the type and the serialized bag match the input.
TEST(CmdCodecBase, EachKindEncodesAndDecodesItsWireForm) {
    for (const Row& r : Rows()) {
        SCOPED_TRACE(r.name);
        auto bag = Util::Data::NewData();
        r.fill(bag.Get());
        ComPtr<IZRBuffer> body;
        HRESULT hr = Codec(r)->Encode(bag.Get(), body.Put());
        if (!r.ok) {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_FALSE(body);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(BufferBytes(body.Get()), r.wire);

        // Decoding the wire form gives back the same value under the same type.
        ComPtr<IZRData> back;
        // Single-field bodies need no request context, so nullptr is passed.
        ASSERT_EQ(Codec(r)->Decode(MakeBuffer(r.wire).Get(), back.Put(), nullptr), S_OK);
        DWORD type = 0, backType = 0;
        ASSERT_EQ(bag->GetType(u"v", &type), S_OK);
        ASSERT_EQ(back->GetType(u"v", &backType), S_OK);
        EXPECT_EQ(backType, type);
        ComPtr<IZRBuffer> a, b;
        // Comparing the serialized bags compares values as well as types.
        bag->Serialize(a.Put());
        back->Serialize(b.Put());
        // Fixed text comes back with its zero padding (see "fixed text keeps its zero bytes"), so
        // "ab" in 5 bytes would not equal the input.
        if (r.kind != FieldKind::FixedText) {
            EXPECT_EQ(BufferBytes(a.Get()), BufferBytes(b.Get()));
        }
    }
}

// Each case decodes raw bytes and checks both the value of "v" and the byte that follows it. The
// cases show that a delimiter is used up but not stored, that -1 takes the rest, that a length
// width of 3 is refused, and that reading past the end fails.
TEST(CmdCodecBase, DecodingStopsWhereEachKindSays) {
    struct Case {
        const char* name;
        FieldKind kind;
        int parameter;
        Bytes wire;
        Bytes value;     // what "v" holds as bytes (texts are ASCII here)
        int after;       // the byte decoded after the field, -1 when none is left
        bool ok = true;
    } cases[] = {
        {"delimiter found, one byte skipped", FieldKind::DelimitedBytes, '|', {'a', '|', 7}, {'a'}, 7},
        {"no delimiter takes the rest", FieldKind::DelimitedBytes, '|', {'a', 'b'}, {'a', 'b'}, -1},
        {"delimiter first gives an empty value", FieldKind::DelimitedText, '|', {'|', 9}, {}, 9},
        {"nothing left fails", FieldKind::DelimitedBytes, '|', {}, {}, -1, false},
        {"fixed count", FieldKind::FixedBytes, 2, {1, 2, 3}, {1, 2}, 3},
        {"fixed count of zero", FieldKind::FixedBytes, 0, {5}, {}, 5},
        {"fixed count beyond the end fails", FieldKind::FixedBytes, 4, {1, 2, 3}, {}, -1, false},
        {"-1 takes all remaining", FieldKind::FixedBytes, -1, {1, 2, 3}, {1, 2, 3}, -1},
        {"-1 of nothing is empty", FieldKind::FixedText, -1, {}, {}, -1},
        {"fixed text keeps its zero bytes", FieldKind::FixedText, 3, {'a', 0, 0, 4}, {'a', 0, 0}, 4},
        {"length width 3 cannot be read", FieldKind::CountedBytes, 3, {0, 0, 1, 'a'}, {}, -1, false},
        {"1-byte length", FieldKind::CountedBytes, 1, {2, 'a', 'b', 6}, {'a', 'b'}, 6},
        {"length beyond the end", FieldKind::CountedText, 2, {0, 3, 'a', 'b'}, {}, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Codec reads only kind, parameter and the flags, so the fill and wire of this Row can
        // stay empty; the flags keep their defaults.
        Row row{c.name, c.kind, c.parameter, nullptr, {}};
        ComPtr<IZRData> out;
        HRESULT hr = Codec(row)->Decode(MakeBuffer(c.wire).Get(), out.Put(), nullptr);
        if (!c.ok) {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_FALSE(out);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        Bytes value;
        DWORD type = 0;
        ASSERT_EQ(out->GetType(u"v", &type), S_OK);
        // Text is copied one UTF-16 unit per byte, which is only right because these texts are
        // ASCII or zero bytes.
        if (type == ZRDT_STRING) {
            std::u16string t;
            Util::Data::GetText(out.Get(), u"v", &t);
            value.assign(t.begin(), t.end());
        } else {
            value = GetBufferBytes(out.Get(), u"v");
        }
        EXPECT_EQ(value, c.value);
        BYTE after = 0;
        // -1 means the field used up the whole input, so no trailer was decoded.
        EXPECT_EQ(out->GetByte(u"after", &after) == S_OK ? int(after) : -1, c.after);
    }
}

// SwitchingCodec sets m_utf8 only after its field is already encoded, so the flag could only
// affect a later call. Both rounds must give the GBK form, length 2 then D6 D0. If the flag stayed
// set, round 1 would carry a 3-byte UTF-8 length.
TEST(CmdCodecBase, FlagsReturnToTheirDefaultsForEveryCall) {
    // A codec that switches to UTF-8 for one call must not leave the next call in UTF-8.
    class SwitchingCodec final : public CCmdCodecBase {
    public:
        bool switchNow = true;

    protected:
        bool EncodeBody() override {
            bool ok = EncodeField(Field(FieldKind::CountedText, 1), u"v");
            if (switchNow) m_utf8 = true;
            return ok;
        }
        bool DecodeBody(IZRData*) override { return false; }
    };
    auto codec = ComPtr<SwitchingCodec>::Adopt(new SwitchingCodec);
    auto bag = Util::Data::NewData();
    bag->SetString(u"v", u"中");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ComPtr<IZRBuffer> body;
        ASSERT_EQ(codec->Encode(bag.Get(), body.Put()), S_OK);
        EXPECT_EQ(BufferBytes(body.Get()), (Bytes{2, 0xD6, 0xD0}));
    }
}

}  // namespace
