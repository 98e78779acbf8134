#pragma once
// The application's script target: the one view whose page receives the program's page
// calls, and the forwarding call that reaches it.
#include "webhost/ILanyxHTMLView.h"

#include <functional>
#include <string>

class CScriptTarget {
public:
    /// Shows a message to the user (the application's message box).
    using MessageBox = std::function<void(const std::u16string& text)>;
    /// Runs when the target is withdrawn (the application lets go of the API module's link).
    using Cleared = std::function<void()>;

    /// What the forwarding call shows when there is no target.
    static constexpr const char16_t* kNoTargetText = u"CLanyxApp::CallJavaScript m_pHtmlView  == NULL";

    CScriptTarget(MessageBox messageBox, Cleared cleared)
        : m_messageBox(std::move(messageBox)), m_cleared(std::move(cleared)) {}

    /// A new target is kept with one reference (the old one released); the same one changes
    /// nothing; null releases the target and runs the cleared hook.
    void Set(ILanyxHTMLView* view);
    ILanyxHTMLView* Get() const { return m_target.Get(); }

    /// Calls the page function on the target (arguments last first). 1 when the target ran
    /// it; 0 when it did not, and with no target also the message box.
    int CallJavaScript(const std::u16string& name, VARIANT* argsLastFirst, UINT count, VARIANT* result);

private:
    ComPtr<ILanyxHTMLView> m_target;
    MessageBox m_messageBox;
    Cleared m_cleared;
};
