// Hundreds of thousands of random and damaged datagrams through the dispatcher's receive path
// with every push sink registered and requests pending: nothing may crash or read out of
// bounds (the sanitizer build watches), and the dispatcher must still work afterwards.
#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

// A well-formed body for each command the service center sends.
std::vector<std::pair<WORD, Bytes>> ValidBodies() {
    Bytes tips = Cat({{1, 2, 3, 4}, Be16(640), Be16(480), Be16(9), Be16(2), Be16(3), Be16(4), {0, 0, 0, 0}, Text("ti"),
                      {0, 0, 0, 0}, Text("con"), {0, 0, 0, 0}, Text("http")});
    return {
        {0x101, Cat({Be32(1), Be32(2), Be32(3), Be32(5), Text("hello")})},
        {0x103, Cat({Be32(1), Be32(2), Be16(3), Be32(4), Be32(1), Text("T"), Be32(3), Text("Nik")})},
        {0x105, Cat({Be32(1), Be32(2), Be16(3), Be16(4), Be16(5), Be16(6)})},
        {0x107, Be32(1)},
        {0x109, Cat({Be32(1), Be32(2), Be16(3), Be16(4), Be16(5), Be16(6), Be32(2), Text("ab")})},
        {0x10B, tips},
        {0x203, Cat({Be32(7), Be32(1), Be32(0x7F000001), Be16(8000), Be32(1234)})},
        {0x205, {0x01}},
        {0x207, Be32(30)},
        {0x209, {}},
    };
}

void FixLength(Bytes& d) {
    if (d.size() < 20) return;
    DWORD n = DWORD(d.size() - 20);
    d[16] = BYTE(n >> 24);
    d[17] = BYTE(n >> 16);
    d[18] = BYTE(n >> 8);
    d[19] = BYTE(n);
}

TEST(ProtocolRobustness, RandomAndMutatedDatagramsAreDroppedOrHandledCleanly) {
    TestClock clock;
    DispatcherRig rig;
    rig.udp->record = false;
    std::mt19937 rng(20261212);
    auto byte = [&] { return BYTE(rng() & 0xFF); };
    const auto bodies = ValidBodies();
    // Sequence numbers the service center would use: the pending requests' and a few pushes'.
    std::vector<DWORD> seqs = {0, 1, 77, 0xFFFFFFFF};
    std::size_t fed = 0;

    for (int round = 0; round < 3000; ++round) {
        if (round % 10 == 0) {
            rig.udp->record = true;
            for (DWORD s : rig.SendRequests()) seqs.push_back(s);
            rig.udp->sent.clear();
            rig.udp->record = false;
            if (seqs.size() > 64) seqs.erase(seqs.begin() + 4, seqs.begin() + 36);
        }
        for (int i = 0; i < 100; ++i, ++fed) {
            Bytes d;
            switch (rng() % 6) {
            case 0: {  // noise of any length up to a little past the body limit
                d.resize(rng() % 2 ? rng() % 64 : rng() % 5200);
                for (auto& b : d) b = byte();
                break;
            }
            case 1: {  // a sound frame around a noise body
                Bytes body(rng() % 80);
                for (auto& b : body) b = byte();
                WORD cmd = rng() % 2 ? WORD(0x100 + rng() % 16) : WORD(0x200 + rng() % 16);
                d = Datagram(cmd, seqs[rng() % seqs.size()], body);
                break;
            }
            default: {  // a valid packet, damaged
                const auto& [cmd, body] = bodies[rng() % bodies.size()];
                d = Datagram(cmd, seqs[rng() % seqs.size()], body);
                int edits = 1 + int(rng() % 4);
                for (int e = 0; e < edits; ++e) {
                    switch (rng() % 5) {
                    case 0:
                        if (!d.empty()) d[rng() % d.size()] ^= BYTE(1u << (rng() % 8));
                        break;
                    case 1:
                        if (!d.empty()) d[rng() % d.size()] = byte();
                        break;
                    case 2:
                        d.resize(rng() % (d.size() + 1));
                        break;
                    case 3:
                        for (int k = int(rng() % 8); k > 0; --k) d.push_back(byte());
                        break;
                    default:  // a length field that promises more than is there
                        if (d.size() >= 24) {
                            std::size_t at = 20 + rng() % (d.size() - 23);
                            d[at] = 0x7F;
                        }
                        break;
                    }
                }
                // Most damaged packets keep a matching length so they reach the codecs.
                if (rng() % 4) FixLength(d);
                break;
            }
            }
            // An exactly sized heap copy, so a read past the end is caught.
            std::unique_ptr<BYTE[]> exact(new BYTE[d.size() ? d.size() : 1]);
            std::copy(d.begin(), d.end(), exact.get());
            BYTE handled = 0;
            rig.center->OnRecvData(DWORD(d.size()), d.empty() ? nullptr : exact.get(), &handled, rig.udp.Get(),
                                   "127.0.0.1", 8000);
        }
        clock.Advance(rng() % 4 ? 100 : 7000);  // let the duplicate memory and the schedules turn over
    }
    EXPECT_EQ(fed, 300000u);
    // Plenty reached the codecs and the sinks (not everything was dropped at the frame).
    EXPECT_GT(rig.pushes->calls, 10000u);
    EXPECT_GT(rig.replies->replies, 100u);

    // Still working: a fresh push is delivered and acknowledged.
    std::size_t calls = rig.pushes->calls;
    rig.udp->record = true;
    rig.udp->sent.clear();
    clock.Advance(60000);
    rig.udp->sent.clear();
    EXPECT_EQ(rig.udp->Deliver(Datagram(0x101, 123456789, bodies[0].second)), 1);
    EXPECT_EQ(rig.pushes->calls, calls + 1);
    ASSERT_EQ(rig.udp->sent.size(), 1u);
    EXPECT_EQ(rig.udp->sent[0].bytes, Datagram(0x102, 123456789, Be32(1), 7, 3));
}

}  // namespace
