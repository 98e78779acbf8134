/*
 * Keeps the server list file and fetches a replacement in two steps. StartDownload writes into
 * DownloadPath(). FinishDownload takes the downloader's status and either renames that file over
 * FilePath() or deletes it and falls back to the existing file.
 */
#include "client/session/ServerList.h"

#include "client/session/HttpDownload.h"
#include "client/session/LanyxHosts.h"

#include "common/AtomicFile.h"
#include "platform/shell/ShellPaths.h"

#include <cstdio>
#include <unistd.h>

namespace ServerList {

std::string FilePath() { return Shell::UserTempDir() + kFileName; }

std::string DownloadPath() { return FilePath() + ".new"; }

std::string Url() { return LanyxHosts::CgiUrl(kPath); }

std::vector<tagSrvAddr> Load(const std::string& path) {
    std::string bytes;
    if (!AtomicFile::Read(path, &bytes, kMaxFileBytes)) return {};
    return Parse(bytes);
}

void ConfigureDownloader(CHttpDownload& download, CHttpDownloadUIInterface* owner) {
    download.SetUIInterface(owner);
    download.SetUsePreconfigProxy(true);
    download.SetResume(false);
    download.SetPost(0);
    // The folder is in memory: a reply that never ends must not fill it.
    download.SetMaxFileSize(static_cast<std::int64_t>(kMaxFileBytes));
}

int StartDownload(CHttpDownload& download) {
    download.ClearRequestHeaders();
    return download.Start(Url(), DownloadPath());
}

std::vector<tagSrvAddr> FinishDownload(int status) {
    const std::string fresh = DownloadPath();
    if (status == CHttpDownload::kOk) {
        std::vector<tagSrvAddr> list = Load(fresh);
        // An empty parse keeps the old file; a failed rename also falls through to the unlink and
        // the reload.
        if (!list.empty() && ::rename(fresh.c_str(), FilePath().c_str()) == 0) return list;
    }
    ::unlink(fresh.c_str());
    return Load(FilePath());
}

}  // namespace ServerList
