/*
 * Provides the SAFEARRAY calls for one shape only: a one-dimensional array of BSTRs, marked with
 * the FADF_BSTR feature bit. Creation allocates a zeroed element block, so every slot starts as a
 * null BSTR. Element access maps the index through Offset against the single bound. Get, put and
 * copy each duplicate the string bytes, so the array and its callers each own separate strings. In
 * this file the lock count is checked only by SafeArrayDestroy.
 */
#include "com/SafeArray.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace {

// The array's element type is kept in the feature bits, as FADF_BSTR does.
constexpr USHORT FADF_BSTR = 0x0100;
constexpr VARTYPE kVtBstr = 8;

BSTR* Elements(SAFEARRAY* psa) { return static_cast<BSTR*>(psa->pvData); }

bool IsBstrVector(SAFEARRAY* psa) { return psa && psa->cDims == 1 && (psa->fFeatures & FADF_BSTR); }

// Offset of index within the array, or -1 when outside the bounds.
std::int64_t Offset(SAFEARRAY* psa, LONG index) {
    // Done in 64 bits so index minus lower bound cannot overflow; with lLbound 1 and 3 elements,
    // indices 1 to 3 map to offsets 0 to 2 and index 4 gives -1.
    std::int64_t off = static_cast<std::int64_t>(index) - psa->rgsabound[0].lLbound;
    if (off < 0 || off >= static_cast<std::int64_t>(psa->rgsabound[0].cElements)) return -1;
    return off;
}

}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    // Any element type other than BSTR gets a null array; with lowerBound at the LONG maximum,
    // only 0 or 1 elements pass the bound check that follows.
    if (vt != kVtBstr) return nullptr;
    // The upper bound must still be a LONG.
    if (static_cast<std::int64_t>(lowerBound) + elements - 1 > std::numeric_limits<LONG>::max()) return nullptr;
    // Value-initialized, so an empty vector keeps pvData null and the lock count starts at 0.
    auto* psa = new (std::nothrow) SAFEARRAY{};
    if (!psa) return nullptr;
    psa->cDims = 1;
    psa->fFeatures = FADF_BSTR;
    psa->cbElements = sizeof(BSTR);
    psa->rgsabound[0] = {elements, lowerBound};
    if (elements) {
        // calloc zeroes the block, so each element starts as a null BSTR.
        psa->pvData = std::calloc(elements, sizeof(BSTR));
        if (!psa->pvData) {
            delete psa;
            return nullptr;
        }
    }
    return psa;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
    if (dims != 1 || !bounds) return nullptr;
    return SafeArrayCreateVector(vt, bounds[0].lLbound, bounds[0].cElements);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    if (!IsBstrVector(psa)) return E_INVALIDARG;
    // A locked array is left intact and keeps its strings.
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    // Each element string is freed first, then the element block, then the descriptor.
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) SysFreeString(Elements(psa)[i]);
    std::free(psa->pvData);
    delete psa;
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // A null source copies to a null array and returns S_OK.
    if (!psa) return S_OK;
    if (!IsBstrVector(psa)) return E_INVALIDARG;
    SAFEARRAY* copy = SafeArrayCreateVector(kVtBstr, psa->rgsabound[0].lLbound, psa->rgsabound[0].cElements);
    if (!copy) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) {
        BSTR src = Elements(psa)[i];
        if (!src) continue;
        // A byte-length copy keeps embedded NULs and odd byte counts; null elements stay null in
        // the copy.
        Elements(copy)[i] = SysAllocStringByteLen(reinterpret_cast<const char*>(src), SysStringByteLen(src));
        if (!Elements(copy)[i]) {
            // Destroying the partial copy frees the strings already duplicated, and the slots not
            // yet reached are still null.
            SafeArrayDestroy(copy);
            return E_OUTOFMEMORY;
        }
    }
    *out = copy;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) {
    if (!vt || !IsBstrVector(psa)) return E_INVALIDARG;
    *vt = kVtBstr;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* bound) {
    if (!psa || !bound) return E_INVALIDARG;
    if (dim != 1 || psa->cDims != 1) return DISP_E_BADINDEX;
    *bound = psa->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* bound) {
    if (!psa || !bound) return E_INVALIDARG;
    if (dim != 1 || psa->cDims != 1) return DISP_E_BADINDEX;
    *bound = static_cast<LONG>(static_cast<std::int64_t>(psa->rgsabound[0].lLbound) + psa->rgsabound[0].cElements - 1);
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* index, void* value) {
    if (!IsBstrVector(psa) || !index) return E_INVALIDARG;
    std::int64_t off = Offset(psa, index[0]);
    if (off < 0) return DISP_E_BADINDEX;
    BSTR src = static_cast<BSTR>(value);
    BSTR copy = nullptr;
    if (src) {
        // The new string is duplicated before the old one is freed, so an allocation failure
        // leaves the element unchanged, and putting back an element's own string works.
        copy = SysAllocStringByteLen(reinterpret_cast<const char*>(src), SysStringByteLen(src));
        if (!copy) return E_OUTOFMEMORY;
    }
    SysFreeString(Elements(psa)[off]);
    Elements(psa)[off] = copy;
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* index, void* value) {
    if (!IsBstrVector(psa) || !index || !value) return E_INVALIDARG;
    std::int64_t off = Offset(psa, index[0]);
    if (off < 0) return DISP_E_BADINDEX;
    BSTR src = Elements(psa)[off];
    BSTR copy = nullptr;
    if (src) {
        copy = SysAllocStringByteLen(reinterpret_cast<const char*>(src), SysStringByteLen(src));
        if (!copy) return E_OUTOFMEMORY;
    }
    *static_cast<BSTR*>(value) = copy;
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    // Unlocking an array with no locks is an error, so the count never goes below zero.
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}
