/*
 * Recognises corvane visit links and takes out their request text, and builds request text from
 * its parts. The prefix test lowers only the text it checks, so every prefix passed to it must
 * already be lower case.
 */
#include "tools/yomi/CorvaneUrl.h"

#include <cctype>

namespace CorvaneUrl {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool RequestFromUrl(std::string_view url, std::string* request) {
    if (!StartsWithNoCase(url, "corvane:")) return false;
    std::string_view rest = url.substr(8);
    if (rest.substr(0, 2) == "//") rest.remove_prefix(2);
    if (!StartsWithNoCase(rest, "visit")) return false;
    rest.remove_prefix(5);
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '?') return false;
    rest.remove_prefix(1);
    rest = rest.substr(0, rest.find('#'));
    *request = std::string(rest);
    return true;
}

// Empty optional parts are left out entirely; uin is always written, even when it is empty.
std::string MakeRequest(std::string_view uin, std::string_view service, std::string_view sigt,
                        std::string_view sigu) {
    std::string r = "uin=" + std::string(uin);
    if (!service.empty()) r += "&service=" + std::string(service);
    if (!sigt.empty()) r += "&sigt=" + std::string(sigt);
    if (!sigu.empty()) r += "&sigu=" + std::string(sigu);
    return r;
}

}  // namespace CorvaneUrl
