/*
 * Implements the IZRData property bag and its binary form. Each bag keeps its entries in an
 * EntryStore, a single block holding the Entry array and the packed key characters. Every setter
 * funnels into Store, which builds the value first and then either replaces a matching entry in
 * place or appends a new one, so insertion order survives overwrites. Serialize writes the magic,
 * the version byte and a recursive body through WriteBody. LoadFromBuffer parses with ReadBody
 * into a separate store and swaps it in only when the whole input was consumed without error.
 */
#include "common/ZRData.h"

#include "common/ZRDataFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

namespace {

using Value = std::variant<LONGLONG, std::u16string, ComPtr<IZRBuffer>, ComPtr<IZRData>>;

// One bag entry. The key lives in the store's character area, and value holds the alternative
// matching type (LONGLONG for every integer type).
struct Entry {
    std::uint32_t keyOffset;  // into the store's key characters
    std::uint32_t keyLength;
    DWORD type;
    Value value;
};

// The entries of one bag and the characters of their keys, in a single block: a decoded push
// costs one allocation here however many fields it has. Keys never change once stored, so
// they are packed end to end; a removed key's characters are dropped at the next growth.
class EntryStore {
public:
    EntryStore() = default;
    EntryStore(const EntryStore&) = delete;
    EntryStore& operator=(const EntryStore&) = delete;
    ~EntryStore() { Release(); }

    // Exchanges every field, including the block itself, so no entry is copied or moved. Clear and
    // LoadFromBuffer rely on this to replace contents wholesale.
    void Swap(EntryStore& o) noexcept {
        std::swap(m_block, o.m_block);
        std::swap(m_entries, o.m_entries);
        std::swap(m_chars, o.m_chars);
        std::swap(m_count, o.m_count);
        std::swap(m_entryCapacity, o.m_entryCapacity);
        std::swap(m_charCount, o.m_charCount);
        std::swap(m_charCapacity, o.m_charCapacity);
        std::swap(m_droppedChars, o.m_droppedChars);
    }

    std::size_t Count() const { return m_count; }
    const Entry* begin() const { return m_entries; }
    const Entry* end() const { return m_entries + m_count; }
    Entry& operator[](std::size_t i) { return m_entries[i]; }
    std::u16string_view KeyOf(const Entry& e) const { return {m_chars + e.keyOffset, e.keyLength}; }

    Entry* Find(std::u16string_view key) {
        // Keys match exactly or not at all: the length, then the raw units.
        const std::size_t bytes = key.size() * sizeof(char16_t);
        for (std::size_t i = 0; i < m_count; ++i) {
            const Entry& e = m_entries[i];
            if (e.keyLength == key.size() && std::memcmp(m_chars + e.keyOffset, key.data(), bytes) == 0)
                return &m_entries[i];
        }
        return nullptr;
    }

    /// Room for at least `entries` entries without another allocation.
    bool Reserve(std::size_t entries) {
        return entries <= m_entryCapacity || Regrow(entries, m_charCapacity);
    }

    /// Adds a new key at the end; false (nothing changed, value untouched) when out of memory.
    bool Add(std::u16string_view key, DWORD type, Value& value) {
        const std::size_t live = m_charCount - m_droppedChars;
        // Live key characters must stay within 32 bits, because keyOffset and keyLength are stored
        // as uint32_t.
        if (key.size() > kMaxChars - live) return false;
        const bool entriesFull = m_count == m_entryCapacity;
        if (entriesFull || key.size() > m_charCapacity - m_charCount) {
            // Entries grow only when full. Otherwise the block is rebuilt at the same entry
            // capacity, just to make room for characters.
            std::size_t entries = entriesFull ? Grown(m_entryCapacity, kFirstEntries) : m_entryCapacity;
            std::size_t chars = m_charCapacity;  // enough once removed keys are dropped
            // Example: with capacity 128, 120 characters used and 40 of them dropped, a 10-unit
            // key needs 90, so the capacity stays 128. With none dropped it needs 130, so the
            // capacity becomes max(130, 512) = 512.
            if (live + key.size() > chars) chars = std::max(live + key.size(), Grown(chars, kFirstChars));
            if (!Regrow(entries, std::min(chars, kMaxChars))) return false;
        }
        if (!key.empty()) std::memcpy(m_chars + m_charCount, key.data(), key.size() * sizeof(char16_t));
        // The slot is raw memory, so the entry is constructed in place. The value is moved only
        // here, after every failure path, which leaves the caller's value intact when Add returns
        // false.
        new (&m_entries[m_count]) Entry{std::uint32_t(m_charCount), std::uint32_t(key.size()), type, std::move(value)};
        m_charCount += key.size();
        ++m_count;
        return true;
    }

