#pragma once
// The reliable sender's interface and the events it sends its listeners.
#include "common/Network.h"

/// Sending finished packets with repetition and a time-out.
struct IDataSender : IUnknown {
    /// Queues a packet and transmits it at once. `info` is the DSInfo record. E_INVALIDARG
    /// without record or bytes or when `length`, read as a signed 16-bit number, is not
    /// positive; E_FAIL without a socket or memory. On success 0 and the new handle.
    virtual HRESULT Send(IZRData* info, const BYTE* bytes, DWORD length, DWORD* handle) = 0;
    /// Forgets a pending packet; 0 also for an unknown handle.
    virtual HRESULT Cancel(DWORD handle) = 0;
    /// Does nothing; returns 0.
    virtual HRESULT Reserved(DWORD value) = 0;
};
LANYX_INTERFACE_ID(IDataSender, 0x2c9a4e71, 0x0b3d, 0x4f6e, 0x9d, 0x52, 0x7a, 0x18, 0xc3, 0x60, 0xe4, 0x0f);

struct IUDPDataSender : IDataSender {
    /// Holds the socket; with `attach` set also registers for its datagrams. E_INVALIDARG
    /// without a socket.
    virtual HRESULT SetUDP(IZRUDP* socket, BOOL attach) = 0;
    /// The destination of packets that carry none of their own (a dotted IPv4 address).
    virtual HRESULT SetDefaultDest(LPCSTR ip, WORD port) = 0;
};
LANYX_INTERFACE_ID(IUDPDataSender, 0x5E22D3FC, 0x958F, 0x41DA, 0xA9, 0x2C, 0x78, 0x47, 0xFF, 0x61, 0x73, 0xBB);

/// What the sender tells its listeners. Also the identifier of its connection point.
struct IDataSenderEvent : IUnknown {
    /// Never called by the sender.
    virtual HRESULT OnReserved(DWORD a, DWORD b, DWORD c, DWORD d) = 0;
    /// A datagram arrived; a listener that used it sets *handled.
    virtual HRESULT OnRecvData(DWORD length, const BYTE* bytes, BYTE* handled, IZRUDP* socket, LPCSTR ip,
                               WORD port) = 0;
    /// The packet gave up: its last interval passed without a cancel.
    virtual HRESULT OnTimeout(DWORD handle) = 0;
    /// The packet is about to be transmitted again.
    virtual HRESULT OnResend(DWORD handle) = 0;
};
LANYX_INTERFACE_ID(IDataSenderEvent, 0x17CCD852, 0x98FE, 0x4D33, 0xBD, 0xDA, 0x91, 0x1F, 0x19, 0x6B, 0x9C, 0x5D);

/// Keys of the DSInfo record that travels with every packet.
namespace DSInfo {
inline constexpr LPCWSTR kSendCount = u"DSInfoSendCount";
inline constexpr LPCWSTR kOutTimes = u"DSInfoOutTimes";
inline constexpr LPCWSTR kSendInterval = u"DSInfoSendInterval";
inline constexpr LPCWSTR kDestIp = u"CsSenderDestIP";
inline constexpr LPCWSTR kDestPort = u"CsSenderDestPort";
inline constexpr LPCWSTR kBodyEncryptMode = u"DSInfoBodyEncryptMode";
/// The encrypt mode that means "body encrypted with the session key".
constexpr WORD kEncrypted = 10;

/// The record for one outgoing packet of `cmd`, built from the caller's bag (its own
/// destination and "CsSenderCount") and the per-command transmission table. None when out
/// of memory.
ComPtr<IZRData> Build(WORD cmd, IZRData* request);
}  // namespace DSInfo
