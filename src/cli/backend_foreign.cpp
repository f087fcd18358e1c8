// Foreign archives (ZIP, GZIP, TAR and the listing-only kinds): placeholder until the readers land.
#include "cli/backends.h"

#include <iostream>

namespace cli {

static int foreignNotSupported() {
    std::cerr << "bramble-cli: ZIP archives are not supported yet\n";
    return kExitFailed;
}

int listForeign(const Options&, common::TerminalInteraction&) { return foreignNotSupported(); }
int extractForeign(const Options&, common::TerminalInteraction&) { return foreignNotSupported(); }
int testForeign(const Options&, common::TerminalInteraction&) { return foreignNotSupported(); }

} // namespace cli
