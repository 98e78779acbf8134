// Follows a growing log file from a thread of its own and stamps each new line with
// CLOCK_MONOTONIC as it is read, so that a benchmark gets finer times than the log's own
// whole-millisecond ticks, without re-reading the file while the program it measures runs.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class LogTail {
public:
    struct Line {
        double ms = 0;  // CLOCK_MONOTONIC when the line was read
        std::string text;
    };

    /// Keeps the lines that contain `needle`; the file may not exist yet.
    LogTail(std::string path, std::string needle);
    ~LogTail();
    LogTail(const LogTail&) = delete;
    LogTail& operator=(const LogTail&) = delete;

    /// The kept lines from `from` on.
    std::vector<Line> Since(std::size_t from) const;
    std::size_t Size() const;

private:
    void Follow();
    void ReadNew(int fd, std::string& partial);

    const std::string m_path;
    const std::string m_needle;
    int m_stop[2] = {-1, -1};
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
    std::thread m_thread;
};

double MonotonicMs();

}  // namespace bench