    void Erase(std::size_t index) {
        // The key's characters stay in the block and are only counted as dropped until the next
        // Regrow compacts them.
        m_droppedChars += m_entries[index].keyLength;
        // Later entries move down over it, keeping the order.
        for (std::size_t i = index; i + 1 < m_count; ++i) m_entries[i] = std::move(m_entries[i + 1]);
        // The moved-from last slot is destroyed, leaving raw memory for the next Add.
        m_entries[--m_count].~Entry();
    }

    void Clear() {
        EntryStore empty;
        Swap(empty);  // values are released after this store is already consistent
    }

private:
    static constexpr std::size_t kFirstEntries = 8;
    static constexpr std::size_t kFirstChars = 128;  // room for eight typical keys
    static constexpr std::size_t kMaxChars = 0xFFFFFFFFu;

    // Small bags grow fast so a push's fields fit in the second block; large ones double.
    static std::size_t Grown(std::size_t capacity, std::size_t first) {
        if (capacity == 0) return first;
        // For entries (first 8) the sequence is 0 -> 8 -> 32 -> 128 -> 256 -> 512. For characters
        // (first 128) it is 0 -> 128 -> 512 -> 2048 -> 4096.
        return capacity < first * 8 ? capacity * 4 : capacity * 2;
    }

    bool Regrow(std::size_t entries, std::size_t chars) {
        constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
        // Each part is capped at half of size_t, so the sum of entry and character bytes below
        // cannot wrap.
        if (entries > kMax / 2 / sizeof(Entry) || chars > kMax / 2 / sizeof(char16_t)) return false;
        const std::size_t entryBytes = entries * sizeof(Entry);
        auto* block = static_cast<std::byte*>(::operator new(entryBytes + chars * sizeof(char16_t), std::nothrow));
        if (!block) return false;
        auto* newEntries = reinterpret_cast<Entry*>(block);
        auto* newChars = reinterpret_cast<char16_t*>(block + entryBytes);
        std::size_t used = 0;
        // Entries keep their indexes and order, but keys are repacked end to end from offset 0,
        // dropping the characters of removed keys.
        for (std::size_t i = 0; i < m_count; ++i) {
            Entry& e = m_entries[i];
            if (e.keyLength) std::memcpy(newChars + used, m_chars + e.keyOffset, e.keyLength * sizeof(char16_t));
            new (&newEntries[i]) Entry{std::uint32_t(used), e.keyLength, e.type, std::move(e.value)};
            used += e.keyLength;
            // Each old slot is destroyed after its move, so the old block is freed with plain
            // operator delete and no destructors run.
            e.~Entry();
        }
        ::operator delete(m_block);
        m_block = block;
        m_entries = newEntries;
        m_chars = newChars;
        m_entryCapacity = entries;
        m_charCapacity = chars;
        m_charCount = used;
        m_droppedChars = 0;
        return true;
    }

    void Release() {
        // Only the first m_count slots hold constructed entries; the rest of the block is raw
        // storage.
        for (std::size_t i = 0; i < m_count; ++i) m_entries[i].~Entry();
        ::operator delete(m_block);
    }

