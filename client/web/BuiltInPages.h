#pragma once
// The pages and pictures built into the program, served to the browser through the "res"
// scheme from this resource folder.
#include <string>

namespace BuiltInPages {
/// The folder the web environment serves "res://<program>/<name>" from.
constexpr const char* kPrefix = "/lanyx/pages";
/// True when the resource `name` ("error_desk.htm", "notifymsg.htm", ...) is built in.
bool Has(const std::string& name);
}  // namespace BuiltInPages
