// lanyx: the desktop client.
#include "client/app/Startup.h"

#include "platform/web/WebSandbox.h"

#include <cstdio>
#include <cstring>

#ifndef LANYX_VERSION
// Used when the build passes no version; --version prints whatever this holds.
#define LANYX_VERSION "0.0.0"
#endif

namespace {

constexpr char kUsage[] =
    "Usage: lanyx [--version] [--help]\n"
    "\n"
    "The Lanyx desktop client for Bazaro customer-service agents. It opens the login window;\n"
    "a second lanyx started on the same desktop brings the running one to the front.\n"
    "\n"
    "Environment:\n"
    "  LANYX_WEB_HOST     web application host (host or host:port)\n"
    "  LANYX_CGI_HOST     member-cgi host: server list and failure reports\n"
    "  LANYX_CONFIG_FILE  settings file to read instead of Lanyx.dat beside the program\n"
    "  LANYX_CONFIG_DIR   folder of the per-user settings (default $XDG_CONFIG_HOME/lanyx)\n"
    "  LANYX_LOG_DIR      folder of the log file (default $XDG_STATE_HOME/lanyx)\n"
    "  LANYX_TEMP_DIR     private temporary folder (default $XDG_RUNTIME_DIR/lanyx)\n"
    "  LANYX_WEB_SANDBOX  0: web pages run without the browser's sandbox (--version tells\n"
    "                     whether this machine can run it)\n";

}  // namespace

int main(int argc, char** argv) {
    // Only the first argument is ever examined, because every branch returns. So `lanyx --help
    // --bogus` prints the usage and exits 0, and any unknown first argument exits with status 2.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("lanyx %s\n", LANYX_VERSION);
            // Probe reports whether the web sandbox can run here; when it cannot, its reason is
            // printed in parentheses.
            const WebSandbox::Status& sandbox = WebSandbox::Probe();
            // The temporary string built for the "off" case lives until the end of the full
            // expression, so its c_str stays valid through the printf call.
            std::printf("web sandbox: %s\n", sandbox.usable ? "on" : ("off (" + sandbox.why + ")").c_str());
            return 0;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "lanyx: unknown argument %s\nTry 'lanyx --help' for more information.\n", argv[i]);
        return 2;
    }

    // With no arguments the startup object takes over, and its result becomes the process exit
    // code.
    CLanyxStartup startup;
    return startup.Run();
}
