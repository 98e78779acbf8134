/*
 * Gives each helper window a process-unique handle from an atomic counter, writing a set-up log
 * line each time.
 */
#include "api/HelperWindow.h"

#include "common/ZRLog.h"

#include <atomic>

namespace {
std::atomic<DWORD> g_nextHandle{0x7E000001};
}

CHelperWindow CHelperWindow::Create() {
    ZRLog::Write(3, __LINE__, "IMAPI", "CYomiAPI::SetupWindow", "SetupWindow", "进程名: [%s]", kClassName);
    CHelperWindow w;
    w.m_handle = g_nextHandle++;
    return w;
}
