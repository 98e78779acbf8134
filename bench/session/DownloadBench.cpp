// Downloads one URL into one file with CHttpDownload, the way the client does, and reports the
// throughput and the process's peak resident memory. Exit status 0 when the transfer
// succeeded. Time it as a whole process against `curl -o` (download_bench.sh does both).
#include "client/session/HttpDownload.h"

#include "common/MainLoop.h"

#include <chrono>
#include <cstdio>
#include <string>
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
    // --normal-priority keeps the worker at the normal scheduling priority, to tell the cost of
    // the code from the cost of yielding to a busy machine.
    bool normal = argc == 4 && std::string(argv[1]) == "--normal-priority";
    if (argc != 3 && !normal) {
        std::fprintf(stderr, "usage: download_bench [--normal-priority] URL FILE\n");
        return 2;
    }
    const char* url = argv[argc - 2];
    const char* file = argv[argc - 1];
    Owner owner;
    CHttpDownload download;
    download.SetLowerPriority(!normal);
    download.SetUIInterface(&owner);
    download.SetUsePreconfigProxy(false);
    download.SetResume(false);
    auto start = std::chrono::steady_clock::now();
    if (download.Start(url, file) != 1) {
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
