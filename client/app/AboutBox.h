#pragma once
// The About box: product line, icon, OK, and the web application's address as a link.
#include <functional>
#include <string>

namespace AboutBox {
constexpr const char* kTitle = "关于 Lanyx";
constexpr const char* kProductLine = "Lanyx2.4 Beta 2.4.5";

/// Runs the box modally (a nested loop). A click on the link calls `openUrl` with `address`.
void Run(const std::string& address, const std::function<void(const std::string&)>& openUrl);
}  // namespace AboutBox
