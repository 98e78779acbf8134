#pragma once
// The page-call port: the one road by which the program calls into its pages, and the owner of
// the script target, the view whose page receives the application's calls.
//
// The rule for page calls. A page call waits for the page's answer while pumping the main
// loop, so anything may run meanwhile, and GLib does not dispatch a source again while its
// callback runs: a call made inside a timer callback stops every timer until the page answers,
// one inside a socket callback stops reception, one inside another call's wait nests under it.
// Hence:
// - a page call starts only at the top level of the loop, directly inside a top-level task, or
//   while answering a page's own synchronous call into the program. From anywhere else (timers,
//   sockets, D-Bus handlers and replies, tray and menu activations, idle callbacks, signals) it
//   goes through Run(), together with the steps that follow it in its handler, and runs later
//   at the top level, in arrival order (MainLoop's top-level tasks are this queue);
// - state changes happen before calling out, and the steps after a call re-check the state
//   they rely on; a push is acknowledged before the page hears of it;
// - while a page shows its own dialog (alert, confirm, prompt, a leave-page question) its web
//   process cannot answer: queued steps wait until the dialog closes, a call already waiting
//   does not time out meanwhile, and at most kMaxWaiting steps wait;
// - the page call's wait is the only nested loop in the program: questions to the user are
//   asynchronous, answered through a callback.
// Debug builds abort when a page call starts anywhere else (CLanyxView::CallJavaScript).
#include "com/ComObject.h"
#include "com/Variant.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace PageCalls {
/// Steps that may wait while a page shows its dialog; past that a new one is refused.
constexpr std::size_t kMaxWaiting = 4096;

/// True where a page call may start now.
bool MayCallNow();
/// Runs `steps` now when a page call may start here and no step queued earlier waits;
/// otherwise queues them for the top level. False (and logged) when refused: too many wait.
bool Run(std::function<void()> steps);
/// Queues `steps` for the top level even where they could run now (a browser event that must
/// return before its consequences run). False (and logged) when refused.
bool Queue(std::function<void()> steps);
/// Aborts in debug builds, logs otherwise, when a page call named `name` starts where it may not.
void CheckStart(const char* name);
}  // namespace PageCalls

class CLanyxView;

class CPageCallPort {
public:
    /// Shows a message to the user (the application's message box, asynchronous).
    using MessageBox = std::function<void(const std::u16string& text)>;
    /// Runs when the target is withdrawn (the application lets go of the API module's link).
    using Cleared = std::function<void()>;

    /// What the forwarding call shows when there is no target.
    static constexpr const char16_t* kNoTargetText = u"CLanyxApp::CallJavaScript m_pHtmlView  == NULL";

    enum class Outcome {
        Ran,     ///< the target's page ran the function
        Failed,  ///< no target, or the page did not run it
        Queued,  ///< not at the top level: queued to run in order (calls without a result only)
        Busy,    ///< not at the top level and the caller wants the result, or the queue is full
    };

    CPageCallPort(MessageBox messageBox, Cleared cleared)
        : m_messageBox(std::move(messageBox)), m_cleared(std::move(cleared)) {}

    /// A new target is kept with one reference (the old one released); the same one changes
    /// nothing; null releases the target and runs the cleared hook.
    void Set(CLanyxView* view);
    CLanyxView* Get() const { return m_target.Get(); }

    /// Calls the page function `name` on the target with `args` in the page's order; `result`
    /// may be null. With no target it shows the message box and fails.
    Outcome Call(const std::u16string& name, std::span<const VARIANT> args, VARIANT* result);
    /// Call() for callers that keep the program's 1/0: 1 when it ran or was queued.
    int CallPage(const std::u16string& name, std::span<const VARIANT> args, VARIANT* result);

private:
    Outcome CallNow(const std::u16string& name, std::span<const VARIANT> args, VARIANT* result);

    ComPtr<CLanyxView> m_target;
    MessageBox m_messageBox;
    Cleared m_cleared;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
