/*
 * Keeps the four per-agent flags in memory and mirrors each change to the profile. LoadForAgent
 * reads from the given ids' section, but every setter writes under whatever section m_agentSection
 * returns at that moment.
 */
#include "client/session/AgentSettings.h"

#include "common/TextConv.h"
#include "platform/registry/Profile.h"

#include <cstdio>

CAgentSettings::CAgentSettings(Profile& profile, std::function<std::u16string()> agentSection)
    : m_profile(profile), m_agentSection(std::move(agentSection)) {}

std::u16string CAgentSettings::SectionFor(DWORD bossId, DWORD workerId) {
    char buf[32];
    // For boss 12 and worker 3 this gives "12(3)".
    std::snprintf(buf, sizeof buf, "%u(%u)", bossId, workerId);
    return TextConv::FromUtf8(buf);
}

void CAgentSettings::Store(const char16_t* name, DWORD* slot, DWORD value) {
    *slot = value;
    m_profile.WriteInt(m_agentSection(), name, static_cast<int>(value));
}

void CAgentSettings::LoadForAgent(DWORD bossId, DWORD workerId) {
    std::u16string section = SectionFor(bossId, workerId);
    SetAlterAudio(m_profile.GetInt(section, u"AlterAudio", 1));
    SetShowTips(m_profile.GetInt(section, u"ShowTips", 1));
    SetCloseTips(m_profile.GetInt(section, u"CloseTips", 1));
    SetCloseAllorReserve(m_profile.GetInt(section, u"CloseAllorReserve", 0));
}

void CAgentSettings::ToggleShowTips() {
    m_showTips = m_showTips ? 0 : 1;
    // Writes to the shared "Settings" section, not to the agent's section.
    m_profile.WriteInt(u"Settings", u"ShowTips", static_cast<int>(m_showTips));
}
