#pragma once
// The About box: product line, icon, OK, and the web application's address as a link.
#include <functional>
#include <string>

namespace AboutBox {
constexpr const char* kTitle = "关于 Lanyx";
constexpr const char* kProductLine = "Lanyx2.4 Beta 2.4.5";

/// Shows the box, modal, and returns at once; OK, Esc or the desktop's close take it down. A
/// click on the link calls `openUrl` with `address`. While one is shown it is brought forward.
void Show(const std::string& address, const std::function<void(const std::string&)>& openUrl);
/// The box when shown (for tests and the shutdown), else null.
void* Shown();
/// Takes the box down unanswered (shutdown).
void Close();
}  // namespace AboutBox
