/*
 * Holds one reference to the view whose page receives script calls, and forwards those calls to
 * it, answering 1 or 0.
 */
#include "webhost/ScriptTarget.h"

void CScriptTarget::Set(ILanyxHTMLView* view) {
    if (view) {
        if (view != m_target.Get()) m_target = ComPtr<ILanyxHTMLView>(view);
        return;
    }
    m_target = nullptr;
    // Runs on every null Set, even when no target was held.
    if (m_cleared) m_cleared();
}

int CScriptTarget::CallJavaScript(const std::u16string& name, VARIANT* argsLastFirst, UINT count, VARIANT* result) {
    if (!m_target) {
        if (m_messageBox) m_messageBox(kNoTargetText);
        return 0;
    }
    // The page may withdraw the target while it runs.
    ComPtr<ILanyxHTMLView> target = m_target;
    // Only S_OK counts as 1, so S_FALSE or any error gives 0.
    return target->CallJavaScript(name.c_str(), argsLastFirst, count, result) == S_OK ? 1 : 0;
}
