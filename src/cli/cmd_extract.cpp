// bramble-cli extract: without entries the window's Extract All into DEST (entries land in
// DEST/<archive base name>/); with entries its Extract Selected of each into DEST under its file name.
#include "cli/backends.h"
#include "cli/own_format.h"
#include "common/names.h"

#include <filesystem>
#include <iostream>

namespace cli {

int cmdExtract(const Options& options, common::TerminalInteraction& ui) {
    const std::string& path = options.positional[0];
    const std::filesystem::path destination = options.positional[1];
    auto kind = archiveKind(path);
    if (!kind) return kExitFailed;
    formats::Engine* engine = ownEngine(*kind);
    if (!engine) return *kind == "RAR" ? extractRar(options, ui) : extractForeign(options, ui);

    std::error_code ec;
    std::filesystem::create_directories(destination, ec); // a terminal user names a new folder freely
    std::string log;
    if (options.positional.size() == 2) return statusOf(engine->ExtractAll(path, destination, ui, log), ui);

    common::WindowModel window;
    window.SetupduN();
    if (!engine->OpenArchive(path, window, ui)) return kExitFailed;
    bool ok = true;
    for (std::size_t i = 2; i < options.positional.size(); ++i) {
        const std::string& entry = options.positional[i];
        ok = engine->ExtractEntry(entry, common::FileNamePart(entry), destination, true, ui) && ok;
    }
    return statusOf(ok, ui);
}

} // namespace cli
