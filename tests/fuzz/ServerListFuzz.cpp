// libFuzzer target: the server list as the member-cgi host sends it (and as the list file
// keeps it). Whatever the bytes, every entry read has an address and a port.
#include "client/session/ServerListParser.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const tagSrvAddr& entry : ServerList::Parse(bytes))
        if (entry.strIp.empty() || entry.wPort == 0) __builtin_trap();
    return 0;
}
