/*
 * Loads a whole minidump file into memory and accepts it only if it is at least 32 bytes, carries
 * the expected signature, every directory entry's stream lies inside the file and no stream type
 * appears twice. Load then indexes each stream type to its offset and size, and the other
 * accessors read fixed fields out of a stream looked up by type. They return 0, -1, an empty
 * result or false when that stream is absent. Every field read goes through a bounds check that
 * yields zero instead of reading past the buffer. Load must run before anything else, and after a
 * refusal Error holds the reason.
 */
#pragma once
// Reads back the parts of a minidump the crash tests check, refusing a file whose directory
// points outside it or repeats a stream type (as LLDB does).
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

class MinidumpFile {
public:
    bool Load(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The size test comes before any field is read, so the count at byte 8 and the directory
        // offset at byte 12 always exist.
        if (m_bytes.size() < 32 || U32(0) != 0x504D444D) return Fail("no minidump signature");
        std::uint32_t count = U32(8), directory = U32(12);
        // Directory entries are 12 bytes each: type, size, offset. The product is taken in 64 bits
        // so it cannot wrap: a count of 0x20000000 asks for 6 GiB and fails, where 32 bits would
        // wrap it to 0x80000000.
        if (!Inside(directory, std::uint64_t{count} * 12)) return Fail("directory outside the file");
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t at = directory + i * 12;
            std::uint32_t type = U32(at), size = U32(at + 4), rva = U32(at + 8);
            if (!Inside(rva, size)) return Fail("stream " + std::to_string(type) + " outside the file");
            // emplace reports false in .second when the type is already present, which turns a
            // repeated stream into a refusal.
            if (!m_streams.emplace(type, std::make_pair(rva, size)).second) return Fail("stream " + std::to_string(type) + " repeated");
        }
        return true;
    }
    const std::string& Error() const { return m_error; }
    bool Has(std::uint32_t type) const { return m_streams.count(type) != 0; }

    int Architecture() const { return Has(7) ? U16(Rva(7)) : -1; }
    std::uint32_t Platform() const { return Has(7) ? U32(Rva(7) + 20) : 0; }
    std::uint32_t ExceptionThread() const { return Has(6) ? U32(Rva(6)) : 0; }
    std::uint32_t ExceptionCode() const { return Has(6) ? U32(Rva(6) + 8) : 0; }

    std::vector<std::uint32_t> ThreadIds() const {
        std::vector<std::uint32_t> ids;
        if (!Has(3)) return ids;
        std::uint32_t at = Rva(3), n = U32(at);
        // Entries are 48 bytes each, after a 4-byte count, with the thread id first. The loop
        // stops at the first entry that would run past the file, so an inflated count only
        // shortens the list.
        for (std::uint32_t i = 0; i < n && Inside(at + 4 + i * 48, 48); ++i) ids.push_back(U32(at + 4 + i * 48));
        return ids;
    }
    /// RSP of the exception's context (offset 0x98 of the x86-64 context).
    std::uint64_t ThreadStackPointer() const {
        if (!Has(6)) return 0;
        // The context's size and offset sit at 160 and 164 in this stream. A context shorter than
        // 0xA0 cannot hold the 8 bytes at 0x98 (0x98 + 8 = 0xA0), so 0 comes back.
        std::uint32_t size = U32(Rva(6) + 160), rva = U32(Rva(6) + 164);
        return size >= 0xA0 && Inside(rva, size) ? U64(rva + 0x98) : 0;
    }

    std::uint32_t MemoryRangeCount() const { return Has(5) ? U32(Rva(5)) : 0; }
    bool MemoryHolds(std::uint64_t address) const { return !MemoryAround(address).empty(); }
    /// The bytes of the memory-list range holding `address` (empty when none does).
    std::string MemoryAround(std::uint64_t address) const {
        if (!Has(5)) return {};
        std::uint32_t at = Rva(5), n = U32(at);
        for (std::uint32_t i = 0; i < n && Inside(at + 4 + i * 16, 16); ++i) {
            std::uint32_t d = at + 4 + i * 16;
            std::uint64_t start = U64(d);
            std::uint32_t size = U32(d + 8), rva = U32(d + 12);
            // The end is exclusive: a range starting at 0x1000 with size 0x100 holds 0x10ff but
            // not 0x1100. A matching range whose bytes lie outside the file is passed over and the
            // search goes on.
            if (address >= start && address < start + size && Inside(rva, size)) return std::string(m_bytes.data() + rva, size);
        }
        return {};
    }

    bool HasModuleEndingWith(const std::string& suffix) const {
        if (!Has(4)) return false;
        std::uint32_t at = Rva(4), n = U32(at);
        for (std::uint32_t i = 0; i < n && Inside(at + 4 + i * 108, 108); ++i) {
            // Module entries are 108 bytes, and the offset of each entry's name sits 20 bytes into
            // it.
            std::string name = String(U32(at + 4 + i * 108 + 20));
            // An empty suffix matches any module that has an entry.
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
        }
        return false;
    }

    std::string Text(std::uint32_t type) const {
        if (!Has(type)) return {};
        auto [rva, size] = m_streams.at(type);
        // No bounds check is needed here, since Load refused any stream lying outside the file.
        return std::string(m_bytes.data() + rva, size);
    }

private:
    bool Fail(std::string why) {
        m_error = std::move(why);
        return false;
    }
    // at is checked first so that size <= length - at cannot underflow, and no sum is formed that
    // could overflow. A zero size at the very end of the file counts as inside.
    bool Inside(std::uint64_t at, std::uint64_t size) const { return at <= m_bytes.size() && size <= m_bytes.size() - at; }
    std::uint32_t Rva(std::uint32_t type) const { return m_streams.at(type).first; }
    template <class T>
    T Read(std::uint64_t at) const {
        T v{};
        if (Inside(at, sizeof v)) std::memcpy(&v, m_bytes.data() + at, sizeof v);
        return v;
    }
    std::uint16_t U16(std::uint64_t at) const { return Read<std::uint16_t>(at); }
    std::uint32_t U32(std::uint64_t at) const { return Read<std::uint32_t>(at); }
    std::uint64_t U64(std::uint64_t at) const { return Read<std::uint64_t>(at); }
    // A MINIDUMP_STRING, ASCII part only: enough for path suffixes.
    std::string String(std::uint32_t at) const {
        std::string s;
        std::uint32_t bytes = U32(at);
        // The leading 4-byte value is a byte count, and each 16-bit unit keeps only its low byte.
        // The i + 1 < bytes test drops an odd trailing byte: a count of 7 yields three characters.
        for (std::uint32_t i = 0; i + 1 < bytes && Inside(at + 4 + i, 2); i += 2) s.push_back(static_cast<char>(U16(at + 4 + i)));
        return s;
    }

    std::vector<char> m_bytes;
    // Maps a stream type to its offset and size in the file.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> m_streams;
    std::string m_error;
};
