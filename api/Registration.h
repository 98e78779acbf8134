#pragma once
// The module's registry data: the AppID, the three classes with their ProgIDs, and the type
// library with the interfaces it describes, all under HKEY_CLASSES_ROOT.
#include "com/ComBase.h"

#include <string>

class Registry;

namespace ApiRegistration {
/// Writes everything, AppID first, then the classes in class-map order, then the type library.
/// Stops at the first failure and returns it. Writing it again changes nothing.
HRESULT Register(Registry& registry, const std::string& modulePath);
/// Removes the classes and the type library, then the AppID's two keys. The "AppID", "CLSID",
/// "TypeLib" and "Interface" roots stay.
HRESULT Unregister(Registry& registry);
}  // namespace ApiRegistration
