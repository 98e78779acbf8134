#pragma once
// /proc/self/maps read into memory mapped in advance and parsed in place, for the crash writer.
#include <cstddef>
#include <cstdint>

/// Memory taken in advance from which the crash writer takes what it needs; nothing is given
/// back (the process ends after one dump).
class CrashArena {
public:
    void Reset(void* base, std::size_t size) noexcept;
    /// Null when the arena is used up.
    void* Take(std::size_t size, std::size_t align = 16) noexcept;
    std::size_t Left() const noexcept { return m_size - m_used; }

private:
    char* m_base = nullptr;
    std::size_t m_size = 0;
    std::size_t m_used = 0;
};

struct MapEntry {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t offset = 0;
    bool readable = false;
    bool executable = false;
    const char* name = nullptr;  // points into the maps text; not NUL-terminated
    std::size_t nameLength = 0;
};

class ProcMaps {
public:
    /// Reads the whole file (up to what the arena holds) and parses every complete line.
    bool Load(CrashArena& arena) noexcept;
    /// Parses already loaded text (tests give their own).
    void Parse(const char* text, std::size_t size, MapEntry* entries, std::size_t capacity) noexcept;

    const char* Text() const noexcept { return m_text; }
    std::size_t TextSize() const noexcept { return m_textSize; }
    const MapEntry* Entries() const noexcept { return m_entries; }
    std::size_t Count() const noexcept { return m_count; }

    /// The entry holding `address`, or null.
    const MapEntry* Find(std::uint64_t address) const noexcept;
    /// True when [address, address + size) lies in one readable entry.
    bool Readable(std::uint64_t address, std::uint64_t size) const noexcept;

private:
    const char* m_text = nullptr;
    std::size_t m_textSize = 0;
    MapEntry* m_entries = nullptr;
    std::size_t m_count = 0;
};
