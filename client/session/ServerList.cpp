#include "session/ServerList.h"

#include "common/TextConv.h"
#include "shell/ShellPaths.h"

#include <tinyxml.h>

namespace ServerList {

std::string FilePath() { return Shell::UserTempDir() + kFileName; }

DWORD ParseUnsigned(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    std::uint64_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        v = v * 10 + static_cast<unsigned>(*text - '0');
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    }
    return static_cast<DWORD>(v);
}

std::vector<tagSrvAddr> Load(const std::string& path) {
    std::vector<tagSrvAddr> list;
    TiXmlDocument doc;
    if (!doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8)) return list;
    TiXmlElement* root = doc.RootElement();
    if (!root || root->ValueStr() != "root") return list;
    TiXmlElement* n = root->FirstChildElement("n");
    if (!n) return list;
    DWORD count = ParseUnsigned(n->GetText());
    TiXmlElement* server = root->FirstChildElement("server");
    if (!server) return list;
    // Walk the entries once instead of looking up the i-th one per index: an absurd count must
    // not turn into billions of lookups.
    TiXmlElement* entry = server->FirstChildElement();
    for (DWORD i = 0; i < count && entry; ++i, entry = entry->NextSiblingElement()) {
        TiXmlElement* ip = entry->FirstChildElement("ip");
        TiXmlElement* port = entry->FirstChildElement("port");
        TiXmlElement* id = entry->FirstChildElement("id");
        if (!ip || !port || !id) break;
        tagSrvAddr addr;
        addr.strIp = TextConv::Utf8ToWide(ip->GetText() ? ip->GetText() : "");
        addr.wPort = static_cast<WORD>(ParseUnsigned(port->GetText()) & 0xFFFF);
        addr.dwId = ParseUnsigned(id->GetText());
        if (!addr.strIp.empty() && addr.wPort != 0) list.push_back(std::move(addr));
    }
    return list;
}

}  // namespace ServerList
