/*
 * Implements IZRBuffer as a growable byte array, plus the CZRBuffer wrapper that creates one on
 * its first write. Create places the object and an inline byte area in one allocation. SetData,
 * Append and Alloc move the bytes to a separate heap block through Regrow only when a size exceeds
 * the current capacity. NewBuffer with data sizes the inline area to fit that data, so a filled
 * buffer costs one allocation.
 */
#include "common/ZRData.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace {

// A buffer made with a known size keeps its first bytes in the same allocation as the object;
// only growth past that moves them to a block of their own.
class CZRBufferImpl final : public ComObject<IZRBuffer> {
public:
    static CZRBufferImpl* Create(DWORD inlineCapacity) {
        // The inline bytes follow the object directly, which is where the constructor points
        // m_data (this + 1). A failed allocation yields null rather than throwing.
        void* mem = ::operator new(sizeof(CZRBufferImpl) + inlineCapacity, std::nothrow);
        return mem ? new (mem) CZRBufferImpl(inlineCapacity) : nullptr;
    }
    static void operator delete(void* p) { ::operator delete(p); }

    BYTE* GetData() override { return m_size ? m_data : nullptr; }
    DWORD GetSize() override { return m_size; }

    HRESULT SetData(const BYTE* data, DWORD size) override {
        if (!data && size) return E_POINTER;
        if (size > m_capacity) {
            // The source may lie inside this buffer, so it is copied before the old block goes.
            if (!Regrow(size, data, size)) return E_OUTOFMEMORY;
        } else if (size) {
            std::memmove(m_data, data, size);
        }
        m_size = size;
        return S_OK;
    }

    HRESULT Append(const BYTE* data, DWORD size) override {
        if (!data && size) return E_POINTER;
        if (size == 0) return S_OK;
        // Rejects a total that would wrap DWORD, before m_size + size is computed.
        if (size > std::numeric_limits<DWORD>::max() - m_size) return E_OUTOFMEMORY;
        const DWORD total = m_size + size;
        if (total > m_capacity) {
            // Capacity at least doubles: with capacity 10 holding 10 bytes, appending 3 gives
            // max(13, 20) = 20, clamped to the DWORD maximum.
            std::uint64_t grown = std::max<std::uint64_t>(total, std::uint64_t(m_capacity) * 2);
            DWORD capacity = DWORD(std::min<std::uint64_t>(grown, std::numeric_limits<DWORD>::max()));
            // Old and new bytes are both copied into the new block before the old block is freed,
            // so appending a buffer's own bytes still reads valid memory.
            if (!Regrow(capacity, m_data, m_size, data, size)) return E_OUTOFMEMORY;
        } else {
            std::memmove(m_data + m_size, data, size);  // the source may be this buffer's own bytes
        }
        m_size = total;
        return S_OK;
    }

    BYTE* Alloc(DWORD size) override {
        // Growth copies nothing, since every byte is zeroed afterwards; a size of 0 returns null
        // through GetData.
        if (size > m_capacity && !Regrow(size, nullptr, 0)) return nullptr;
        if (size) std::memset(m_data, 0, size);
        m_size = size;
        return GetData();
    }

    HRESULT CopyFrom(IZRBuffer* other) override {
        if (!other) {
            m_size = 0;
            return S_OK;
        }
        if (other == this) return S_OK;
        return SetData(other->GetData(), other->GetSize());
    }

private:
    explicit CZRBufferImpl(DWORD inlineCapacity)
        : m_data(reinterpret_cast<BYTE*>(this + 1)), m_capacity(inlineCapacity) {}
    ~CZRBufferImpl() override { FreeHeap(); }

    // The inline area is detected by address. After a first growth, each later Regrow frees the
    // previous heap block, and the inline bytes stay unused.
    bool OnHeap() const { return m_data != reinterpret_cast<const BYTE*>(this + 1); }
    void FreeHeap() {
        if (OnHeap()) delete[] m_data;
    }

    // Moves to a block of `capacity` bytes holding `n1` bytes from `p1` then `n2` from `p2`.
    bool Regrow(DWORD capacity, const BYTE* p1, DWORD n1, const BYTE* p2 = nullptr, DWORD n2 = 0) {
        BYTE* block = new (std::nothrow) BYTE[capacity];
        if (!block) return false;
        if (n1) std::memcpy(block, p1, n1);
        if (n2) std::memcpy(block + n1, p2, n2);
        // Freed only after both copies, which lets p1 or p2 point into the old block.
        FreeHeap();
        m_data = block;
        m_capacity = capacity;
        return true;
    }

    BYTE* m_data;
    DWORD m_size = 0;
    DWORD m_capacity;
};

}  // namespace

namespace Util::Data {

HRESULT CreateZRBuffer(IZRBuffer** out) {
    if (!out) return E_POINTER;
    *out = CZRBufferImpl::Create(0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

ComPtr<IZRBuffer> NewBuffer() {
    ComPtr<IZRBuffer> b;
    CreateZRBuffer(b.Put());
    return b;
}

ComPtr<IZRBuffer> NewBuffer(const void* data, std::size_t size) {
    if ((!data && size) || size > std::numeric_limits<DWORD>::max()) return {};
    auto b = ComPtr<IZRBuffer>::Adopt(CZRBufferImpl::Create(DWORD(size)));
    // The inline area equals the size, so SetData copies in place without a second allocation. On
    // failure the half-made buffer is released.
    if (b && FAILED(b->SetData(static_cast<const BYTE*>(data), static_cast<DWORD>(size)))) b.Reset();
    return b;
}

}  // namespace Util::Data

bool CZRBuffer::Ensure() {
    // Created at most once; if creation fails m_p stays null and every write reports failure.
    if (!m_p) Util::Data::CreateZRBuffer(m_p.Put());
    return static_cast<bool>(m_p);
}

bool CZRBuffer::SetData(const void* data, DWORD size) {
    return Ensure() && SUCCEEDED(m_p->SetData(static_cast<const BYTE*>(data), size));
}

bool CZRBuffer::Append(const void* data, DWORD size) {
    return Ensure() && SUCCEEDED(m_p->Append(static_cast<const BYTE*>(data), size));
}

BYTE* CZRBuffer::Alloc(DWORD size) { return Ensure() ? m_p->Alloc(size) : nullptr; }

bool CZRBuffer::CopyFrom(const CZRBuffer& other) {
    // Also true when both wrappers hold no buffer, so copying one empty wrapper into another
    // creates nothing.
    if (other.m_p == m_p) return true;
    return SetData(other.GetData(), other.GetSize());
}
