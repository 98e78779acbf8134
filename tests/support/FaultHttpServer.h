#pragma once
// A scripted HTTP server on 127.0.0.1 for the misbehaviour a real server will not produce on
// purpose: bodies cut short, replies without Content-Length, slow bodies, odd statuses.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FaultHttpServer {
public:
    /// Gets the raw request (headers and body) and the connection's socket; writes whatever it
    /// likes and returns; the connection is closed afterwards.
    using Handler = std::function<void(const std::string& request, int fd)>;
    explicit FaultHttpServer(Handler handler);
    ~FaultHttpServer();

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const;
    std::vector<std::string> Requests();
    /// True once Stop() was asked for; a slow handler polls it.
    bool Stopping() const { return m_stop.load(); }

    static void Send(int fd, const std::string& bytes);

private:
    void Serve();

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};
