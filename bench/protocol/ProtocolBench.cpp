// Receive-path throughput, cipher throughput against the bare block function, and the heap
// allocations of every push codec per call.
#include "AllocationCounter.h"
#include "tests/support/ProtocolFakes.h"
#include "common/Random.h"
#include "client/protocol/CmdCodecs.h"
#include "client/protocol/Tea.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>


namespace {

const std::string kChatText = "Is the blue one still in stock? Thx";
const Bytes kNewMsgBody = Cat({Be32(1001), Be32(4242), Be32(7), Be32(DWORD(kChatText.size())), Text(kChatText)});

// A stream of new-message pushes, each with its own number, through the whole receive path:
// frame checks, duplicate memory, decoding, the sink. Time moves one second per thousand
// datagrams, so the duplicate memory holds its steady thirty seconds' worth.
void ReceivePushes(benchmark::State& state, bool acknowledge) {
    TestClock clock;
    DispatcherRig rig;
    rig.udp->record = false;
    class QuietSink final : public ComObject<ICsRegisterEventSink> {
    public:
        HRESULT OnPush(IZRData* push, BOOL, IZRData**) override {
            benchmark::DoNotOptimize(push);
            ++calls;
            return S_OK;
        }
        std::size_t calls = 0;
    };
    auto quiet = MakeComObject<QuietSink>();
    if (!acknowledge) {
        rig.center->UnregisterPushSink(0x101, rig.pushes.Get());
        rig.center->RegisterPushSink(0x101, quiet.Get());
    }
    Bytes datagram = Datagram(0x101, 0, kNewMsgBody, 7, 3);
    DWORD seq = 0;
    for (auto _ : state) {
        ++seq;
        datagram[4] = BYTE(seq >> 24);
        datagram[5] = BYTE(seq >> 16);
        datagram[6] = BYTE(seq >> 8);
        datagram[7] = BYTE(seq);
        BYTE handled = 0;
        rig.center->OnRecvData(DWORD(datagram.size()), datagram.data(), &handled, rig.udp.Get(), "127.0.0.1", 8000);
        if (seq % 1000 == 0) clock.Advance(1000);
    }
    state.SetItemsProcessed(state.iterations());
    std::size_t delivered = acknowledge ? rig.pushes->calls : quiet->calls;
    if (delivered != std::size_t(state.iterations())) state.SkipWithError("pushes were lost");
}
void BM_ReceivePush(benchmark::State& state) { ReceivePushes(state, false); }
void BM_ReceivePushAndAcknowledge(benchmark::State& state) { ReceivePushes(state, true); }
BENCHMARK(BM_ReceivePush);
BENCHMARK(BM_ReceivePushAndAcknowledge);

const BYTE kKey[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

// The bare 16-round block function over 1 KiB, block by block: the yardstick of the modes.
void BM_TeaBlockFunction(benchmark::State& state) {
    Bytes data(1024, 0x5A), out(1024);
    for (auto _ : state) {
        for (std::size_t i = 0; i < data.size(); i += 8) TeaEncipher(data.data() + i, kKey, out.data() + i);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(data.size()));
}
BENCHMARK(BM_TeaBlockFunction);

// The same, but each block's input depends on the previous block's output, as in both padded
// modes: the round function's latency, which no chained mode can beat, instead of the overlap
// of independent blocks that the figure above enjoys.
void BM_TeaBlockFunctionDependent(benchmark::State& state) {
    Bytes data(1024, 0x5A), out(1024 + 8, 0);
    for (auto _ : state) {
        for (std::size_t i = 0; i < data.size(); i += 8) {
            BYTE block[8];
            for (int j = 0; j < 8; ++j) block[j] = data[i + j] ^ out[i + j];
            TeaEncipher(block, kKey, out.data() + i + 8);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(data.size()));
}
BENCHMARK(BM_TeaBlockFunctionDependent);

void BM_TeaChainEncrypt(benchmark::State& state) {
    Bytes data(1024, 0x5A), out(1024 + 18);
    for (auto _ : state) {
        std::size_t n = 0;
        TeaChainEncrypt(data.data(), data.size(), kKey, out.data(), &n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(data.size()));
}
BENCHMARK(BM_TeaChainEncrypt);

void BM_TeaChainDecrypt(benchmark::State& state) {
    Bytes data(1024, 0x5A), cipher(1024 + 18), out(1024 + 18);
    std::size_t n = 0;
    TeaChainEncrypt(data.data(), data.size(), kKey, cipher.data(), &n);
    cipher.resize(n);
    for (auto _ : state) {
        std::size_t len = out.size();
        if (!TeaChainDecrypt(cipher.data(), cipher.size(), kKey, out.data(), &len)) state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(data.size()));
}
BENCHMARK(BM_TeaChainDecrypt);

Bytes PushBody(WORD cmd) {
    switch (cmd) {
    case 0x101: return kNewMsgBody;
    case 0x103: return Cat({Be32(1), Be32(2), Be16(3), Be32(4), Be32(9), Text("Case 1234"), Be32(5), Text("alice")});
    case 0x105: return Cat({Be32(1), Be32(2), Be16(3), Be16(4), Be16(5), Be16(6)});
    case 0x107: return Be32(1);
    case 0x109: return Cat({Be32(1), Be32(2), Be16(3), Be16(4), Be16(5), Be16(6), Be32(9), Text("Case 1234")});
    default:
        return Cat({{1, 2, 3, 4}, Be16(640), Be16(480), Be16(40), Be16(5), Be16(10), Be16(18), {0, 0, 0, 0}, Text("Title"),
                    {0, 0, 0, 0}, Text("Sale today"), {0, 0, 0, 0}, Text("http://example.com")});
    }
}

// One entry of a decoded bag, kept so the same bag can be built again by hand.
struct Entry {
    std::u16string key;
    DWORD type;
    DWORD number;
    Bytes bytes;
};

std::vector<Entry> EntriesOf(IZRData* bag) {
    std::vector<Entry> entries;
    for (DWORD i = 0; i < bag->GetCount(); ++i) {
        CBstr name;
        bag->GetKeyAt(i, name.Put());
        Entry e{std::u16string(name.Get()), 0, 0, {}};
        bag->GetType(e.key.c_str(), &e.type);
        BYTE b = 0;
        WORD w = 0;
        ComPtr<IZRBuffer> buffer;
        switch (e.type) {
        case ZRDT_BYTE: bag->GetByte(e.key.c_str(), &b); e.number = b; break;
        case ZRDT_WORD: bag->GetWord(e.key.c_str(), &w); e.number = w; break;
        case ZRDT_DWORD: bag->GetDWord(e.key.c_str(), &e.number); break;
        default: bag->GetBuffer(e.key.c_str(), buffer.Put()); e.bytes = BufferBytes(buffer.Get()); break;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// What building the decoded bag costs by itself: the part of a decode the codec cannot avoid.
std::size_t AllocationsToBuild(const std::vector<Entry>& entries) {
    std::size_t before = AllocationCount();
    {
        ComPtr<IZRData> bag = Util::Data::NewData();
        for (const Entry& e : entries) {
            switch (e.type) {
            case ZRDT_BYTE: bag->SetByte(e.key.c_str(), BYTE(e.number)); break;
            case ZRDT_WORD: bag->SetWord(e.key.c_str(), WORD(e.number)); break;
            case ZRDT_DWORD: bag->SetDWord(e.key.c_str(), e.number); break;
            default: bag->SetBuffer(e.key.c_str(), MakeBuffer(e.bytes).Get()); break;
            }
        }
    }
    return AllocationCount() - before;
}

// Allocations per decode of each push, and how many of them the result bag itself needs.
void BM_DecodePush(benchmark::State& state) {
    const WORD cmd = WORD(state.range(0));
    ComPtr<IZRCmdCodec> codec = NewCmdCodec(cmd);
    ComPtr<IZRBuffer> body = MakeBuffer(PushBody(cmd));
    ComPtr<IZRData> sample;
    if (FAILED(codec->Decode(body.Get(), sample.Put(), nullptr))) {
        state.SkipWithError("decode failed");
        return;
    }
    const std::size_t bag = AllocationsToBuild(EntriesOf(sample.Get()));
    std::size_t before = AllocationCount();
    for (auto _ : state) {
        ComPtr<IZRData> out;
        if (FAILED(codec->Decode(body.Get(), out.Put(), nullptr))) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.Get());
    }
    const double perCall = double(AllocationCount() - before) / double(state.iterations());
    state.counters["allocs_per_call"] = perCall;
    state.counters["of_which_result_bag"] = double(bag);
    state.counters["codec_own"] = perCall - double(bag);
}
BENCHMARK(BM_DecodePush)->Arg(0x101)->Arg(0x103)->Arg(0x105)->Arg(0x107)->Arg(0x109)->Arg(0x10B);

// Allocations per encode of each push's acknowledgement.
void BM_EncodeAck(benchmark::State& state) {
    const WORD cmd = WORD(state.range(0));
    ComPtr<IZRCmdCodec> codec = NewCmdCodec(cmd);
    auto ack = Util::Data::NewData();
    ack->SetWord(u"CsCmdNo:", cmd);
    ack->SetDWord(u"dwClientUTCTime", 1767225600);
    std::size_t before = AllocationCount();
    for (auto _ : state) {
        ComPtr<IZRBuffer> out;
        if (FAILED(codec->Encode(ack.Get(), out.Put()))) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out.Get());
    }
    state.counters["allocs_per_call"] =
        benchmark::Counter(double(AllocationCount() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EncodeAck)->Arg(0x102)->Arg(0x104)->Arg(0x106)->Arg(0x108)->Arg(0x10A)->Arg(0x10C);

}  // namespace
