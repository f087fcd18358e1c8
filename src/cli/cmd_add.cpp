// bramble-cli add: the window's "Add Files" (level 9, each file at the archive's top level), every
// file of one command in one rewrite.
#include "cli/foreign_write.h"
#include "cli/own_format.h"
#include "platform/platform.h"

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
    // Checked before the archive is locked: a FIFO would hang the packing and hold the lock.
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 1; i < options.positional.size(); ++i) {
        const std::string& file = options.positional[i];
        if (const std::string problem = platform::inputProblem(file); !problem.empty()) {
            std::cerr << "bramble-cli: " << file << ": " << problem << "; nothing was added\n";
            return kExitFailed;
        }
        files.emplace_back(file);
    }
    if (!engine->openForEditing(archive, ui)) return kExitFailed;
    const bool ok = engine->AddFilesToArchive(files, archive, 9, false, ui);
    engine->endEditing();
    ui.busyHide();
    return statusOf(ok, ui);
}

} // namespace cli
