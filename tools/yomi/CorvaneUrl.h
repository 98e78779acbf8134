#pragma once
// "corvane:" links: how a web page hands a web-presence request to the platform.
//
//   corvane:visit?uin=40001&service=7&sigt=0A1B&sigu=2C3D
//   corvane://visit/?uin=40001&service=7&sigt=0A1B&sigu=2C3D
//
// The scheme and the action "visit" are matched ignoring case. Everything after the first
// '?' is the request, passed on as it is (no percent-decoding: a decoded "%26" would split a
// value in two); a fragment ("#...") is dropped.
#include <string>
#include <string_view>

namespace CorvaneUrl {
/// The request of a visit link; false for anything else.
bool RequestFromUrl(std::string_view url, std::string* request);
/// The request text for the given parts, in the platform's order.
std::string MakeRequest(std::string_view uin, std::string_view service, std::string_view sigt,
                        std::string_view sigu);
}  // namespace CorvaneUrl
