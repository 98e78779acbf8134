// libFuzzer target: the JSON body of a control call to the reference marketplace, read as
// each POST call reads it (push, faults with three instances, flood). What a call accepts is
// within the ranges the service center relies on.
#include "tools/marketplace/ControlRequests.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace market;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ControlBody body;
    std::string error;
    if (!body.Parse(std::string(reinterpret_cast<const char*>(data), size), &error)) {
        if (error.empty() || body.Object()) __builtin_trap();
        return 0;
    }
    if (!body.Object()) __builtin_trap();

    PushRequest push;
    error.clear();
    if (ReadPushRequest(body.Object(), 1767225600, &push, &error)) {
        if (!IsPush(push.command) || push.body.size() >= kBodyLimit) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }

    constexpr int kInstances = 3;
    FaultsRequest faults;
    error.clear();
    if (ReadFaultsRequest(body.Object(), kInstances, &faults, &error)) {
        if (faults.first < 0 || faults.first > faults.last || faults.last >= kInstances) __builtin_trap();
        const FaultSettings s = faults.Apply(FaultSettings{});
        for (double f : {s.dropIn, s.dropOut, s.dupIn, s.dupOut, s.reorderIn, s.reorderOut})
            if (!(f >= 0 && f <= 1)) __builtin_trap();
        if (s.delayOutMs > 60000 || s.echoDelayMs > 60000) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }

    FloodRequest flood;
    error.clear();
    if (ReadFloodRequest(body.Object(), &flood, &error)) {
        if (flood.count > kMaxFloodCount || flood.window > 100000 || flood.gapMs > 60000) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
