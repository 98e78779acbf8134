#pragma once
// The processes a program started (its web and network processes), read from /proc.
#include <dirent.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace apptest {

/// Every process below `root` (children, grandchildren…), with its short name.
inline std::map<int, std::string> ProcessesBelow(int root) {
    std::map<int, int> parent;
    std::map<int, std::string> name;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            const int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
            const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The name is in parentheses and may itself hold spaces or parentheses.
            const auto open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            char state = 0;
            int ppid = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
            parent[pid] = ppid;
            name[pid] = stat.substr(open + 1, close - open - 1);
        }
        closedir(d);
    }
    std::map<int, std::string> out;
    for (const auto& [pid, ppid] : parent)
        for (int up = ppid; up > 1; up = parent.count(up) ? parent[up] : 0)
            if (up == root) {
                out[pid] = name[pid];
                break;
            }
    return out;
}

/// The processes of `started` still alive, as "name(pid) " each: empty once all have ended.
inline std::string StillRunning(const std::map<int, std::string>& started) {
    std::string left;
    for (const auto& [pid, name] : started)
        if (kill(pid, 0) == 0) left += name + "(" + std::to_string(pid) + ") ";
    return left;
}

}  // namespace apptest
