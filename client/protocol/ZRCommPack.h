#pragma once
// Byte packer of the command codecs: writes a body into a growing buffer or reads one (from a
// copy or in place), one mode per packer. Every read is checked against what remains.
#include "common/ZRData.h"

#include <cstddef>
#include <vector>

class CZRCommPack {
public:
    enum class Mode { Unset, Writing, Reading };
    static constexpr std::size_t kGrowStep = 512;

    CZRCommPack() = default;
    CZRCommPack(const CZRCommPack&) = delete;
    CZRCommPack& operator=(const CZRCommPack&) = delete;

    // Writing. Each returns false in reading mode.
    [[nodiscard]] bool PutByte(BYTE v);
    /// `bigEndian` swaps to network order.
    [[nodiscard]] bool PutWord(WORD v, bool bigEndian);
    [[nodiscard]] bool PutDWord(DWORD v, bool bigEndian);
    [[nodiscard]] bool PutBytes(const BYTE* data, std::size_t n);
    /// Moves the written bytes into a new buffer (an empty one when nothing was written) and
    /// empties the packer. False in reading mode or when no buffer could be made.
    [[nodiscard]] bool TakeBuffer(IZRBuffer** out);

    // Reading. Each returns false in writing mode or when too few bytes remain.
    [[nodiscard]] bool SetReadBuffer(const BYTE* data, std::size_t n);
    /// Like SetReadBuffer, but reads the caller's bytes in place, without a copy: they must stay
    /// alive and unchanged until reading ends.
    [[nodiscard]] bool SetReadView(const BYTE* data, std::size_t n);
    [[nodiscard]] bool GetByte(BYTE* v);
    [[nodiscard]] bool GetWord(WORD* v, bool bigEndian);
    [[nodiscard]] bool GetDWord(DWORD* v, bool bigEndian);
    /// Hands out a view of the next n bytes and moves past them.
    [[nodiscard]] bool GetBytes(std::size_t n, const BYTE** data);
    /// The count of bytes before the next `delimiter`, or of all remaining bytes when there is
    /// none (*found then false). False when nothing remains.
    [[nodiscard]] bool CountToDelimiter(BYTE delimiter, std::size_t* count, bool* found);
    [[nodiscard]] bool Skip(std::size_t n);
    std::size_t Remaining() const { return m_mode == Mode::Reading ? m_readSize - m_readPos : 0; }

    Mode GetMode() const { return m_mode; }
    std::size_t WrittenSize() const { return m_used; }
    std::size_t Capacity() const { return m_write.size(); }

private:
    bool BeginWrite(std::size_t n);
    bool BeginRead(std::size_t n);

    std::vector<BYTE> m_write;  // capacity = size; zero beyond m_used
    std::size_t m_used = 0;
    std::vector<BYTE> m_read;
    const BYTE* m_readData = nullptr;  // m_read's bytes, or the caller's for a view
    std::size_t m_readSize = 0;
    std::size_t m_readPos = 0;
    Mode m_mode = Mode::Unset;
};
