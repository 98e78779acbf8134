#pragma once
// A program the tests start with pipes on its standard input and output, read line by line
// with a time limit.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

class AgentProcess {
public:
    /// Starts `argv[0]` with the arguments; standard error is kept apart in errText().
    explicit AgentProcess(std::vector<std::string> argv);
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    void Write(const std::string& text);
    void CloseInput();
    /// The next output line, or none when the program ended or `limit` passed first.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
    /// The next output line containing `needle` (earlier lines are kept in Seen()).
    std::optional<std::string> WaitFor(const std::string& needle, std::chrono::milliseconds limit);
    void Signal(int signal);
    /// True once the program has ended (its exit code is then kept for Wait()).
    bool Exited();
    /// Exit code after waiting up to `limit` (killed and -1 after that; 128+n for a signal).
    int Wait(std::chrono::milliseconds limit);
    const std::vector<std::string>& Seen() const { return m_seen; }
    std::string ErrText();

private:
    int m_pid = -1;
    int m_in = -1, m_out = -1, m_err = -1;
    std::string m_buffer;
    std::vector<std::string> m_seen;
    std::string m_errText;
    std::optional<int> m_status;
};
