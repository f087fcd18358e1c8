// Temporary bodies until the engines are wired in; each command moves to its own file.
#include "cli/cli.h"

#include <iostream>

namespace cli {
static int notYet(const char* what) {
    std::cerr << "bramble-cli: " << what << " is not available in this build\n";
    return kExitFailed;
}
int cmdList(const Options&, common::TerminalInteraction&) { return notYet("list"); }
int cmdExtract(const Options&, common::TerminalInteraction&) { return notYet("extract"); }
int cmdInfo(const Options&, common::TerminalInteraction&) { return notYet("info"); }
int cmdTest(const Options&, common::TerminalInteraction&) { return notYet("test"); }
} // namespace cli
