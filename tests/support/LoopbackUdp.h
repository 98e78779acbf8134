#pragma once
// A real UDP socket bound to 127.0.0.1 in a port range, for the loopback tests of the protocol
// and the session.
#include "common/Network.h"
#include "common/ZRData.h"

#include <gtest/gtest.h>

inline ComPtr<IZRUDP> OpenLoopbackUdp(WORD from, WORD to) {
    ComPtr<IZRUDP> socket;
    EXPECT_EQ(Util::Network::CreateUDP(1, socket.Put()), S_OK);
    if (!socket) return socket;
    auto range = Util::Data::NewData();
    range->SetWord(u"wPortFrom", from);
    range->SetWord(u"wPortTo", to);
    range->SetString(u"strBindIP", u"127.0.0.1");
    EXPECT_GT(socket->Open(range.Get()), 0);
    return socket;
}
