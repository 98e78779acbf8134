#pragma once
// Which documents get window.external, and the "res://<program path>/<name>" form of built-in
// pages. Pure functions of their inputs, shared by the real view and the fake.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ExternalPolicy {
    /// "host" (the scheme's default port only) or "host:port"; http and https.
    std::vector<std::string> hosts;
    /// Pages served from the program's own resources.
    bool allowBuiltInPages = true;

    bool Allows(std::string_view url, std::string_view programPath) const;
};

/// "res://" + programPath + "/" + name.
std::string BuiltInPageUrl(std::string_view programPath, std::string_view name);
/// The resource name of a built-in page URL of this program, or nothing (another program,
/// another scheme, an empty or climbing name). Query and fragment are ignored.
std::optional<std::string> BuiltInPageName(std::string_view url, std::string_view programPath);
