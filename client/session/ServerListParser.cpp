#include "client/session/ServerListParser.h"

#include "common/TextConv.h"

#include <glib.h>
#include <tinyxml.h>

#include <cstdint>

namespace {

// Counts every place the parser could begin an element ('<' and a name's first byte), inside
// comments and attribute values too, so the figure is never below the nesting it will meet.
std::size_t ElementTagBound(const std::string& bytes) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != '<') continue;
        unsigned char c = static_cast<unsigned char>(bytes[i + 1]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 127) ++n;
    }
    return n;
}

}  // namespace

namespace ServerList {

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

std::vector<tagSrvAddr> Parse(const std::string& bytes) {
    std::vector<tagSrvAddr> list;
    if (bytes.size() > kMaxFileBytes || ElementTagBound(bytes) > kMaxElements) return list;
    // TinyXML steps over a character by the length its first byte announces, so a lead byte
    // near the end makes it read past the text's terminating NUL.
    if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return list;
    TiXmlDocument doc;
    doc.Parse(bytes.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) return list;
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
