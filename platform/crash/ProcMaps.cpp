/*
 * A bump allocator over memory reserved in advance, plus an in-place parser for /proc/self/maps.
 * Load splits the arena: up to half of what is left (capped at 4 MiB) holds the raw text, then a
 * fixed table of 32768 entries follows, and the file is read with raw system calls. Parse fills
 * that table, and each entry's name points into the text, so the text must outlive the entries.
 * Find and Readable then search the parsed entries linearly.
 */
#include "platform/crash/ProcMaps.h"

#include "platform/crash/SignalSafe.h"

#include <fcntl.h>

// A null base forces the size to zero, so every later Take fails instead of handing out offsets
// from null.
void CrashArena::Reset(void* base, std::size_t size) noexcept {
    m_base = static_cast<char*>(base);
    m_size = base ? size : 0;
    m_used = 0;
}

void* CrashArena::Take(std::size_t size, std::size_t align) noexcept {
    // Rounds the used count up to `align`, which must be a power of two: with 5 bytes used and
    // align 16, `at` is 16.
    std::size_t at = (m_used + align - 1) & ~(align - 1);
    // Compares against what remains rather than adding `at + size`, so a huge `size` cannot wrap
    // past the check.
    if (at > m_size || size > m_size - at) return nullptr;
    m_used = at + size;
    return m_base + at;
}

namespace {

constexpr std::size_t kMaxMapsText = 4u << 20;
constexpr std::size_t kMaxEntries = 32768;

bool HexField(const char*& p, const char* end, std::uint64_t* out) {
    std::uint64_t v = 0;
    int digits = 0;
    for (; p < end; ++p, ++digits) {
        char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    *out = v;
    // Zero digits means the field is missing; more than 16 digits would have shifted bits out of
    // the 64-bit value.
    return digits > 0 && digits <= 16;
}

void SkipSpaces(const char*& p, const char* end) {
    while (p < end && *p == ' ') ++p;
}

void SkipField(const char*& p, const char* end) {
    while (p < end && *p != ' ') ++p;
}

// "start-end perms offset dev inode   name"
bool ParseLine(const char* p, const char* end, MapEntry* e) {
    // For "7f00-7f10 r-xp ...", start becomes 0x7f00 and the dash is consumed.
    if (!HexField(p, end, &e->start) || p >= end || *p++ != '-') return false;
    if (!HexField(p, end, &e->end) || e->end < e->start) return false;
    SkipSpaces(p, end);
    // The permission field needs four characters, because index 2 is read for the execute flag.
    if (end - p < 4) return false;
    e->readable = p[0] == 'r';
    e->executable = p[2] == 'x';
    SkipField(p, end);
    SkipSpaces(p, end);
    if (!HexField(p, end, &e->offset)) return false;
    SkipSpaces(p, end);
    SkipField(p, end);  // device
    SkipSpaces(p, end);
    SkipField(p, end);  // inode
    SkipSpaces(p, end);
    // The name is the rest of the line and may be empty, as it is for anonymous mappings.
    e->name = p;
    e->nameLength = static_cast<std::size_t>(end - p);
    return true;
}

}  // namespace

bool ProcMaps::Load(CrashArena& arena) noexcept {
    // Takes only half of what is left, so the entry table and the writer still have room.
    std::size_t room = arena.Left() / 2;
    if (room > kMaxMapsText) room = kMaxMapsText;
    auto text = static_cast<char*>(arena.Take(room, 1));
    auto entries = static_cast<MapEntry*>(arena.Take(kMaxEntries * sizeof(MapEntry), alignof(MapEntry)));
    if (!text || !entries) return false;
    int fd = SignalSafe::Open("/proc/self/maps", O_RDONLY);
    if (fd < 0) return false;
    std::size_t size = SignalSafe::ReadAll(fd, text, room);
    SignalSafe::Close(fd);
    for (std::size_t i = 0; i < kMaxEntries; ++i) entries[i] = MapEntry();
    Parse(text, size, entries, kMaxEntries);
    return m_count > 0;
}

void ProcMaps::Parse(const char* text, std::size_t size, MapEntry* entries, std::size_t capacity) noexcept {
    m_text = text;
    m_entries = entries;
    m_count = 0;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < size && m_count < capacity; ++i) {
        if (text[i] != '\n') continue;
        // Only complete lines: a cut last line would name a wrong file.
        if (ParseLine(text + lineStart, text + i, &entries[m_count])) ++m_count;
        lineStart = i + 1;
    }
    // Stops at the end of the last complete line, so a cut tail is left out of TextSize.
    m_textSize = lineStart;
}

const MapEntry* ProcMaps::Find(std::uint64_t address) const noexcept {
    for (std::size_t i = 0; i < m_count; ++i) {
        if (address >= m_entries[i].start && address < m_entries[i].end) return &m_entries[i];
    }
    return nullptr;
}

bool ProcMaps::Readable(std::uint64_t address, std::uint64_t size) const noexcept {
    const MapEntry* e = Find(address);
    // Compares against the room left in the entry, which avoids overflowing `address + size`.
    // Adjacent entries are not joined.
    return e && e->readable && size <= e->end - address;
}
