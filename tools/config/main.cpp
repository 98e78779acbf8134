/*
 * Passes the arguments after the program name to ConfigTool::Run and exits with its result.
 */
#include "tools/config/ConfigTool.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return ConfigTool::Run(args, std::cout, std::cerr);
}
