// Property-bag costs on the paths the protocol uses: a push decode fills a bag of a handful of
// typed keys, the dispatcher reads them back, and settings are loaded from a serialised bag.
#include "common/ZRData.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// BM_SetEightKeys stores the first six keys as DWORDs and the last two as strings, while
// BM_GetEightKeys stores all eight as DWORDs.
const char16_t* const kKeys[] = {u"CsCmdNo:",   u"dwCustomerId", u"dwCaseId",     u"dwNewMsgId",
                                 u"wCreateBy",  u"dwCreateTime", u"strCaseTitle", u"strNickName"};

void BM_SetEightKeys(benchmark::State& state) {
    for (auto _ : state) {
        // A new bag is made in each iteration, so creating and releasing it are part of the timed
        // cost.
        auto bag = Util::Data::NewData();
        for (DWORD i = 0; i < 6; ++i) bag->SetDWord(kKeys[i], i);
        bag->SetString(kKeys[6], u"订单 #1234 的问题");
        bag->SetString(kKeys[7], u"buyer");
        benchmark::DoNotOptimize(bag.Get());
    }
}
BENCHMARK(BM_SetEightKeys);

void BM_GetEightKeys(benchmark::State& state) {
    auto bag = Util::Data::NewData();
    // The bag is filled once, outside the timed loop, so only the eight lookups are measured.
    for (DWORD i = 0; i < 8; ++i) bag->SetDWord(kKeys[i], i);
    for (auto _ : state) {
        DWORD sum = 0, v = 0;
        for (const char16_t* k : kKeys) {
            bag->GetDWord(k, &v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_GetEightKeys);

// k and s stay below 10, so '0' plus each gives a single digit: key0 to key9 and section0 to
// section4.
ComPtr<IZRData> SettingsLike() {
    // Five sections of ten text values each, like the program settings.
    auto root = Util::Data::NewData();
    for (int s = 0; s < 5; ++s) {
        auto section = Util::Data::NewData();
        for (int k = 0; k < 10; ++k) {
            std::u16string key = u"key" + std::u16string(1, char16_t(u'0' + k));
            section->SetString(key.c_str(), u"http://127.0.0.1:8080/some/page_desk.htm?v=1.0.5560");
        }
        std::u16string name = u"section" + std::u16string(1, char16_t(u'0' + s));
        root->SetData(name.c_str(), section.Get());
    }
    return root;
}

void BM_Serialize(benchmark::State& state) {
    auto root = SettingsLike();
    std::size_t bytes = 0;
    for (auto _ : state) {
        ComPtr<IZRBuffer> out;
        root->Serialize(out.Put());
        // The root never changes, so the size from the last pass holds for every pass.
        bytes = out->GetSize();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Serialize);

void BM_LoadFromBuffer(benchmark::State& state) {
    ComPtr<IZRBuffer> serial;
    // Serialising happens once before the loop, so only the load is timed.
    SettingsLike()->Serialize(serial.Put());
    for (auto _ : state) {
        // A fresh bag is used for each load, so loads never pile onto an earlier one's keys.
        auto bag = Util::Data::NewData();
        HRESULT hr = bag->LoadFromBuffer(serial->GetData(), serial->GetSize());
        benchmark::DoNotOptimize(hr);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * serial->GetSize()));
}
BENCHMARK(BM_LoadFromBuffer);

}  // namespace
