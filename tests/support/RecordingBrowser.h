#pragma once
// A desktop browser of the test's own for a child program: a script that writes down every
// address it is given, made the handler of http and https in XDG folders only the child sees
// (the test process's own environment stays as it is).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace apptest {

class RecordingBrowser {
public:
    explicit RecordingBrowser(std::string root) : m_root(std::move(root)) {
        for (const char* d : {"/bin", "/data/applications", "/config"}) std::filesystem::create_directories(m_root + d);
        const std::string script = m_root + "/bin/browser";
        std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> " << Log() << "\n";
        chmod(script.c_str(), 0755);
        std::ofstream(m_root + "/data/applications/lanyx-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << script
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(m_root + "/config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=lanyx-test-browser.desktop\n"
               "x-scheme-handler/https=lanyx-test-browser.desktop\n";
    }

    /// What the child's environment needs for this browser to be its desktop's.
    std::vector<std::pair<std::string, std::string>> Environment() const {
        return {{"XDG_DATA_HOME", m_root + "/data"}, {"XDG_CONFIG_HOME", m_root + "/config"}};
    }
    std::string Log() const { return m_root + "/browser.log"; }
    /// The addresses it was given so far, a line each.
    std::string Opened() const {
        std::ifstream in(Log());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string m_root;
};

}  // namespace apptest