    std::byte* m_block = nullptr;
    Entry* m_entries = nullptr;
    char16_t* m_chars = nullptr;
    std::size_t m_count = 0;
    std::size_t m_entryCapacity = 0;
    std::size_t m_charCount = 0;
    std::size_t m_charCapacity = 0;
    std::size_t m_droppedChars = 0;  // characters of removed keys, still in the block
};

bool IsIntegerType(DWORD t) { return t >= ZRDT_BOOL && t <= ZRDT_INT64; }

// Appends little-endian integers and UTF-16 units to a std::string. Growth of the string may throw
// std::bad_alloc, which Serialize catches.
class ByteWriter {
public:
    explicit ByteWriter(std::string& out) : m_out(out) {}
    void U8(std::uint8_t v) { m_out.push_back(static_cast<char>(v)); }
    // Writes the low bytes, least significant first: 0x1234 with 2 bytes gives 0x34 then 0x12.
    void LE(std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) m_out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void Units(std::u16string_view s) {
        for (char16_t c : s) LE(c, 2);
    }
    void Raw(const BYTE* p, std::size_t n) {
        if (n) m_out.append(reinterpret_cast<const char*>(p), n);
    }

private:
    std::string& m_out;
};

// Reads from a bounded span. Each method checks the remaining length first and returns false
// without moving when the input is too short.
class ByteReader {
public:
    ByteReader(const BYTE* p, std::size_t n) : m_p(p), m_left(n) {}
    std::size_t Left() const { return m_left; }
    bool LE(std::uint64_t* v, int bytes) {
        if (m_left < static_cast<std::size_t>(bytes)) return false;
        std::uint64_t r = 0;
        for (int i = 0; i < bytes; ++i) r |= static_cast<std::uint64_t>(m_p[i]) << (8 * i);
        Skip(bytes);
        *v = r;
        return true;
    }
    bool Units(std::size_t count, std::u16string* s) {
        // The check compares against half the remaining bytes, so count * 2 cannot overflow.
        if (count > m_left / 2) return false;
        s->resize(count);
        for (std::size_t i = 0; i < count; ++i) (*s)[i] = static_cast<char16_t>(m_p[2 * i] | (m_p[2 * i + 1] << 8));
        Skip(count * 2);
        return true;
    }
    // Hands back a pointer into the input rather than a copy, valid only as long as the input is.
    bool Raw(std::size_t count, const BYTE** p) {
        if (count > m_left) return false;
        *p = m_p;
        Skip(count);
        return true;
    }

private:
    void Skip(std::size_t n) {
        m_p += n;
        m_left -= n;
    }
    const BYTE* m_p;
    std::size_t m_left;
};

// Bytes each integer type occupies on the wire; 0 for any other type.
int WidthOf(DWORD type) {
    switch (type) {
        case ZRDT_BOOL:
        case ZRDT_BYTE:
        case ZRDT_CHAR: return 1;
        case ZRDT_WORD:
        case ZRDT_SHORT: return 2;
        case ZRDT_DWORD:
        case ZRDT_LONG: return 4;
        case ZRDT_INT64: return 8;
        default: return 0;
    }
}

// Stored integers keep their own type's range: the value is normalised on the way in.
LONGLONG Normalise(DWORD type, LONGLONG v) {
    // Truncates to the type's width and sign-extends signed types. For example, 0x1FF becomes 255
    // as ZRDT_BYTE and -1 as ZRDT_CHAR, and any non-zero value becomes 1 as ZRDT_BOOL.
    switch (type) {
        case ZRDT_BOOL: return v ? 1 : 0;
        case ZRDT_BYTE: return static_cast<BYTE>(v);
        case ZRDT_CHAR: return static_cast<std::int8_t>(v);
        case ZRDT_WORD: return static_cast<WORD>(v);
        case ZRDT_SHORT: return static_cast<SHORT>(v);
        case ZRDT_DWORD: return static_cast<DWORD>(v);
        case ZRDT_LONG: return static_cast<LONG>(v);
        default: return v;
    }
}

class CZRDataImpl;
bool WriteBody(const CZRDataImpl& bag, std::string& out, int depth);
bool ReadBody(ByteReader& r, EntryStore* entries, std::u16string* scratch, int depth);

class CZRDataImpl final : public ComObject<IZRData> {
public:
    // Each pair passes its own type code, so a getter fails unless the entry holds exactly that
    // code, even when the value would fit.
    HRESULT GetBool(LPCWSTR k, BOOL* v) override { return GetInt(k, ZRDT_BOOL, v); }
    HRESULT SetBool(LPCWSTR k, BOOL v) override { return SetInt(k, ZRDT_BOOL, v); }
    HRESULT GetByte(LPCWSTR k, BYTE* v) override { return GetInt(k, ZRDT_BYTE, v); }
    HRESULT SetByte(LPCWSTR k, BYTE v) override { return SetInt(k, ZRDT_BYTE, v); }
    HRESULT GetChar(LPCWSTR k, std::int8_t* v) override { return GetInt(k, ZRDT_CHAR, v); }
    HRESULT SetChar(LPCWSTR k, std::int8_t v) override { return SetInt(k, ZRDT_CHAR, v); }
    HRESULT GetWord(LPCWSTR k, WORD* v) override { return GetInt(k, ZRDT_WORD, v); }
    HRESULT SetWord(LPCWSTR k, WORD v) override { return SetInt(k, ZRDT_WORD, v); }
    HRESULT GetShort(LPCWSTR k, SHORT* v) override { return GetInt(k, ZRDT_SHORT, v); }
    HRESULT SetShort(LPCWSTR k, SHORT v) override { return SetInt(k, ZRDT_SHORT, v); }
    HRESULT GetDWord(LPCWSTR k, DWORD* v) override { return GetInt(k, ZRDT_DWORD, v); }
    HRESULT SetDWord(LPCWSTR k, DWORD v) override { return SetInt(k, ZRDT_DWORD, v); }
    HRESULT GetLong(LPCWSTR k, LONG* v) override { return GetInt(k, ZRDT_LONG, v); }
    HRESULT SetLong(LPCWSTR k, LONG v) override { return SetInt(k, ZRDT_LONG, v); }
    HRESULT GetInt64(LPCWSTR k, LONGLONG* v) override { return GetInt(k, ZRDT_INT64, v); }
    HRESULT SetInt64(LPCWSTR k, LONGLONG v) override { return SetInt(k, ZRDT_INT64, v); }

