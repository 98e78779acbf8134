/*
 * Serializes and parses command bodies through a packer whose mode is fixed by the first write or
 * read call. Any Put makes it a writer, and any Get, Skip or SetRead makes it a reader; after
 * that, calls of the other kind return false. Writes grow m_write through BeginWrite and end with
 * TakeBuffer. Reads check each length in BeginRead against what is left of m_readData, which
 * points either into the owned copy or at the caller's view.
 */
#include "client/protocol/ZRCommPack.h"

#include <cstring>
#include <new>

bool CZRCommPack::BeginWrite(std::size_t n) {
    if (m_mode == Mode::Reading) return false;
    // The mode is set even when growing fails below.
    m_mode = Mode::Writing;
    std::size_t free = m_write.size() - m_used;
    if (n <= free) return true;
    std::size_t shortfall = n - free;
    std::size_t capacity = m_write.size();
    // Doubling is used when it covers the shortfall; otherwise the buffer grows by whole 512-byte
    // steps past it. Capacity 512 with 510 used and n = 600 gives a shortfall of 598 and 512 + 512
    // * 2 = 1536; from empty, n = 10 gives 512.
    std::size_t grown = capacity >= shortfall ? capacity * 2 : capacity + kGrowStep * (shortfall / kGrowStep + 1);
    try {
        // New bytes are zero, which keeps the tail beyond m_used zeroed.
        m_write.resize(grown, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CZRCommPack::PutByte(BYTE v) { return PutBytes(&v, 1); }

bool CZRCommPack::PutWord(WORD v, bool bigEndian) {
    BYTE b[2];
    if (bigEndian) {
        b[0] = BYTE(v >> 8);
        b[1] = BYTE(v);
    } else {
        // The host's own byte order, byte for byte.
        std::memcpy(b, &v, 2);
    }
    return PutBytes(b, 2);
}

bool CZRCommPack::PutDWord(DWORD v, bool bigEndian) {
    BYTE b[4];
    if (bigEndian) {
        b[0] = BYTE(v >> 24);
        b[1] = BYTE(v >> 16);
        b[2] = BYTE(v >> 8);
        b[3] = BYTE(v);
    } else {
        std::memcpy(b, &v, 4);
    }
    return PutBytes(b, 4);
}

bool CZRCommPack::PutBytes(const BYTE* data, std::size_t n) {
    if (!BeginWrite(n)) return false;
    // memcpy is skipped for n = 0, so data may then be null.
    if (n) std::memcpy(m_write.data() + m_used, data, n);
    m_used += n;
    return true;
}

bool CZRCommPack::TakeBuffer(IZRBuffer** out) {
    if (!out || m_mode == Mode::Reading) return false;
    *out = nullptr;
    // Sized up front, the buffer's object and bytes are one allocation.
    ComPtr<IZRBuffer> buffer = Util::Data::NewBuffer(m_write.data(), m_used);
    if (!buffer) return false;
    // Clears the size too, so the next write starts from capacity zero; the mode stays as it was.
    m_write.clear();
    m_used = 0;
    *out = buffer.Detach();
    return true;
}

bool CZRCommPack::SetReadBuffer(const BYTE* data, std::size_t n) {
    // Null data is allowed only with n = 0; a reader can be pointed at new bytes again.
    if (m_mode == Mode::Writing || (!data && n)) return false;
    m_mode = Mode::Reading;
    try {
        m_read.assign(data, data + n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_readData = m_read.data();
    m_readSize = m_read.size();
    m_readPos = 0;
    return true;
}

bool CZRCommPack::SetReadView(const BYTE* data, std::size_t n) {
    if (m_mode == Mode::Writing || (!data && n)) return false;
    m_mode = Mode::Reading;
    // Any earlier copy is freed, and m_readData now points at the caller's bytes.
    m_read.clear();
    m_readData = data;
    m_readSize = n;
    m_readPos = 0;
    return true;
}

bool CZRCommPack::BeginRead(std::size_t n) {
    if (m_mode == Mode::Writing) return false;
    m_mode = Mode::Reading;
    // m_readPos never passes m_readSize, so the subtraction cannot wrap.
    return n <= m_readSize - m_readPos;
}

bool CZRCommPack::GetByte(BYTE* v) {
    if (!BeginRead(1)) return false;
    *v = m_readData[m_readPos++];
    return true;
}

bool CZRCommPack::GetWord(WORD* v, bool bigEndian) {
    if (!BeginRead(2)) return false;
    const BYTE* p = m_readData + m_readPos;
    if (bigEndian) {
        *v = WORD((p[0] << 8) | p[1]);
    } else {
        std::memcpy(v, p, 2);
    }
    m_readPos += 2;
    return true;
}

bool CZRCommPack::GetDWord(DWORD* v, bool bigEndian) {
    if (!BeginRead(4)) return false;
    const BYTE* p = m_readData + m_readPos;
    if (bigEndian) {
        *v = (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3];
    } else {
        std::memcpy(v, p, 4);
    }
    m_readPos += 4;
    return true;
}

bool CZRCommPack::GetBytes(std::size_t n, const BYTE** data) {
    if (!BeginRead(n)) return false;
    *data = m_readData + m_readPos;
    m_readPos += n;
    return true;
}

bool CZRCommPack::CountToDelimiter(BYTE delimiter, std::size_t* count, bool* found) {
    // Needs at least one byte left; the read position is not moved.
    if (!BeginRead(1)) return false;
    const BYTE* start = m_readData + m_readPos;
    std::size_t left = m_readSize - m_readPos;
    const void* hit = std::memchr(start, delimiter, left);
    *found = hit != nullptr;
    *count = hit ? std::size_t(static_cast<const BYTE*>(hit) - start) : left;
    return true;
}

bool CZRCommPack::Skip(std::size_t n) {
    if (!BeginRead(n)) return false;
    m_readPos += n;
    return true;
}
