#pragma once
// One-dimensional SAFEARRAY of BSTR: the only array shape that crosses our interfaces
// (lists of sub-object ids).
#include "com/Bstr.h"

using VARTYPE = std::uint16_t;

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

/// A vector of `elements` null BSTRs indexed from `lowerBound`; null for any element type but
/// VT_BSTR, for an upper bound beyond the LONG range, or when memory runs out.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
/// As above from one bound; null for any dimension count but 1.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
/// Frees the array and every string in it. DISP_E_ARRAYISLOCKED while locked.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
/// Deep copy (strings copied).
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out);

UINT SafeArrayGetDim(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt);
/// Bounds of dimension `dim` (1-based). An empty array has an upper bound of lower - 1.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* bound);

/// Stores a copy of the BSTR `value` at index[0]; DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* index, void* value);
/// Writes a new copy of the BSTR at index[0] into *(BSTR*)value; the caller frees it.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* index, void* value);

HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
