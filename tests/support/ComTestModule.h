#pragma once
// The interface and class served by the test module that ComModuleTest loads.
#include "com/ComObject.h"

struct ITestAdder : IUnknown {
    virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;

protected:
    ~ITestAdder() = default;
};
LANYX_INTERFACE_ID(ITestAdder, 0x6B1C2D40, 0x1F2E, 0x4A3B, 0x9C, 0x5D, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66);

constexpr CLSID CLSID_TestAdder = {0x6B1C2D41, 0x1F2E, 0x4A3B, {0x9C, 0x5D, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};

/// The module counts how often it was initialised in this environment variable.
constexpr const char* kTestModuleLoadsVar = "LANYX_TEST_MODULE_LOADS";
