#pragma once
// The agent's four on/off choices, kept by the application and stored per agent in the
// profile under "<boss>(<worker>)".
#include "com/WinTypes.h"

#include <functional>
#include <string>

class Profile;

class CAgentSettings {
public:
    /// `agentSection` gives the current agent's section name (from the session's ids).
    CAgentSettings(Profile& profile, std::function<std::u16string()> agentSection);

    /// "%u(%u)" of boss and worker id.
    static std::u16string SectionFor(DWORD bossId, DWORD workerId);

    // Each setter keeps the value and writes it under the current agent's section.
    void SetAlterAudio(DWORD v) { Store(u"AlterAudio", &m_alterAudio, v); }
    void SetShowTips(DWORD v) { Store(u"ShowTips", &m_showTips, v); }
    void SetCloseTips(DWORD v) { Store(u"CloseTips", &m_closeTips, v); }
    void SetCloseAllorReserve(DWORD v) { Store(u"CloseAllorReserve", &m_closeAll, v); }

    DWORD AlterAudio() const { return m_alterAudio; }
    DWORD ShowTips() const { return m_showTips; }
    DWORD CloseTips() const { return m_closeTips; }
    DWORD CloseAllorReserve() const { return m_closeAll; }

    /// Reads the agent's four values (with their defaults 1, 1, 1, 0), in this order, each
    /// through its setter (which writes it back).
    void LoadForAgent(DWORD bossId, DWORD workerId);
    /// The tray's toggle: inverts show-tips and stores it as "Settings"/"ShowTips".
    void ToggleShowTips();

private:
    void Store(const char16_t* name, DWORD* slot, DWORD value);

    Profile& m_profile;
    std::function<std::u16string()> m_agentSection;
    DWORD m_alterAudio = 1;
    DWORD m_showTips = 1;
    DWORD m_closeTips = 1;
    DWORD m_closeAll = 0;
};
