#pragma once
// The service-center server list: fetched as XML into the user's temporary folder and parsed
// from there.
#include "com/WinTypes.h"

#include <string>
#include <vector>

/// One server list entry.
struct tagSrvAddr {
    std::u16string strIp;  // dotted IPv4 address text
    DWORD dwId = 0;
    WORD wPort = 0;
};

namespace ServerList {
constexpr const char* kFileName = "~LanyxSrv.tmp";
constexpr const char* kPath = "/cgi-bin/member/getserverlist";

/// The temporary folder + "~LanyxSrv.tmp".
std::string FilePath();
/// Entries of the list file in file order. A missing, unreadable or malformed file gives an
/// empty list; an entry without "ip", "port" or "id" ends the list there; entries with an
/// empty address or port 0 are skipped.
std::vector<tagSrvAddr> Load(const std::string& path);
/// Base-10 unsigned value of the leading digits ("12abc" -> 12, "" -> 0), saturating.
DWORD ParseUnsigned(const char* text);
}  // namespace ServerList
