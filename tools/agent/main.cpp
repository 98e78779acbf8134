/*
 * Passes the command line and the standard output and error streams to AgentMain.
 */
#include "tools/agent/AgentCommands.h"

int main(int argc, char** argv) { return AgentMain(argc, argv, stdout, stderr); }
