// Downloads one URL into one file with CHttpDownload, the way the client does, and reports the
// throughput and the process's peak resident memory. Exit status 0 when the transfer
// succeeded. Time it as a whole process against `curl -o` (download_bench.sh does both).
#include "session/HttpDownload.h"

#include "common/MainLoop.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {

class Owner : public CHttpDownloadUIInterface {
public:
    void OnProgress(std::int64_t, std::int64_t) override { ++progress; }
    void OnFinished(int s, const std::string&) override {
        status = s;
        finished = true;
    }
    int status = -1;
    bool finished = false;
    long progress = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: download_bench URL FILE\n");
        return 2;
    }
    Owner owner;
    CHttpDownload download;
    download.SetUIInterface(&owner);
    download.SetUsePreconfigProxy(false);
    download.SetResume(false);
    auto start = std::chrono::steady_clock::now();
    if (download.Start(argv[1], argv[2]) != 1) {
        std::fprintf(stderr, "download_bench: the download was refused\n");
        return 2;
    }
    MainLoop::RunUntil([&owner] { return owner.finished; }, std::chrono::minutes(10));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    download.Stop();

    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    double mib = static_cast<double>(download.BytesInFile()) / (1024.0 * 1024.0);
    std::fprintf(stderr, "download_bench: status %d, %.1f MiB in %.3f s (%.1f MiB/s), %ld progress calls, peak RSS %ld KiB\n",
                 owner.status, mib, seconds, seconds > 0 ? mib / seconds : 0.0, owner.progress, ru.ru_maxrss);
    return owner.finished && owner.status == 0 ? 0 : 1;
}
