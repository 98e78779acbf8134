#pragma once
// Which documents get window.external: pages of the web-application and member-cgi hosts,
// of the hosts the "url" settings name, and the built-in pages. Nothing else.
#include "platform/web/WebPolicy.h"

#include <functional>
#include <string>
#include <string_view>

using SettingReader = std::function<std::u16string(std::u16string_view section, std::u16string_view key)>;

/// The "url" settings whose hosts are trusted.
inline constexpr std::u16string_view kTrustedUrlSettings[] = {u"login",  u"home",   u"homeclosechat",
                                                              u"relogin", u"logout", u"logout_yomi"};

ExternalPolicy LanyxExternalPolicy(const SettingReader& setting);
/// "host" or "host:port" of an http(s) URL; empty for anything else.
std::string HostOfUrl(std::string_view url);
