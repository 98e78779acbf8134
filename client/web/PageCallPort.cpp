/*
 * Decides where a page call may start and delays the ones that may not, keeping their order on the
 * main loop's top-level queue. Run executes at once only when nothing queued earlier waits. The
 * port keeps one reference to the target view and can return a result only from a direct call;
 * calls made elsewhere are copied and queued without one.
 */
#include "client/web/PageCallPort.h"

#include "client/web/LanyxView.h"

#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "com/Variant.h"

#include <cstdlib>
#include <vector>

namespace {
constexpr const char* kLog = "PageCalls";
}

namespace PageCalls {

bool MayCallNow() { return MainLoop::AtStepLevel(); }

bool Run(std::function<void()> steps) {
    // At the very top of the loop, earlier steps still queued (or held behind a page's
    // dialog) go first; inside a step, its own continuation does.
    const bool behindOthers =
        MainLoop::AtTopLevel() && (MainLoop::PendingTopLevelTasks() > 0 || MainLoop::TopLevelHeld());
    if (MayCallNow() && !behindOthers) {
        steps();
        return true;
    }
    return Queue(std::move(steps));
}

bool Queue(std::function<void()> steps) {
    // The limit applies only while a dialog holds the queue; otherwise queuing always succeeds.
    if (MainLoop::TopLevelHeld() && MainLoop::PendingTopLevelTasks() >= kMaxWaiting) {
        ZRLOG(1, kLog, "%s", "a page shows a dialog and too many calls wait for it; this one is dropped");
        return false;
    }
    MainLoop::PostTopLevel(std::move(steps));
    return true;
}

void CheckStart(const char* name) {
    if (MayCallNow()) return;
    ZRLOG(1, kLog, "page call %s started inside another callback", name);
#ifndef NDEBUG
    std::abort();
#endif
}

}  // namespace PageCalls

void CPageCallPort::Set(CLanyxView* view) {
    if (view) {
        // Setting the same view again keeps its single reference rather than taking another.
        if (view != m_target.Get()) m_target = ComPtr<CLanyxView>(view);
        return;
    }
    m_target = nullptr;
    if (m_cleared) m_cleared();
}

CPageCallPort::Outcome CPageCallPort::CallNow(const std::u16string& name, std::span<const VARIANT> args,
                                              VARIANT* result) {
    if (!m_target) {
        if (m_messageBox) m_messageBox(kNoTargetText);
        return Outcome::Failed;
    }
    // The page may withdraw the target while it runs.
    ComPtr<CLanyxView> target = m_target;
    return target->CallJavaScript(name, args, result) == 1 ? Outcome::Ran : Outcome::Failed;
}

CPageCallPort::Outcome CPageCallPort::Call(const std::u16string& name, std::span<const VARIANT> args,
                                           VARIANT* result) {
    if (PageCalls::MayCallNow()) return CallNow(name, args, result);
    // A queued call cannot deliver an answer later, so a caller that wants one is refused.
    if (result) {
        ZRLOG(1, kLog, "page call %s wants its answer where no page call may start; refused",
              TextConv::ToUtf8(name).c_str());
        return Outcome::Busy;
    }
    std::weak_ptr<bool> alive = m_alive;
    // The caller's VARIANTs are only borrowed, so they are copied for the later step. If the port
    // is destroyed first, the expired weak pointer makes the step do nothing.
    const bool queued = PageCalls::Run([this, alive, name, copies = std::vector<CVariant>(args.begin(), args.end())] {
        if (!alive.expired()) CallNow(name, AsVariants(copies), nullptr);
    });
    return queued ? Outcome::Queued : Outcome::Busy;
}

int CPageCallPort::CallPage(const std::u16string& name, std::span<const VARIANT> args, VARIANT* result) {
    const Outcome o = Call(name, args, result);
    // Queued counts as 1 even though the page has not run yet.
    return o == Outcome::Ran || o == Outcome::Queued ? 1 : 0;
}
