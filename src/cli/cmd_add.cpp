// bramble-cli add: the window's "Add Files" (level 9, each file at the archive's top level), every
// file of one command in one rewrite.
#include "cli/foreign_write.h"
#include "cli/own_format.h"
#include "formats/zip_writer.h"
#include "platform/platform.h"

#include <iostream>

namespace cli {

int cmdAdd(const Options& options, common::TerminalInteraction& ui) {
    const std::string& archive = options.positional[0];
    if (formats::zip::isZipFile(archive)) {
        // ZIP: files and folders named as create names them; the entries there are copied as packed.
        formats::zip::ZipSettings settings;
        const auto level = zipLevel(options);
        if (!level) return kExitUsage;
        settings.level = *level;
        settings.password = options.password.value_or("");
        if (options.askPassword) {
            // The new entries' password, asked twice as create asks it.
            settings.password = ui.askPassword("bramble-cli", "Password of the added files");
            if (settings.password.empty() ||
                ui.askPassword("bramble-cli", "The same password again") != settings.password) {
                std::cerr << "bramble-cli: no password or two different ones were typed; use --password-file FILE "
                             "or --password-file - to read it from standard input\n";
                return kExitFailed;
            }
        }
        std::vector<formats::zip::ZipInput> inputs;
        if (!formats::zip::collectInputs({options.positional.begin() + 1, options.positional.end()}, inputs, ui))
            return kExitFailed;
        const bool ok = formats::zip::addToZip(archive, inputs, settings, ui);
        ui.busyHide();
        return statusOf(ok, ui);
    }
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
