#include "cli/cli.h"

namespace cli {

// Implemented in their own files.
int cmdList(const Options&, common::TerminalInteraction&);
int cmdExtract(const Options&, common::TerminalInteraction&);
int cmdInfo(const Options&, common::TerminalInteraction&);
int cmdTest(const Options&, common::TerminalInteraction&);

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"list", "list ARCHIVE [--json] [--password P]", 1, cmdList},
        {"extract", "extract ARCHIVE DEST [ENTRY...] [--password P] [--yes|--no]", 2, cmdExtract},
        {"info", "info ARCHIVE [--password P]", 1, cmdInfo},
        {"test", "test ARCHIVE [--password P]", 1, cmdTest},
    };
    return table;
}

int statusOf(bool ok, const common::TerminalInteraction& ui) {
    return ok && ui.failures() == 0 ? kExitOk : kExitFailed;
}

} // namespace cli
