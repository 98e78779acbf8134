// libFuzzer target: the text of a registry hive file as the registry stand-in reads it from the
// configuration folder. A refused file leaves an empty tree; an accepted one is written out
// and read back, and from then on reads and writes the same text.
#include "platform/registry/HiveFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RegistryKey root;
    std::string error;
    if (!HiveFile::Parse(text, &root, &error)) {
        if (!root.Values().empty() || !root.Subkeys().empty() || error.empty()) __builtin_trap();
        return 0;
    }
    const std::string written = HiveFile::Serialize(root);
    RegistryKey again;
    if (!HiveFile::Parse(written, &again, &error)) __builtin_trap();
    if (HiveFile::Serialize(again) != written) __builtin_trap();
    return 0;
}
