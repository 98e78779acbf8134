#include "common/ZRData.h"

#include <cstring>
#include <vector>

namespace {

class CZRBufferImpl final : public ComObject<IZRBuffer> {
public:
    BYTE* GetData() override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    DWORD GetSize() override { return static_cast<DWORD>(m_bytes.size()); }

    HRESULT SetData(const BYTE* data, DWORD size) override {
        if (!data && size) return E_POINTER;
        try {
            if (data >= m_bytes.data() && data < m_bytes.data() + m_bytes.size()) {
                std::vector<BYTE> copy(data, data + size);  // source lies inside this buffer
                m_bytes.swap(copy);
            } else {
                m_bytes.assign(data, data + size);
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT Append(const BYTE* data, DWORD size) override {
        if (!data && size) return E_POINTER;
        if (size == 0) return S_OK;
        try {
            std::vector<BYTE> tail(data, data + size);  // the source may point into this buffer
            m_bytes.insert(m_bytes.end(), tail.begin(), tail.end());
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::length_error&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    BYTE* Alloc(DWORD size) override {
        try {
            m_bytes.assign(size, 0);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return GetData();
    }

    HRESULT CopyFrom(IZRBuffer* other) override {
        if (!other) {
            m_bytes.clear();
            return S_OK;
        }
        if (other == this) return S_OK;
        return SetData(other->GetData(), other->GetSize());
    }

private:
    std::vector<BYTE> m_bytes;
};

}  // namespace

namespace Util::Data {

HRESULT CreateZRBuffer(IZRBuffer** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) CZRBufferImpl();
    return *out ? S_OK : E_OUTOFMEMORY;
}

ComPtr<IZRBuffer> NewBuffer() {
    ComPtr<IZRBuffer> b;
    CreateZRBuffer(b.Put());
    return b;
}

ComPtr<IZRBuffer> NewBuffer(const void* data, std::size_t size) {
    ComPtr<IZRBuffer> b = NewBuffer();
    if (b && FAILED(b->SetData(static_cast<const BYTE*>(data), static_cast<DWORD>(size)))) b.Reset();
    return b;
}

}  // namespace Util::Data

bool CZRBuffer::Ensure() {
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
    if (other.m_p == m_p) return true;
    return SetData(other.GetData(), other.GetSize());
}