    HRESULT GetString(LPCWSTR key, BSTR* value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        const Entry* e = FindTyped(key, ZRDT_STRING);
        // When no entry is found, a null key reports E_POINTER and anything else reports E_FAIL,
        // whether the key is missing or has another type.
        if (!e) return key ? E_FAIL : E_POINTER;
        const auto& s = std::get<std::u16string>(e->value);
        *value = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT SetStringLen(LPCWSTR key, const OLECHAR* text, DWORD length) override {
        if (!key || (!text && length)) return E_POINTER;
        // The lambda builds the copy inside Store's try block, so an allocation failure becomes
        // E_OUTOFMEMORY. A null text is allowed only with length 0.
        return Store(key, ZRDT_STRING, [&] { return Value(std::u16string(text ? text : u"", length)); });
    }
    HRESULT SetString(LPCWSTR key, LPCWSTR text) override {
        if (!key) return E_POINTER;
        std::u16string_view v = text ? std::u16string_view(text) : std::u16string_view();
        return SetStringLen(key, v.data(), static_cast<DWORD>(v.size()));
    }

    HRESULT GetBuffer(LPCWSTR key, IZRBuffer** value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        const Entry* e = FindTyped(key, ZRDT_BUFFER);
        if (!e) return key ? E_FAIL : E_POINTER;
        std::get<ComPtr<IZRBuffer>>(e->value).CopyTo(value);
        return S_OK;
    }
    HRESULT SetBuffer(LPCWSTR key, IZRBuffer* value) override {
        if (!key || !value) return E_POINTER;
        return Store(key, ZRDT_BUFFER, [&] { return Value(ComPtr<IZRBuffer>(value)); });
    }
    HRESULT GetData(LPCWSTR key, IZRData** value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        const Entry* e = FindTyped(key, ZRDT_DATA);
        if (!e) return key ? E_FAIL : E_POINTER;
        std::get<ComPtr<IZRData>>(e->value).CopyTo(value);
        return S_OK;
    }
    HRESULT SetData(LPCWSTR key, IZRData* value) override {
        if (!key || !value) return E_POINTER;
        // Reaches looks for this bag inside value. Both a bag set into itself and one that already
        // holds this bag are refused, so no bag ever contains itself.
        if (Reaches(value, this, 0)) return E_INVALIDARG;
        return Store(key, ZRDT_DATA, [&] { return Value(ComPtr<IZRData>(value)); });
    }

    HRESULT GetType(LPCWSTR key, DWORD* type) override {
        if (!key || !type) return E_POINTER;
        const Entry* e = Find(key);
        *type = e ? e->type : ZRDT_NONE;
        return e ? S_OK : E_FAIL;
    }
    HRESULT HasKey(LPCWSTR key) override {
        if (!key) return E_POINTER;
        return Find(key) ? S_OK : S_FALSE;
    }
    HRESULT Remove(LPCWSTR key) override {
        if (!key) return E_POINTER;
        Entry* e = m_entries.Find(key);
        if (!e) return S_FALSE;
        // Erase keeps the order of the remaining entries, so GetKeyAt indexes after the removed
        // one shift down by one.
        m_entries.Erase(static_cast<std::size_t>(e - m_entries.begin()));
        return S_OK;
    }
    HRESULT Clear() override {
        m_entries.Clear();
        return S_OK;
    }
    DWORD GetCount() override { return static_cast<DWORD>(m_entries.Count()); }
    HRESULT GetKeyAt(DWORD index, BSTR* key) override {
        if (!key) return E_POINTER;
        *key = nullptr;
        if (index >= m_entries.Count()) return E_INVALIDARG;
        const std::u16string_view k = m_entries.KeyOf(m_entries[index]);
        *key = SysAllocStringLen(k.data(), static_cast<UINT>(k.size()));
        return *key ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT Serialize(IZRBuffer** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::string bytes;
        try {
            // Header: the 4 magic bytes and a single version byte, then the top-level body.
            bytes.append(ZRDataFormat::kMagic, 4);
            bytes.push_back(static_cast<char>(ZRDataFormat::kVersion));
            // Fails when nesting exceeds kMaxDepth, a key exceeds 0xFFFF units, a text exceeds
            // 0xFFFFFFFF units, a nested bag is not a CZRDataImpl, or a type is unknown.
            if (!WriteBody(*this, bytes, 0)) return E_FAIL;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        ComPtr<IZRBuffer> buf = Util::Data::NewBuffer(bytes.data(), bytes.size());
        if (!buf) return E_OUTOFMEMORY;
        *out = buf.Detach();
        return S_OK;
    }

    HRESULT LoadFromBuffer(const BYTE* data, DWORD size) override {
        if (!data && size) return E_POINTER;
        ByteReader r(data, size);
        const BYTE* magic = nullptr;
        std::uint64_t version = 0;
        if (!r.Raw(4, &magic) || std::memcmp(magic, ZRDataFormat::kMagic, 4) != 0) return E_FAIL;
        if (!r.LE(&version, 1) || version != ZRDataFormat::kVersion) return E_FAIL;
        // Parsing fills a separate store, so any failure, trailing bytes included, leaves the
        // current entries untouched.
        EntryStore loaded;
        try {
            std::u16string scratch;
            if (!ReadBody(r, &loaded, &scratch, 0) || r.Left() != 0) return E_FAIL;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        m_entries.Swap(loaded);  // the old entries are released with `loaded`
        return S_OK;
    }

    const EntryStore& Entries() const { return m_entries; }
    EntryStore& Entries() { return m_entries; }

private:
    const Entry* Find(LPCWSTR key) { return key ? m_entries.Find(key) : nullptr; }
    const Entry* FindTyped(LPCWSTR key, DWORD type) {
        const Entry* e = Find(key);
        return e && e->type == type ? e : nullptr;
    }

    template <class T>
    HRESULT GetInt(LPCWSTR key, DWORD type, T* out) {
        if (!key || !out) return E_POINTER;
        const Entry* e = FindTyped(key, type);
        if (!e) return E_FAIL;
        *out = static_cast<T>(std::get<LONGLONG>(e->value));
        return S_OK;
    }
    HRESULT SetInt(LPCWSTR key, DWORD type, LONGLONG v) {
        if (!key) return E_POINTER;
        return Store(key, type, [&] { return Value(Normalise(type, v)); });
    }

    template <class MakeValue>
    HRESULT Store(LPCWSTR key, DWORD type, MakeValue make) {
        try {
            // The value is built before the lookup, so a throwing copy changes nothing in the bag.
            Value v = make();
            if (Entry* e = m_entries.Find(key)) {
                e->type = type;
                e->value = std::move(v);  // the old value (and its references) go here
                return S_OK;
            }
            // Add leaves v intact on failure; it is then released when this scope ends.
            if (!m_entries.Add(key, type, v)) return E_OUTOFMEMORY;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    // True when `target` is `from` or sits somewhere inside it.
    static bool Reaches(IZRData* from, IZRData* target, int depth) {
        if (from == target) return true;
        // Past four times the serialisable depth, the walk stops and reports true, so SetData
        // refuses the bag rather than recursing without end.
        if (depth > ZRDataFormat::kMaxDepth * 4) return true;  // refuse what cannot be walked
        DWORD n = from->GetCount();
        for (DWORD i = 0; i < n; ++i) {
            CBstr key;
            DWORD type = 0;
            // Goes only through the IZRData interface, so bags of other implementations are walked
            // too. Entries whose key or type cannot be read are skipped, and a null BSTR is passed
            // as the empty key.
            if (FAILED(from->GetKeyAt(i, key.Put())) || FAILED(from->GetType(key.Get() ? key.Get() : u"", &type)))
                continue;
            if (type != ZRDT_DATA) continue;
            ComPtr<IZRData> child;
            if (SUCCEEDED(from->GetData(key.Get() ? key.Get() : u"", child.Put())) && child &&
                Reaches(child.Get(), target, depth + 1))
                return true;
        }
        return false;
    }


    EntryStore m_entries;
};

bool WriteBody(const CZRDataImpl& bag, std::string& out, int depth) {
    // Each nesting level adds one to depth; past kMaxDepth the whole Serialize fails.
    if (depth > ZRDataFormat::kMaxDepth) return false;
    ByteWriter w(out);
    const auto& entries = bag.Entries();
    // Body layout: a 4-byte entry count, then for each entry a 1-byte type, a 2-byte key length,
    // the key's UTF-16 units and the value. All numbers are little-endian.
    w.LE(entries.Count(), 4);
    for (const auto& e : entries) {
        if (e.keyLength > 0xFFFF) return false;
        w.U8(static_cast<std::uint8_t>(e.type));
        w.LE(e.keyLength, 2);
        w.Units(entries.KeyOf(e));
        if (IsIntegerType(e.type)) {
            // Integers are written in their type's width from their two's-complement bits, so
            // ZRDT_CHAR -1 becomes the single byte 0xFF.
            w.LE(static_cast<std::uint64_t>(std::get<LONGLONG>(e.value)), WidthOf(e.type));
            continue;
        }
        switch (e.type) {
            case ZRDT_STRING: {
                // Texts carry a 4-byte unit count followed by the units; buffers carry a 4-byte
                // byte count followed by the bytes.
                const auto& s = std::get<std::u16string>(e.value);
                if (s.size() > 0xFFFFFFFFu) return false;
                w.LE(s.size(), 4);
                w.Units(s);
                break;
            }
            case ZRDT_BUFFER: {
                const auto& b = std::get<ComPtr<IZRBuffer>>(e.value);
                w.LE(b->GetSize(), 4);
                w.Raw(b->GetData(), b->GetSize());
                break;
            }
            case ZRDT_DATA: {
                // Every bag in this process is ours; a foreign one cannot be written.
                auto* child = dynamic_cast<CZRDataImpl*>(std::get<ComPtr<IZRData>>(e.value).Get());
                // A nested bag is written as a bare body, with no magic or version, straight after
                // its key.
                if (!child || !WriteBody(*child, out, depth + 1)) return false;
                break;
            }
            default: return false;
        }
    }
    return true;
}

bool ReadBody(ByteReader& r, EntryStore* entries, std::u16string* scratch, int depth) {
    if (depth > ZRDataFormat::kMaxDepth) return false;
    std::uint64_t count = 0;
    // Every entry takes at least kMinEntryBytes, so a count larger than the remaining input could
    // hold is refused before anything is reserved.
    if (!r.LE(&count, 4) || count > r.Left() / ZRDataFormat::kMinEntryBytes) return false;
    // Out of memory is thrown so that LoadFromBuffer reports E_OUTOFMEMORY rather than E_FAIL.
    if (!entries->Reserve(static_cast<std::size_t>(count))) throw std::bad_alloc();
    // Keys are told apart by their encoded bytes, which stay in the input while it is read.
    std::unordered_set<std::string_view> seen;
    seen.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t type = 0, keyLength = 0;
        const BYTE* keyBytes = nullptr;
        if (!r.LE(&type, 1) || !r.LE(&keyLength, 2) || !r.Raw(static_cast<std::size_t>(keyLength) * 2, &keyBytes))
            return false;
        // Comparing the encoded bytes is the same as comparing the decoded keys, since each unit
        // maps to exactly two bytes.
        if (!seen.insert(std::string_view(reinterpret_cast<const char*>(keyBytes), keyLength * 2)).second)
            return false;  // a key twice in one body
        const DWORD entryType = static_cast<DWORD>(type);
        Value value;
        if (IsIntegerType(entryType)) {
            std::uint64_t raw = 0;
            if (!r.LE(&raw, WidthOf(entryType))) return false;
            // ZRDT_BOOL accepts only 0 or 1. The other integer types are normalised, so a
            // ZRDT_CHAR byte 0xFF reads back as -1.
            if (entryType == ZRDT_BOOL && raw > 1) return false;
            value = entryType == ZRDT_INT64 ? static_cast<LONGLONG>(raw) : Normalise(entryType, static_cast<LONGLONG>(raw));
        } else if (entryType == ZRDT_STRING) {
            std::uint64_t length = 0;
            std::u16string s;
            if (!r.LE(&length, 4) || !r.Units(static_cast<std::size_t>(length), &s)) return false;
            value = std::move(s);
        } else if (entryType == ZRDT_BUFFER) {
            std::uint64_t length = 0;
            const BYTE* p = nullptr;
            if (!r.LE(&length, 4) || !r.Raw(static_cast<std::size_t>(length), &p)) return false;
            // The buffer gets its own copy of the bytes, so it does not depend on the input after
            // loading.
            ComPtr<IZRBuffer> b = Util::Data::NewBuffer(p, static_cast<std::size_t>(length));
            if (!b) return false;
            value = std::move(b);
        } else if (entryType == ZRDT_DATA) {
            // The child's entries are read straight into its own store. If anything later fails,
            // child is released together with the half-built bag.
            auto child = MakeComObject<CZRDataImpl>();
            if (!child) return false;
            if (!ReadBody(r, &child->Entries(), scratch, depth + 1)) return false;
            value = ComPtr<IZRData>(child.Get());
        } else {
            return false;
        }
        // The key is decoded into the shared scratch string only after its value has parsed,
        // nested bodies included. Add copies the characters, so scratch is free again for the next
        // entry.
        ByteReader(keyBytes, keyLength * 2).Units(static_cast<std::size_t>(keyLength), scratch);
        if (!entries->Add(*scratch, entryType, value)) throw std::bad_alloc();
    }
    return true;
}

}  // namespace

namespace Util::Data {

HRESULT CreateZRData(IZRData** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) CZRDataImpl();
    return *out ? S_OK : E_OUTOFMEMORY;
}

ComPtr<IZRData> NewData() {
    ComPtr<IZRData> d;
    CreateZRData(d.Put());
    return d;
}

bool GetText(IZRData* bag, LPCWSTR key, std::u16string* out) {
    if (!bag || !key || !out) return false;
    CBstr text;
    // GetString fails for a missing key and for a non-text entry alike, so both give false.
    if (FAILED(bag->GetString(key, text.Put()))) return false;
    *out = text.Str();
    return true;
}

}  // namespace Util::Data
