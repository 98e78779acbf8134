/*
 * Implements the UDP socket interface over a nonblocking IPv4 datagram socket watched by a GLib fd
 * source. Open validates the port range in the data bag, binds the first free port and installs
 * the watch. The watch's callback drains queued datagrams to the registered sink. SendTo calls
 * sendto directly, and send or receive errors go to the sink's error callback.
 */
#include "common/Network.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <glib-unix.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Large enough for any IPv4 datagram, so nothing arrives cut short.
constexpr std::size_t kMaxDatagram = 65536;

class CZRUDPImpl final : public ComObject<IZRUDP> {
public:
    ~CZRUDPImpl() override { CloseSocket(); }

    int Open(IZRData* config) override {
        // A missing bag, a zero start port or a reversed range gives -EINVAL before the current
        // socket is touched.
        if (!config) return -EINVAL;
        WORD from = 0, to = 0;
        if (FAILED(config->GetWord(u"wPortFrom", &from)) || FAILED(config->GetWord(u"wPortTo", &to)) || from == 0 ||
            from > to)
            return -EINVAL;
        in_addr bindAddr{htonl(INADDR_ANY)};
        std::u16string bindText;
        if (Util::Data::GetText(config, u"strBindIP", &bindText) && !bindText.empty()) {
            // Narrows each UTF-16 unit to one byte, which is enough for dotted IPv4 text.
            std::string narrow(bindText.begin(), bindText.end());
            if (inet_pton(AF_INET, narrow.c_str(), &bindAddr) != 1) return -EINVAL;
        }
        // The old socket is closed only after the bag has passed validation.
        CloseSocket();
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -errno;
        for (unsigned port = from; port <= to; ++port) {
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr = bindAddr;
            sa.sin_port = htons(static_cast<uint16_t>(port));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
                m_fd = fd;
                m_port = static_cast<WORD>(port);
                m_watch = g_unix_fd_add(fd, G_IO_IN, &CZRUDPImpl::OnReadable, this);
                return static_cast<int>(port);
            }
            // Only in-use or forbidden ports move the scan on; any other bind error stops it.
            // Example: in range 5000..5002 with 5000 taken, Open binds 5001 and returns 5001.
            if (errno != EADDRINUSE && errno != EACCES) break;
        }
        int err = errno;
        ::close(fd);
        // Reports the last bind error as a negative value; -EADDRINUSE covers an errno left at
        // zero.
        return err ? -err : -EADDRINUSE;
    }

    HRESULT Close() override {
        bool wasOpen = m_fd >= 0;
        CloseSocket();
        // OnUDPClose fires only when a socket was actually open. The sink is copied so it stays
        // alive even if the callback unregisters it.
        if (wasOpen && m_sink) {
            ComPtr<IZRUDPSink> sink = m_sink;
            sink->OnUDPClose(this);
        }
        return S_OK;
    }

    HRESULT RegisterSink(IZRUDPSink* sink) override {
        m_sink = ComPtr<IZRUDPSink>(sink);
        return S_OK;
    }

    HRESULT SendTo(const char* address, WORD port, DWORD length, const BYTE* data, DWORD* sent) override {
        if (sent) *sent = 0;
        if (!address || (!data && length)) return E_POINTER;
        if (m_fd < 0) return E_FAIL;
        // Lengths of 65535 and above are refused before the system call, and port 0 is not
        // accepted as a destination.
        if (length > kMaxDatagram - 1 || port == 0) return E_INVALIDARG;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        if (inet_pton(AF_INET, address, &sa.sin_addr) != 1) return E_INVALIDARG;
        ssize_t n;
        do {
            // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE for this call.
            n = ::sendto(m_fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            ReportError(errno);
            return E_FAIL;
        }
        if (sent) *sent = static_cast<DWORD>(n);
        return S_OK;
    }

    WORD GetLocalPort() override { return m_fd >= 0 ? m_port : 0; }

private:
    // Returning CONTINUE keeps the watch alive; CloseSocket removes it explicitly.
    static gboolean OnReadable(gint, GIOCondition, gpointer self) {
        static_cast<CZRUDPImpl*>(self)->Drain();
        return G_SOURCE_CONTINUE;
    }

    // Reads every queued datagram; the sink may close or release the socket meanwhile.
    void Drain() {
        // Holds a reference so a sink that releases the last one during a callback cannot destroy
        // this object mid-loop.
        ComPtr<IZRUDP> keep(this);
        if (m_buffer.size() < kMaxDatagram) m_buffer.resize(kMaxDatagram);
        // Reads at most 256 datagrams per wakeup so a flood cannot starve other sources. The fd
        // check stops the loop once a sink has closed the socket.
        for (int i = 0; i < 256 && m_fd >= 0; ++i) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            ssize_t n = ::recvfrom(m_fd, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) ReportError(errno);
                return;
            }
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            // With no sink registered, datagrams are still read and discarded, which empties the
            // queue.
            if (!m_sink) continue;
            ComPtr<IZRUDPSink> sink = m_sink;
            BYTE handled = 0;
            // Copy out: the sink may send from inside the call, or close this socket.
            std::vector<BYTE> datagram(m_buffer.begin(), m_buffer.begin() + n);
            sink->OnUDPRecv(this, text, ntohs(from.sin_port), static_cast<DWORD>(n), datagram.data(), &handled);
        }
    }

    void ReportError(int err) {
        if (!m_sink) return;
        ComPtr<IZRUDPSink> sink = m_sink;
        sink->OnUDPError(this, err);
    }

    // Removes the watch before closing, so GLib never polls a closed or reused descriptor.
    void CloseSocket() {
        if (m_watch) {
            g_source_remove(m_watch);
            m_watch = 0;
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_port = 0;
    }

    int m_fd = -1;
    WORD m_port = 0;
    guint m_watch = 0;
    ComPtr<IZRUDPSink> m_sink;
    std::vector<BYTE> m_buffer;
};

}  // namespace

namespace Util::Network {

HRESULT InitNetwork() {
    // This setting applies to the whole process, not only to these sockets.
    std::signal(SIGPIPE, SIG_IGN);
    return S_OK;
}

HRESULT CreateUDP(int kind, IZRUDP** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (kind != 1) return E_INVALIDARG;
    *out = new (std::nothrow) CZRUDPImpl();
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace Util::Network
