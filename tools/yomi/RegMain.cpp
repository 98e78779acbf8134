// lanyx-reg: the platform's registration tool, started by the client's API module at every
// start. It records where the client that carries this platform lives, so that the platform
// can find it: HKCU\Software\Corvane\Yomi\Apps\Lanyx, "Path" (the client's folder) and
// "Module" (its API module). The client lies two folders above this program (<client>/Yomi/Bin).
#include "common/TextConv.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellPaths.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc > 1) {
        std::string a = argv[1];
        if (argc == 2 && (a == "--help" || a == "-h")) {
            std::fputs("Usage: lanyx-reg\n"
                       "       lanyx-reg --help | --version\n"
                       "\n"
                       "Records for the IM platform where the client that carries it lives: its folder\n"
                       "and API module, under Software\\Corvane\\Yomi\\Apps\\Lanyx in the user's settings.\n"
                       "The client's API module runs it, without arguments, at every start.\n"
                       "\n"
                       "Exit status: 0 recorded; 1 the settings could not be written; 2 bad arguments.\n",
                       stdout);
            return 0;
        }
        if (argc == 2 && a == "--version") {
            std::printf("lanyx-reg %s\n", LANYX_VERSION);
            return 0;
        }
        std::fprintf(stderr, "lanyx-reg: unexpected argument %s\nTry 'lanyx-reg --help' for more information.\n",
                     argv[argc == 2 ? 1 : 2]);
        return 2;
    }
    std::string dir = Shell::ProgramDir();  // <client>/Yomi/Bin
    for (int up = 0; up < 2; ++up) {
        std::string::size_type slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0) return 1;
        dir.erase(slash);
    }
    Registry& registry = Registry::Default();
    HKEY key = nullptr;
    if (registry.CreateKey(HKEY_CURRENT_USER, u"Software\\Corvane\\Yomi\\Apps\\Lanyx", &key) != ERROR_SUCCESS) return 1;
    LONG rc = registry.SetString(key, u"Path", TextConv::FromUtf8(dir));
    if (rc == ERROR_SUCCESS) rc = registry.SetString(key, u"Module", TextConv::FromUtf8(dir + "/LanyxAPI.so"));
    registry.CloseKey(key);
    return rc == ERROR_SUCCESS ? 0 : 1;
}
