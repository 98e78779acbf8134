/*
 * Builds the per-packet record the reliable sender reads. It copies an optional destination from
 * the request, then adds transmission settings from a per-command table, and the request's own
 * count may override the send count.
 */
#include "client/protocol/IUDPDataSender.h"

namespace DSInfo {
namespace {

struct Schedule {
    WORD sendCount;
    WORD outTimes;
    WORD sendInterval;
};

Schedule ScheduleFor(WORD cmd) {
    switch (cmd) {
    case 0x0102: case 0x0104: case 0x0106: case 0x010A: case 0x010C:  // acknowledgements
    case 0x0202:                                                      // echo
        return {1, 1, 5};
    case 0x0204: return {1, 5, 5};  // send message
    case 0x0206: return {1, 3, 3};  // heartbeat
    case 0x0208: return {5, 1, 5};  // logout
    default: return {1, 3, 5};
    }
}

}  // namespace

ComPtr<IZRData> Build(WORD cmd, IZRData* request) {
    ComPtr<IZRData> info = Util::Data::NewData();
    if (!info) return nullptr;
    std::u16string ip;
    // Without a non-empty destination IP the record carries none, so the sender's default
    // destination is used.
    if (request && Util::Data::GetText(request, kDestIp, &ip) && !ip.empty()) {
        WORD port = 0;
        if (FAILED(request->GetWord(kDestPort, &port))) port = 0;
        info->SetStringLen(kDestIp, ip.data(), DWORD(ip.size()));
        info->SetWord(kDestPort, port);
    }
    Schedule s = ScheduleFor(cmd);
    info->SetWord(kBodyEncryptMode, 0);
    info->SetWord(kSendCount, s.sendCount);
    info->SetWord(kOutTimes, s.outTimes);
    info->SetWord(kSendInterval, s.sendInterval);
    WORD count = 0;
    // Only a present, nonzero CsSenderCount replaces the table value. For example, 0x0208 with a
    // count of 2 goes out with send count 2, out times 1 and interval 5.
    if (request && SUCCEEDED(request->GetWord(u"CsSenderCount", &count)) && count != 0) info->SetWord(kSendCount, count);
    return info;
}

}  // namespace DSInfo
