/*
 * An HTTP server on a loopback port that reads one request per connection and lets the test's
 * handler write whatever reply, or none, onto the raw socket. One background thread accepts
 * connections, reads headers and the announced body, records the raw request and calls the handler
 * before closing the connection. The destructor stops the thread and closes the listening socket.
 */
#include "tests/support/FaultHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

FaultHttpServer::FaultHttpServer(Handler handler) : m_handler(std::move(handler)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // Binding to port 0 lets the system pick a free port, which getsockname then reports; m_port
    // is set only if all three calls succeed.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(m_listen, 16) == 0 &&
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        m_port = ntohs(sa.sin_port);
    // The thread starts only after the socket is set up, since Serve polls m_listen at once.
    m_thread = std::thread(&FaultHttpServer::Serve, this);
}

FaultHttpServer::~FaultHttpServer() {
    m_stop = true;
    // Serve checks m_stop between 50 ms polls, and a read waits at most 2 s, so the join is
    // bounded by how long the handler takes.
    m_thread.join();
    ::close(m_listen);
}

std::string FaultHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> FaultHttpServer::Requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void FaultHttpServer::Send(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL makes a peer that already closed produce an error instead of SIGPIPE; on
        // any error or zero the rest is silently dropped.
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

void FaultHttpServer::Serve() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Read the headers, then as much body as Content-Length announces.
        std::string req;
        char buf[4096];
        std::size_t want = std::string::npos;
        while (!m_stop) {
            pollfd q{fd, POLLIN, 0};
            // Two seconds without data ends the read, so a client that never finishes its request
            // cannot hold the server for good.
            if (::poll(&q, 1, 2000) <= 0) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, static_cast<std::size_t>(n));
            auto end = req.find("\r\n\r\n");
            if (end != std::string::npos && want == std::string::npos) {
                // A blank line found at offset 100 with "Content-Length: 5" gives want = 100 + 4 +
                // 5 = 109 bytes in all; without that header only the headers are awaited.
                want = end + 4;
                auto cl = req.find("Content-Length: ");
                if (cl != std::string::npos && cl < end) want += std::stoul(req.substr(cl + 16));
            }
            if (want != std::string::npos && req.size() >= want) break;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(req);
        }
        // The handler gets the raw request text and the open socket; the connection is always shut
        // down and closed afterwards, whatever the handler sent.
        m_handler(req, fd);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}
