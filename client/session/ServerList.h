#pragma once
// The service-center server list: fetched as XML into the user's temporary folder and parsed
// from there.
#include "com/WinTypes.h"

#include <cstddef>
#include <string>
#include <vector>

class CHttpDownload;
class CHttpDownloadUIInterface;

/// One server list entry.
struct tagSrvAddr {
    std::u16string strIp;  // dotted IPv4 address text
    DWORD dwId = 0;
    WORD wPort = 0;
};

namespace ServerList {
constexpr const char* kFileName = "~LanyxSrv.tmp";
constexpr const char* kPath = "/cgi-bin/member/getserverlist";
/// A list file larger than this is not a server list; it reads as an empty list unread.
constexpr std::size_t kMaxFileBytes = 1u << 20;
/// At most this many element tags in a list file. The XML parser recurses once per nesting
/// level, so this bounds its stack use however the elements nest; a list of several hundred
/// servers stays well inside it.
constexpr std::size_t kMaxElements = 4096;

/// The temporary folder + "~LanyxSrv.tmp".
std::string FilePath();
/// Where a download goes before it is known to hold a list: FilePath() + ".new".
std::string DownloadPath();
/// The list's address on the member-cgi host.
std::string Url();
/// Entries of the list file in file order, all of them (the count in "n" permitting). A
/// missing, unreadable or malformed file gives an empty list; an entry without "ip", "port"
/// or "id" ends the list there; entries with an empty address or port 0 are skipped.
std::vector<tagSrvAddr> Load(const std::string& path);
/// The same, from the file's bytes.
std::vector<tagSrvAddr> Parse(const std::string& bytes);
/// Base-10 unsigned value of the leading digits ("12abc" -> 12, "" -> 0), saturating.
DWORD ParseUnsigned(const char* text);

/// Sets a downloader up the way the session keeps it: `owner` is notified, the system's proxy
/// settings apply, every download starts from the first byte, GET, and a body larger than
/// kMaxFileBytes fails.
void ConfigureDownloader(CHttpDownload& download, CHttpDownloadUIInterface* owner);
/// Clears the extra request headers and starts fetching Url() into DownloadPath(), without a
/// modification date. The downloader's Start result (1 started, 0 refused).
int StartDownload(CHttpDownload& download);
/// Ends a download with the downloader's status: a complete download that holds at least one
/// server replaces the list file (by rename) and is returned; anything else (a failure, a
/// body cut short, a page that is no list) is deleted and the list file kept from an earlier
/// run is loaded instead.
std::vector<tagSrvAddr> FinishDownload(int status);
}  // namespace ServerList
