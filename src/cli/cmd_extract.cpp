// bramble-cli extract: entries land in DEST for every kind, as `tar -C` and `unzip -d` put them
// (the window keeps its folder named after the archive); named entries keep their paths below
// DEST. --here puts them beside each archive named (the file managers' "Extract here"). --stdout writes the named entries' content to standard output instead, as `unzip -p`.
#include "cli/backends.h"
#include "cli/entry_names.h"
#include "cli/own_format.h"
#include "common/names.h"
#include "common/text.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace cli {

int cmdExtract(const Options& options, common::TerminalInteraction& ui);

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
    into.positional.insert(into.positional.end(), requests.begin(), requests.end());
    if (kind == "RAR") {
        status = extractRar(into, ui);
        for (auto it = fs::recursive_directory_iterator(scratch, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            order.push_back(fs::relative(it->path(), scratch, ec).generic_string());
        std::sort(order.begin(), order.end());
    } else {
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

/// The name beside `archive` for what it holds: its base name ("pack" for pack.tar.gz).
std::string folderNameFor(const fs::path& archive) {
    std::string base = common::BaseNamePart(archive.filename().string());
    if (base.size() > 4 && common::iequals(base.substr(base.size() - 4), ".tar")) base.resize(base.size() - 4);
    return base.empty() ? archive.filename().string() + ".content" : base;
}

/// `wanted` beside its siblings when free, else "wanted (2)", "wanted (3)" ...: nothing is replaced.
fs::path freeName(const fs::path& folder, const std::string& wanted) {
    std::error_code ec;
    fs::path at = folder / wanted;
    for (int n = 2; fs::exists(fs::symlink_status(at, ec)); ++n) at = folder / (wanted + " (" + std::to_string(n) + ")");
    return at;
}

/// "Extract here" of the file managers: the archive's entries beside it, inside a folder named
/// after it when they are more than one top-level item. They are extracted into a hidden folder
/// there first and moved into place under a name nothing has: no question, nothing replaced.
int extractHere(const Options& options, common::TerminalInteraction& ui) {
    int status = kExitOk;
    for (const auto& archive : options.positional) {
        const fs::path path = fs::absolute(archive);
        const fs::path beside = path.parent_path();
        std::string pattern = (beside / ".bramble-here-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::cerr << "bramble-cli: " << archive << ": cannot make a folder in " << beside.string() << ": "
                      << std::strerror(errno) << '\n';
            status = kExitFailed;
            continue;
        }
        const fs::path staging = pattern;
        Options one = options;
        one.positional = {path.string(), staging.string()};
        one.here = false;
        if (cmdExtract(one, ui) != kExitOk) status = kExitFailed;
        std::error_code ec;
        std::vector<fs::path> top;
        for (const auto& item : fs::directory_iterator(staging, ec)) top.push_back(item.path());
        fs::path target;
        if (top.empty()) {
            fs::remove(staging, ec);
            continue;
        }
        if (top.size() == 1) {
            target = freeName(beside, top.front().filename().string());
            fs::rename(top.front(), target, ec);
            if (!ec) fs::remove(staging, ec);
        } else {
            target = freeName(beside, folderNameFor(path));
            fs::permissions(staging, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec, ec);
            fs::rename(staging, target, ec);
        }
        if (ec) {
            std::cerr << "bramble-cli: " << archive << ": the entries stay in " << staging.string() << ": "
                      << ec.message() << '\n';
            status = kExitFailed;
        } else if (options.verbosity != common::TerminalInteraction::Verbosity::Quiet) {
            std::cerr << "bramble-cli: " << archive << " -> " << target.string() << '\n';
        }
    }
    return status;
}

} // namespace

int cmdExtract(const Options& given, common::TerminalInteraction& ui) {
    if (given.here) return extractHere(given, ui);
    Options options = given;
    if (!takeStandardInput(options)) return kExitFailed;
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
