#pragma once
// UDP sockets on the main loop.
#include "common/ZRData.h"

struct IZRUDP;

/// Socket notifications, delivered on the main loop. Only receive carries work in this client.
struct IZRUDPSink : IUnknown {
    /// A datagram of `length` bytes from address:port. Set *handled when a listener used it.
    virtual int OnUDPRecv(IZRUDP* socket, const char* address, WORD port, DWORD length, const BYTE* data,
                          BYTE* handled) = 0;
    /// A send or receive error the socket survived (errno value).
    virtual int OnUDPError(IZRUDP* socket, int error) = 0;
    /// The socket was closed.
    virtual int OnUDPClose(IZRUDP* socket) = 0;
};
LANYX_INTERFACE_ID(IZRUDPSink, 0x9a0c3f55, 0x2e61, 0x4d8a, 0xb7, 0x3c, 0x0e, 0x4f, 0x6a, 0x21, 0x88, 0x5d);

struct IZRUDP : IUnknown {
    /// Binds an IPv4 socket on all local addresses (or the bag's "strBindIP") at the first free
    /// port in the bag's "wPortFrom".."wPortTo" (both 16-bit).
    /// Returns the bound port (> 0), or a negative value when no port in the range is free or
    /// the bag is unusable. Opening an open socket closes it first.
    virtual int Open(IZRData* config) = 0;
    virtual HRESULT Close() = 0;
    /// Registers the sink (a reference is held); null unregisters.
    virtual HRESULT RegisterSink(IZRUDPSink* sink) = 0;
    /// Sends one datagram to a dotted IPv4 address (names are refused: no lookups on the loop).
    /// *sent (when given) receives the byte count, 0 on failure.
    virtual HRESULT SendTo(const char* address, WORD port, DWORD length, const BYTE* data, DWORD* sent) = 0;
    /// The bound port, 0 when closed.
    virtual WORD GetLocalPort() = 0;
};
LANYX_INTERFACE_ID(IZRUDP, 0x51d7b2e8, 0x7c04, 0x4a93, 0x80, 0x5e, 0xd1, 0x3b, 0x26, 0x9f, 0x44, 0x70);

namespace Util::Network {
/// Once at start-up. Ignores SIGPIPE so that a failed send never ends the process.
HRESULT InitNetwork();
/// kind 1: a UDP socket on the main loop (the only kind). Other kinds give E_INVALIDARG.
HRESULT CreateUDP(int kind, IZRUDP** out);
}  // namespace Util::Network

/// Adapter binding socket notifications to a member function of T (cut loose with Detach).
template <class T>
class CZRUDPSink final : public ComObject<IZRUDPSink> {
public:
    using RecvHandler = int (T::*)(IZRUDP*, const char*, WORD, DWORD, const BYTE*, BYTE*);
    CZRUDPSink(T* owner, RecvHandler h) : m_owner(owner), m_recv(h) {}
    int OnUDPRecv(IZRUDP* s, const char* a, WORD p, DWORD n, const BYTE* d, BYTE* handled) override {
        return m_owner ? (m_owner->*m_recv)(s, a, p, n, d, handled) : 0;
    }
    int OnUDPError(IZRUDP*, int) override { return 0; }
    int OnUDPClose(IZRUDP*) override { return 0; }
    void Detach() { m_owner = nullptr; }

private:
    T* m_owner;
    RecvHandler m_recv;
};
