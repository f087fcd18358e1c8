// RAR archives: placeholder until the RAR support lands.
#include "cli/backends.h"

#include <iostream>

namespace cli {

static int rarNotSupported() {
    std::cerr << "bramble-cli: RAR archives are not supported yet\n";
    return kExitFailed;
}

int listRar(const Options&, common::TerminalInteraction&) { return rarNotSupported(); }
int extractRar(const Options&, common::TerminalInteraction&) { return rarNotSupported(); }
int testRar(const Options&, common::TerminalInteraction&) { return rarNotSupported(); }

} // namespace cli
