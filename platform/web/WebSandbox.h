// Whether the browser's web processes can run in their sandbox on this machine. The sandbox
// needs bubblewrap able to make user namespaces (containers and some hardened kernels refuse
// them) and the D-Bus proxy; where either is missing the web process would fail to start, so
// the program runs its pages without the sandbox and says so.
#pragma once

#include <string>

namespace WebSandbox {

struct Status {
    bool usable = false;
    std::string why;  // when not usable: what is missing, for the log and --version
};

/// Tried once per process (bubblewrap runs a trivial program, waited for at most 2 s);
/// LANYX_WEB_SANDBOX=0 turns the sandbox off on purpose.
const Status& Probe();

}  // namespace WebSandbox
