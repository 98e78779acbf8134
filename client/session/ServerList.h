#pragma once
// The service-center server list: fetched as XML into the user's temporary folder and parsed
// from there.
#include "client/session/ServerListParser.h"

#include <string>
#include <vector>

class CHttpDownload;
class CHttpDownloadUIInterface;

namespace ServerList {
constexpr const char* kFileName = "~LanyxSrv.tmp";
constexpr const char* kPath = "/cgi-bin/member/getserverlist";
/// The temporary folder + "~LanyxSrv.tmp".
std::string FilePath();
/// Where a download goes before it is known to hold a list: FilePath() + ".new".
std::string DownloadPath();
/// The list's address on the member-cgi host.
std::string Url();
/// Parse() of the list file; a missing or unreadable file gives an empty list.
std::vector<tagSrvAddr> Load(const std::string& path);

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
