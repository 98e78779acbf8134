#pragma once
// The reliable sender: owns the UDP socket, transmits each packet by its DSInfo record with
// repetition and a time-out on a one-second tick, and hands every datagram to its listeners.
#include "com/ConnectionPoint.h"
#include "common/Network.h"
#include "common/ZRTimer.h"
#include "client/protocol/IUDPDataSender.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

/// One pending packet.
struct TUDPPacket {
    std::string destIp;  // empty: the default destination
    WORD destPort = 0;
    std::vector<BYTE> bytes;
    BYTE sendCount = 0;      // copies per transmission
    DWORD sendInterval = 0;  // seconds between transmissions
    DWORD ticks = 0;         // ticks since the last transmission
    BYTE outTimes = 0;       // intervals before the time-out
    BYTE expired = 0;        // intervals passed
};

class CUDPDataSender final : public ComObject<IUDPDataSender, IConnectionPointContainer> {
public:
    CUDPDataSender();

    // IDataSender
    HRESULT Send(IZRData* info, const BYTE* bytes, DWORD length, DWORD* handle) override;
    HRESULT Cancel(DWORD handle) override;
    HRESULT Reserved(DWORD) override { return S_OK; }
    // IUDPDataSender
    HRESULT SetUDP(IZRUDP* socket, BOOL attach) override;
    HRESULT SetDefaultDest(LPCSTR ip, WORD port) override;
    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) override;

    std::size_t PendingCount() const { return m_pending.size(); }

    /// The interval timer's id.
    static constexpr DWORD kTickTimerId = 1;
    static constexpr DWORD kTickMs = 1000;

private:
    ~CUDPDataSender() override;
    HRESULT QueryOtherInterface(REFIID riid, void** ppv) override;

    void OnTick(DWORD id);
    int OnUDPRecv(IZRUDP* socket, const char* address, WORD port, DWORD length, const BYTE* data, BYTE* handled);
    void Transmit(const TUDPPacket& packet);
    template <class F>
    void Notify(F&& call) {
        m_point.NotifyAll(std::forward<F>(call));
    }

    ComPtr<IZRUDP> m_socket;
    std::string m_defaultIp;
    WORD m_defaultPort = 0;
    ComPtr<CZRUDPSink<CUDPDataSender>> m_udpSink;
    ComPtr<CZRTimerCallback<CUDPDataSender>> m_timer;
    std::map<DWORD, std::unique_ptr<TUDPPacket>> m_pending;  // by handle; walked in handle order
    CConnectionPoint<IDataSenderEvent> m_point;
};
