/*
 * Builds a private desktop in a temporary folder once per process and points the process's XDG
 * variables and PATH at it. Shell scripts stand in for the browser, mail, other-scheme and
 * calculator programs; each appends its arguments to its own log file, and .desktop files plus a
 * mimeapps.list route http, https, mailto, the other schemes and three file types to them. Tests
 * read the logs, clear them between cases and use WaitFor to poll until a launched script has
 * written.
 */
#pragma once
// A desktop of the test's own: XDG folders with a default browser, a mail program, a handler
// of every other scheme the tests try (file, smb, ssh, ...) and a calculator that are scripts
// recording how they were started. Must be set up before GIO first looks at applications in
// the process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>

class FakeDesktop {
public:
    // A single instance per process, created on first use, since the environment variables it sets
    // apply to the whole process.
    static FakeDesktop& Get() {
        static FakeDesktop desktop;
        return desktop;
    }

    const std::string& Root() const { return m_root; }
    std::string BrowserLog() const { return Read(m_root + "/browser.log"); }
    std::string CalcLog() const { return Read(m_root + "/calc.log"); }
    /// What the mailto handler was given.
    std::string MailLog() const { return Read(m_root + "/mail.log"); }
    /// What the handler of every other scheme (and of files) was given: nothing, if all is well.
    std::string OtherLog() const { return Read(m_root + "/other.log"); }
    void ClearLogs() {
        // Removing a log that does not exist is harmless, so this can run before anything was
        // launched.
        for (const char* log : {"/browser.log", "/calc.log", "/mail.log", "/other.log"}) std::filesystem::remove(m_root + log);
    }
    /// The schemes the other handler claims.
    static constexpr const char* kOtherSchemes[] = {"file", "smb",      "ssh",    "javascript", "data",
                                                    "ghelp", "x-custom", "bazaro", "about"};
    /// Puts a gnome-calculator on the PATH (or takes it away).
    void SetGnomeCalculator(bool present) {
        const std::string path = m_root + "/bin/gnome-calculator";
        // This script writes "gnome" before its arguments, where testcalc writes "calc", so the
        // calculator log shows which of the two was started.
        if (present) Script(path, "echo gnome \"$@\" >> " + m_root + "/calc.log");
        else std::filesystem::remove(path);
    }
    /// Waits (bounded) until `file`'s text satisfies `done`.
    template <class Pred>
    bool WaitFor(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        // Polls every 10 ms; returns false once the limit has passed with done() still false, and
        // true as soon as it holds, including at once.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    FakeDesktop() {
        std::string pattern = ::testing::TempDir() + "/lanyx-desktop-XXXXXX";
        // mkdtemp replaces the XXXXXX in the writable buffer and creates the folder.
        m_root = mkdtemp(pattern.data());
        for (const char* d : {"/bin", "/data/applications", "/config", "/sysdata"})
            std::filesystem::create_directories(m_root + d);
        Script(m_root + "/bin/firefox", "echo \"$@\" >> " + m_root + "/browser.log");
        Script(m_root + "/bin/testcalc", "echo calc \"$@\" >> " + m_root + "/calc.log");
        // %u lets the launcher pass the URI as the script's argument.
        Write(m_root + "/data/applications/lanyx-test-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + m_root +
                  "/bin/firefox %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        Write(m_root + "/data/applications/lanyx-test-calc.desktop",
              "[Desktop Entry]\nType=Application\nName=Test Calculator\nExec=" + m_root +
                  "/bin/testcalc\nCategories=Utility;Calculator;\n");
        Script(m_root + "/bin/testmail", "echo \"$@\" >> " + m_root + "/mail.log");
        Script(m_root + "/bin/testother", "echo \"$@\" >> " + m_root + "/other.log");
        Write(m_root + "/data/applications/lanyx-test-mail.desktop",
              "[Desktop Entry]\nType=Application\nName=Test Mail\nExec=" + m_root +
                  "/bin/testmail %u\nMimeType=x-scheme-handler/mailto;\n");
        std::string otherTypes = "text/plain;application/octet-stream;inode/directory;";
        std::string defaults = "[Default Applications]\nx-scheme-handler/http=lanyx-test-browser.desktop\n"
                               "x-scheme-handler/https=lanyx-test-browser.desktop\n"
                               "x-scheme-handler/mailto=lanyx-test-mail.desktop\n";
        // Every scheme in kOtherSchemes is both claimed in the other handler's MimeType line and
        // made its default in mimeapps.list.
        for (const char* scheme : kOtherSchemes) {
            otherTypes += std::string("x-scheme-handler/") + scheme + ";";
            defaults += std::string("x-scheme-handler/") + scheme + "=lanyx-test-other.desktop\n";
        }
        // Plain text, arbitrary binary files and folders also go to the other handler, so opening
        // a file shows up in other.log.
        for (const char* type : {"text/plain", "application/octet-stream", "inode/directory"})
            defaults += std::string(type) + "=lanyx-test-other.desktop\n";
        Write(m_root + "/data/applications/lanyx-test-other.desktop",
              "[Desktop Entry]\nType=Application\nName=Test Other\nExec=" + m_root +
                  "/bin/testother %u\nMimeType=" + otherTypes + "\n");
        Write(m_root + "/config/mimeapps.list", defaults);
        setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        // The system data and config folders point at an empty folder, so only the applications
        // written here are found.
        setenv("XDG_DATA_DIRS", (m_root + "/sysdata").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (m_root + "/sysdata").c_str(), 1);
        // The fake bin folder comes first, so its scripts are found before any installed program
        // of the same name.
        setenv("PATH", (m_root + "/bin:/usr/bin:/bin").c_str(), 1);
        setenv("GIO_USE_VFS", "local", 1);
    }
    ~FakeDesktop() {
        std::error_code ec;
        // The error_code overload keeps remove_all from throwing during destruction.
        std::filesystem::remove_all(m_root, ec);
    }
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static void Script(const std::string& path, const std::string& body) {
        Write(path, "#!/bin/sh\n" + body + "\n");
        // The scripts must be executable for a launcher to start them.
        chmod(path.c_str(), 0755);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string m_root;
};
