#pragma once
// The API object's hidden helper window. On this desktop it is only an identity the app
// manager is given with RegisterApp: a handle unique in the process, of the class
// "ZRIMAPI_Class", never shown. The class is registered once per process and stays, as the
// window does, until the process ends.
#include "com/WinTypes.h"

class CHelperWindow {
public:
    static constexpr const char* kClassName = "ZRIMAPI_Class";
    static constexpr const char* kTitle = "IMAPI Helper Window";

    /// Registers the class (once) and makes the window, with the set-up's log line.
    static CHelperWindow Create();

    DWORD Handle() const { return m_handle; }

private:
    DWORD m_handle = 0;
};
