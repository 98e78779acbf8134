#pragma once
// The IM platform's API module as the application drives it: its manager interface, reached
// after the module was loaded from the program's folder. Absent module, absent object: the
// application skips every call.
#include "com/Dispatch.h"

#include <functional>
#include <memory>
#include <string>

class IApiModule {
public:
    virtual ~IApiModule() = default;
    /// The host view, reached through its ILanyxHTMLView (or null to cut it loose). S_OK when
    /// accepted.
    virtual HRESULT SetHost(IUnknown* host) = 0;
    /// Switches web presence on or off. S_OK when done.
    virtual HRESULT EnableVBZ(BOOL enable) = 0;
    /// The agent signed in.
    virtual HRESULT Login(const std::u16string& uinText, DWORD uin) = 0;
};

/// Loads the module at `path` and makes its API object; null when the file or the class is
/// not there.
using ApiModuleLoader = std::function<std::unique_ptr<IApiModule>(const std::string& path)>;
