// libFuzzer target: a "corvane:" link as the desktop hands it to lanyx-yomi. A visit link's
// request is a piece of the link itself, without its fragment.
#include "tools/yomi/CorvaneUrl.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    std::string request = "untouched";
    if (!CorvaneUrl::RequestFromUrl(url, &request)) {
        if (request != "untouched") __builtin_trap();
        return 0;
    }
    if (request.find('#') != std::string::npos || url.find(request) == std::string_view::npos) __builtin_trap();
    return 0;
}
