// lanyx-reg: the platform's registration tool, started by the client's API module at every
// start. It records where the client that carries this platform lives, so that the platform
// can find it: HKCU\Software\Corvane\Yomi\Apps\Lanyx, "Path" (the client's folder) and
// "Module" (its API module). The client lies two folders above this program (<client>/Yomi/Bin).
#include "common/TextConv.h"
#include "registry/Registry.h"
#include "shell/ShellPaths.h"

#include <cstdio>
#include <string>

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: lanyx-reg\n");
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
