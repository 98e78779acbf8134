#pragma once
// Reading the service-center server list's XML: the half of ServerList that touches neither
// the network nor files, shared by the session, lanyx-agent and the server-list fuzzer.
#include "com/WinTypes.h"

#include <cstddef>
#include <string>
#include <vector>

/// One server list entry.
struct tagSrvAddr {
    std::u16string strIp;  // dotted IPv4 address text
    DWORD dwId = 0;
    WORD wPort = 0;
};

namespace ServerList {
/// A list file larger than this is not a server list; it reads as an empty list unread.
constexpr std::size_t kMaxFileBytes = 1u << 20;
/// At most this many element tags in a list file. The XML parser recurses once per nesting
/// level, so this bounds its stack use however the elements nest; a list of several hundred
/// servers stays well inside it.
constexpr std::size_t kMaxElements = 4096;

/// Entries of the list file's bytes in file order, all of them (the count in "n"
/// permitting). Malformed bytes (UTF-8 that is not well formed included) give an empty list; an entry without "ip", "port" or "id"
/// ends the list there; entries with an empty address or port 0 are skipped.
std::vector<tagSrvAddr> Parse(const std::string& bytes);
/// Base-10 unsigned value of the leading digits ("12abc" -> 12, "" -> 0), saturating.
DWORD ParseUnsigned(const char* text);
}  // namespace ServerList
