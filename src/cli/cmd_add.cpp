// bramble-cli add: the window's "Add Files" (level 9, each file at the archive's top level).
#include "cli/foreign_write.h"
#include "cli/own_format.h"

#include <iostream>

namespace cli {

int cmdAdd(const Options& options, common::TerminalInteraction& ui) {
    const std::string& archive = options.positional[0];
    if (auto done = editForeignArchive(options, ui, true)) return *done;
    auto kind = archiveKind(archive);
    if (!kind) return kExitFailed;
    formats::Engine* engine = ownEngine(*kind);
    if (!engine) {
        std::cerr << "bramble-cli: files can be added to KEL and DUN archives only\n";
        return kExitFailed;
    }
    if (!engine->openForEditing(archive, ui)) return kExitFailed;
    bool ok = true;
    for (std::size_t i = 1; ok && i < options.positional.size(); ++i)
        ok = engine->AddFileToArchive(options.positional[i], archive, 9, false, ui);
    engine->endEditing();
    ui.busyHide();
    return statusOf(ok, ui);
}

} // namespace cli
