#pragma once
// The marketplace hosts the client talks to over HTTP: build constants with loopback defaults,
// overridden at run time by LANYX_WEB_HOST and LANYX_CGI_HOST ("host" or "host:port").
#include <string>

namespace LanyxHosts {
/// The web application's host, e.g. "127.0.0.1:18080".
std::string WebHost();
/// The member-cgi host (server list, failure reports).
std::string CgiHost();
/// "http://" + host + path.
std::string WebUrl(const std::string& path);
std::string CgiUrl(const std::string& path);
/// True for "host" or "host:port": dot-separated labels of letters, digits and inner hyphens,
/// and a port of 1..65535.
bool IsValidHost(const std::string& text);
}  // namespace LanyxHosts
