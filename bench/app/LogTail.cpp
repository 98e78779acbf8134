/*
 * Follows a log file from a background thread and keeps each line containing the needle, stamped
 * with the monotonic time at which it was read. The constructor makes a stop pipe and then starts
 * the thread. The destructor writes to and closes that pipe to wake poll, then joins the thread.
 * Since and Size read the shared line list under the same mutex the reader uses. When the file is
 * moved or deleted, the reader drains what remains and reopens the path.
 */
#include "LogTail.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

namespace bench {

// CLOCK_MONOTONIC ignores wall-clock changes; 5 s plus 250000000 ns gives 5250.0.
double MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

LogTail::LogTail(std::string path, std::string needle) : m_path(std::move(path)), m_needle(std::move(needle)) {
    // Without the stop pipe the thread could not be woken, so no thread is started and the tail
    // stays empty.
    if (::pipe2(m_stop, O_CLOEXEC) != 0) return;
    m_thread = std::thread([this] { Follow(); });
}

LogTail::~LogTail() {
    // A failed write is harmless: closing the write end also wakes poll with a hangup on the read
    // end.
    if (m_stop[1] >= 0 && ::write(m_stop[1], "x", 1) < 0) {
        // the thread notices the closed pipe below as well
    }
    if (m_stop[1] >= 0) ::close(m_stop[1]);
    // The read end is closed only after the join, because the thread polls it until it exits.
    if (m_thread.joinable()) m_thread.join();
    if (m_stop[0] >= 0) ::close(m_stop[0]);
}

std::vector<LogTail::Line> LogTail::Since(std::size_t from) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Passing an earlier Size() returns only the lines added since then; an index at or past the
    // end returns nothing.
    if (from >= m_lines.size()) return {};
    return {m_lines.begin() + static_cast<std::ptrdiff_t>(from), m_lines.end()};
}

std::size_t LogTail::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.size();
}

void LogTail::ReadNew(int fd, std::string& partial) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        // Every line completed by one chunk gets the same time, the time of the read rather than
        // of the write.
        const double at = MonotonicMs();
        partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        // The mutex is held across the whole chunk, so readers never see it half-added.
        for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = partial.substr(start, end - start);
            if (line.find(m_needle) != std::string::npos) m_lines.push_back({at, std::move(line)});
        }
        // An unterminated tail waits for the next read; "ab\ncd" keeps "cd".
        partial.erase(0, start);
    }
}

void LogTail::Follow() {
    // Non-blocking, so reading events never stalls the loop.
    const int notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify < 0) return;
    int fd = -1;
    std::string partial;
    for (;;) {
        if (fd < 0) {
            fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
            // A rotated log starts again from its beginning under the same name.
            if (fd >= 0) inotify_add_watch(notify, m_path.c_str(), IN_MODIFY | IN_MOVE_SELF | IN_DELETE_SELF);
        }
        if (fd >= 0) ReadNew(fd, partial);
        pollfd fds[2] = {{notify, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        // Until the file exists there is nothing to watch: look for it every 20 ms.
        if (::poll(fds, 2, fd < 0 ? 20 : -1) < 0) break;
        // Data or a hangup on the stop pipe ends the loop.
        if (fds[1].revents) break;
        if (fds[0].revents & POLLIN) {
            alignas(inotify_event) char events[4096];
            const ssize_t n = ::read(notify, events, sizeof events);
            // Events have variable length: each one is a header plus its name.
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                if (e->mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
                    // Lines written before the move or delete are read first; the partial line is
                    // dropped because the next file under that path starts afresh.
                    ReadNew(fd, partial);
                    inotify_rm_watch(notify, e->wd);
                    ::close(fd);
                    fd = -1;
                    partial.clear();
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }
    if (fd >= 0) ::close(fd);
    ::close(notify);
}

}  // namespace bench
