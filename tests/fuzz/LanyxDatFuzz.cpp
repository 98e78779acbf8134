// libFuzzer target: the settings file "Lanyx.dat". The input is tried as the file's bytes
// (decryption of anything) and, encrypted with the file's key first, as the settings table it
// holds (the table's reader). A table that loads is read the way the settings are looked up,
// and serialises to a form that reads back to itself.
#include "client/session/LanyxConfig.h"

#include "client/protocol/Tea.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

void ReadAsSettings(IZRData* root) {
    static const ComPtr<IZRData> defaults = CLanyxConfig::Defaults();
    for (DWORD s = 0; s < defaults->GetCount(); ++s) {
        CBstr section;
        if (FAILED(defaults->GetKeyAt(s, section.Put()))) continue;
        ComPtr<IZRData> wanted, bag;
        if (FAILED(defaults->GetData(section.Get(), wanted.Put())) || FAILED(root->GetData(section.Get(), bag.Put())) || !bag)
            continue;
        for (DWORD k = 0; k < wanted->GetCount(); ++k) {
            CBstr key;
            std::u16string value;
            if (SUCCEEDED(wanted->GetKeyAt(k, key.Put()))) Util::Data::GetText(bag.Get(), key.Get(), &value);
        }
    }
}

void Load(std::string_view file) {
    ComPtr<IZRData> root;
    if (!CLanyxConfig::DecodeFile(file, &root)) return;
    if (!root) __builtin_trap();
    ReadAsSettings(root.Get());
    ComPtr<IZRBuffer> first;
    if (FAILED(root->Serialize(first.Put())) || !first) __builtin_trap();
    ComPtr<IZRData> copy = Util::Data::NewData();
    if (FAILED(copy->LoadFromBuffer(first->GetData(), first->GetSize()))) __builtin_trap();
    ComPtr<IZRBuffer> second;
    if (FAILED(copy->Serialize(second.Put())) || !second) __builtin_trap();
    if (std::string_view(reinterpret_cast<const char*>(first->GetData()), first->GetSize()) !=
        std::string_view(reinterpret_cast<const char*>(second->GetData()), second->GetSize()))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Load(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<TeaByte> sealed(size + 18);
    std::size_t sealedLen = 0;
    TeaChainEncrypt(data, size, reinterpret_cast<const TeaByte*>(CLanyxConfig::kFileKey), sealed.data(), &sealedLen);
    if (sealedLen > sealed.size()) __builtin_trap();
    Load(std::string_view(reinterpret_cast<const char*>(sealed.data()), sealedLen));
    return 0;
}
