// bramble-cli extract: entries land in DEST for every kind, as `tar -C` and `unzip -d` put them
// (the window keeps its folder named after the archive); named entries keep their paths below
// DEST. --stdout writes the named entries' content to standard output instead, as `unzip -p`.
#include "cli/backends.h"
#include "cli/entry_names.h"
#include "cli/own_format.h"
#include "common/names.h"
#include "platform/platform.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace cli {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> ownNames(const formats::Engine& engine) {
    std::vector<std::string> names;
    for (const auto& e : engine.state().entries) names.push_back(formats::displayName(e.name));
    return names;
}

bool writeOut(std::string_view piece, bool& broken) {
    if (broken || piece.empty()) return !broken;
    if (std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size()) broken = true;
    return !broken;
}

/// The own formats: each entry decoded straight to standard output, nothing written to disk.
int ownToStdout(formats::Engine& engine, const Options& options, common::TerminalInteraction& ui) {
    const std::string& path = options.positional[0];
    common::WindowModel window;
    window.SetupduN();
    if (!engine.OpenArchive(path, window, ui)) return kExitFailed;
    const std::vector<std::string> names = ownNames(engine);
    const Selection chosen =
        selectEntries(names, std::vector<std::string>(options.positional.begin() + 1, options.positional.end()));
    for (const auto& request : chosen.unmatched) std::cerr << "bramble-cli: no entry matches " << request << '\n';
    bool ok = chosen.unmatched.empty(), broken = false;
    for (std::size_t i = 0; i < names.size() && !broken; ++i) {
        if (!chosen.marks[i]) continue;
        ok = engine.ReadEntry(
                 names[i], [](std::uint64_t) { return true; },
                 [&broken](std::string_view piece, bool) { writeOut(piece, broken); }, ui) &&
             ok;
    }
    std::fflush(stdout);
    if (broken || std::ferror(stdout)) {
        std::cerr << "bramble-cli: standard output cannot be written\n";
        return kExitFailed;
    }
    return statusOf(ok, ui);
}

/// Every other kind: the chosen entries extracted into a private folder of the working folder,
/// then copied to standard output in archive order; the folder goes with them.
int foreignToStdout(const std::string& kind, const Options& options, common::TerminalInteraction& ui) {
    if (!platform::ensureWorkingFolder()) {
        std::cerr << "bramble-cli: " << platform::workingFolderError() << '\n';
        return kExitFailed;
    }
    static int serial = 0;
    const fs::path scratch = platform::workingFolder() / ("stdout-" + std::to_string(++serial));
    std::error_code ec;
    fs::create_directories(scratch, ec);
    Options into = options;
    into.positional = {options.positional[0], scratch.string()};
    const std::vector<std::string> requests(options.positional.begin() + 1, options.positional.end());
    std::vector<std::string> order;
    int status = kExitFailed;
    if (kind == "RAR") {
        status = extractRar(into, ui);
        for (auto it = fs::recursive_directory_iterator(scratch, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            order.push_back(fs::relative(it->path(), scratch, ec).generic_string());
        std::sort(order.begin(), order.end());
        const Selection chosen = selectEntries(order, requests);
        for (const auto& request : chosen.unmatched) std::cerr << "bramble-cli: no entry matches " << request << '\n';
        if (!chosen.unmatched.empty()) status = kExitFailed;
        std::vector<std::string> kept;
        for (std::size_t i = 0; i < order.size(); ++i)
            if (chosen.marks[i]) kept.push_back(order[i]);
        order = std::move(kept);
    } else {
        into.positional.insert(into.positional.end(), requests.begin(), requests.end());
        status = extractForeign(into, ui, &order);
    }
    bool broken = false;
    for (const auto& name : order) {
        const fs::path file = scratch / slashPath(name);
        if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
        std::FILE* in = std::fopen(file.c_str(), "rb");
        if (!in) continue; // not extracted: its message has been given
        char buffer[1 << 16];
        for (std::size_t got; !broken && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            writeOut(std::string_view(buffer, got), broken);
        std::fclose(in);
    }
    fs::remove_all(scratch, ec);
    std::fflush(stdout);
    if (broken || std::ferror(stdout)) {
        std::cerr << "bramble-cli: standard output cannot be written\n";
        return kExitFailed;
    }
    return status;
}

} // namespace

int cmdExtract(const Options& given, common::TerminalInteraction& ui) {
    Options options = given;
    if (options.positional[0] == "-") {
        auto spooled = spoolStandardInput();
        if (!spooled) return kExitFailed;
        options.positional[0] = *spooled;
        options.shownName = "-";
    }
    const std::string& path = options.positional[0];
    auto kind = archiveKind(path);
    if (!kind) return kExitFailed;
    formats::Engine* engine = ownEngine(*kind);
    if (options.toStdout) return engine ? ownToStdout(*engine, options, ui) : foreignToStdout(*kind, options, ui);
    if (!engine) return *kind == "RAR" ? extractRar(options, ui) : extractForeign(options, ui);

    const fs::path destination = options.positional[1];
    std::error_code ec;
    fs::create_directories(destination, ec); // a terminal user names a new folder freely
    std::string log;
    if (options.positional.size() == 2)
        return statusOf(engine->ExtractAll(path, destination, ui, log, true, true, false), ui);

    common::WindowModel window;
    window.SetupduN();
    if (!engine->OpenArchive(path, window, ui)) return kExitFailed;
    const std::vector<std::string> names = ownNames(*engine);
    const Selection chosen =
        selectEntries(names, std::vector<std::string>(options.positional.begin() + 2, options.positional.end()));
    bool ok = true;
    // A name that selects nothing gets the engine's own message for a missing entry.
    for (const auto& request : chosen.unmatched)
        ok = engine->ExtractEntry(request, common::FileNamePart(request), destination, true, ui) && ok;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (chosen.marks[i]) ok = engine->ExtractEntry(names[i], slashPath(names[i]), destination, true, ui) && ok;
    return statusOf(ok, ui);
}

} // namespace cli
