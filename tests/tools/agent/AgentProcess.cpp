/*
 * Starts a child program with three pipes in place of its standard input, output and error, then
 * lets a test write to it, read its output line by line against a deadline, signal it and collect
 * its exit code. Output bytes collect in m_buffer until a newline completes a line, and each line
 * handed out is also appended to m_seen, which is how lines skipped by WaitFor stay visible. Once
 * the child is reaped its code is cached in m_status, and Exited, Wait, Signal and the destructor
 * then stop using the pid. Standard error is only drained when ErrText is called.
 */
#include "AgentProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

AgentProcess::AgentProcess(std::vector<std::string> argv) {
    int in[2], out[2], err[2];
    // If any pipe cannot be made, the constructor returns with m_pid still -1 and every descriptor
    // -1, so Started() is false and the other methods do nothing.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
    m_pid = fork();
    // In the child (pid 0), dup2 puts the pipe ends on 0, 1 and 2; the copies do not carry
    // O_CLOEXEC, so they survive execv while the original pipe descriptors close on exec.
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char*> args;
        // The pointers come from this frame's own copy of argv and stay valid until execv replaces
        // the process image; execv does no PATH search, so argv[0] must be a path.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Exit code 127 tells the parent that execv failed; _exit skips the atexit handlers and
        // stdio buffers the child inherited from the parent.
        _exit(127);
    }
    // The parent closes the child's ends so that once the child exits, reads on m_out see end of
    // file instead of waiting on a writer the parent still holds.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
    // Standard error is non-blocking so that ErrText returns with what is already there instead of
    // blocking until the child ends.
    fcntl(m_err, F_SETFL, O_NONBLOCK);
    // SIGPIPE is ignored for the whole process, so a Write after the child has closed its input
    // fails with EPIPE instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
}

AgentProcess::~AgentProcess() {
    // With a limit of zero, Wait checks once and, if the child still runs, kills it with SIGKILL
    // and reaps it, so no child outlives the object.
    if (m_pid > 0 && !m_status) Wait(std::chrono::milliseconds(0));
    for (int fd : {m_in, m_out, m_err})
        if (fd >= 0) close(fd);
}

void AgentProcess::Write(const std::string& text) {
    // Exactly one write call is made and its result is discarded, so the caller cannot tell
    // whether all of the text was sent.
    if (m_in >= 0) (void)!write(m_in, text.data(), text.size());
}

void AgentProcess::CloseInput() {
    // Closing the write end gives the child end of file on its input; the -1 makes later Write
    // calls and the destructor skip it.
    if (m_in >= 0) close(m_in);
    m_in = -1;
}

std::optional<std::string> AgentProcess::ReadLine(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A complete line in the buffer is returned before anything new is read, without its
        // newline; for example "ab\ncd" yields "ab" and leaves "cd" for a later call.
        if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            m_seen.push_back(line);
            return line;
        }
        // The remaining time is recomputed on each pass, so several partial reads together still
        // end at the one deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_out < 0) return std::nullopt;
        pollfd p{m_out, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the deadline check ends the
        // loop once the time is up.
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char chunk[4096];
        ssize_t n = read(m_out, chunk, sizeof chunk);
        // End of file or a read error ends the read; bytes after the last newline stay in m_buffer
        // and are never returned as a line.
        if (n <= 0) return std::nullopt;
        m_buffer.append(chunk, std::size_t(n));
    }
}

std::optional<std::string> AgentProcess::WaitFor(const std::string& needle, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // Each read gets only what is left of the overall limit; lines that do not match are
        // consumed, but ReadLine has already stored them in m_seen.
        auto line = ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
        if (!line) return std::nullopt;
        if (line->find(needle) != std::string::npos) return line;
    }
    return std::nullopt;
}

void AgentProcess::Signal(int signal) {
    // Once m_status is set the child has been reaped, so its pid may belong to another process and
    // is not signalled.
    if (m_pid > 0 && !m_status) kill(m_pid, signal);
}

bool AgentProcess::Exited() {
    if (m_status) return true;
    if (m_pid <= 0) return true;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
    // A normal exit gives its exit code and a death by signal gives 128 plus the signal number, so
    // SIGTERM (15) gives 143.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

int AgentProcess::Wait(std::chrono::milliseconds limit) {
    // Timeouts are cached as -1 too, so every later call returns -1 at once.
    if (m_status) return *m_status;
    if (m_pid <= 0) return -1;
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) break;
        // When the limit passes, the child is killed and reaped with a blocking waitpid; the
        // result is -1 rather than 128+9, which keeps a timeout apart from a kill by someone else.
        if (std::chrono::steady_clock::now() >= end) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_status = -1;
            return -1;
        }
        // The exit is checked every 10 ms until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *m_status;
}

std::string AgentProcess::ErrText() {
    char chunk[4096];
    ssize_t n;
    while (m_err >= 0 && (n = read(m_err, chunk, sizeof chunk)) > 0) m_errText.append(chunk, std::size_t(n));
    return m_errText;
}
