// Foreign archives (ZIP, GZIP/TGZ, TAR and the listing-only ARJ, LZH, ARC, Cabinet and RAR
// headers) through the readers, the same way the window lists and extracts them.
#include "cli/backends.h"
#include "cli/entry_names.h"
#include "common/crc32.h"
#include "common/text.h"
#include "common/window_model.h"
#include "readers/disk_io.h"
#include "readers/get_file_type.h"
#include "readers/window_front.h"

#include <filesystem>
#include <iostream>
#include <optional>

namespace cli {

namespace {

/// Lists `path` into `window` as the window does (only the reader's own listing when `window` is
/// null: extracting needs no rows); false (after a note) when no reader knows it.
bool load(const std::string& path, common::WindowModel* window, common::TerminalInteraction& ui) {
    if (window) readers::ListForeignArchive(*window, path, ui);
    else readers::windowDispatcher().Get_Contents(path, ui);
    if (readers::windowDispatcher().current() == nullptr) {
        std::cerr << "bramble-cli: " << path << ": not an archive of a known kind\n";
        return false;
    }
    return true;
}

template <class T>
std::string orNull(bool present, const T& value) {
    if (!present) return "null";
    if constexpr (std::is_same_v<T, std::string>) return common::jsonQuote(value);
    else if constexpr (std::is_same_v<T, bool>) return value ? "true" : "false";
    else return std::to_string(value);
}

void printJson(const readers::Cls_GetFileType& files) {
    std::cout << "{\"kind\": " << common::jsonQuote(files.kindName())
              << ", \"comment\": " << common::jsonQuote(files.archive().ArchiveComment) << ", \"entries\": [";
    const bool packed = files.hasPackedSize(), crc = files.hasCrc(), encryption = files.hasEncryption();
    for (std::int32_t i = 1; i <= files.FileCount(); ++i) {
        // Text for every kind, as the own formats and RAR give it: the Unix mode as ls -l shows
        // it where the format stores one, else the DOS attribute letters.
        std::optional<std::string> attributes;
        if (auto mode = files.unixMode(i)) attributes = common::unixModeText(*mode);
        else if (auto dos = files.attributes(i)) attributes = common::dosAttributeLetters(*dos);
        auto mode = files.unixMode(i);
        auto link = files.linkTarget(i);
        std::string time = readers::isoDateTimeText(files.FileDateTime(i));
        std::cout << (i > 1 ? ", " : "") << "{\"name\": " << common::jsonQuote(files.FileName(i))
                  << ", \"size\": " << files.UnCompressed_Size(i)
                  << ", \"packed\": " << orNull(packed, files.Compressed_Size(i))
                  << ", \"crc\": " << orNull(crc, common::crcText(files.CRC32(i)))
                  << ", \"attributes\": " << orNull(attributes.has_value(), attributes.value_or(std::string()))
                  << ", \"folder\": " << (files.IsDir(i) ? "true" : "false")
                  << ", \"encrypted\": " << orNull(encryption, files.Encrypted(i))
                  << ", \"method\": " << orNull(!files.Method(i).empty(), files.Method(i))
                  << ", \"time\": " << orNull(!time.empty(), time)
                  << ", \"mode\": " << orNull(mode.has_value(), mode.value_or(0))
                  << ", \"link\": " << orNull(link.has_value(), link.value_or(std::string())) << "}";
    }
    std::cout << "]}\n";
}

/// Extracts the loaded archive: every entry, or the entries named in `names`. The readers report
/// each problem with a message; any message since `before` (listing included) makes the run a
/// failure, and so does a run the reader ended early (-1) without one.
int extractLoaded(const std::string& archive, const std::string& destination, const std::vector<std::string>& names, int before,
                  common::TerminalInteraction& ui, std::vector<std::string>* chosen = nullptr) {
    auto& files = readers::windowDispatcher();
    if (!files.CanUnpack()) {
        std::cerr << "bramble-cli: " << files.kindName() << " archives can only be listed\n";
        return kExitFailed;
    }
    readers::Marks marks(static_cast<std::size_t>(files.FileCount()), names.empty());
    if (!names.empty()) {
        std::vector<std::string> listed;
        for (std::int32_t i = 1; i <= files.FileCount(); ++i) listed.push_back(files.FileName(i));
        const Selection selection = selectEntries(listed, names);
        if (!selection.unmatched.empty()) {
            for (const auto& name : selection.unmatched) std::cerr << "bramble-cli: no entry matches " << name << '\n';
            return kExitFailed;
        }
        for (std::size_t i = 0; i < marks.size(); ++i) marks[i] = selection.marks[i];
    }
    if (chosen)
        for (std::int32_t i = 1; i <= files.FileCount(); ++i)
            if (marks[static_cast<std::size_t>(i - 1)]) chosen->push_back(files.FileName(i));
    // The readers do not measure their work: the line names the archive while they run.
    ui.busyShow("Extracting " + archive);
    ui.busyMaximum(0);
    ui.busyProgress(0);
    const auto unpacked = files.unpack(marks, destination, ui);
    ui.busyHide();
    if (ui.verbosity() == common::TerminalInteraction::Verbosity::Verbose)
        for (std::int32_t i = 1; i <= files.FileCount(); ++i)
            if (marks[static_cast<std::size_t>(i - 1)]) std::cerr << files.FileName(i) << '\n';
    if (unpacked == -1 && ui.messages() == before) {
        std::cerr << "bramble-cli: the extraction stopped at a damaged entry\n";
        return kExitFailed;
    }
    // An overwrite question nobody could answer kept the file: the run did not do what was asked.
    return ui.messages() == before && ui.unanswered() == 0 ? kExitOk : kExitFailed;
}

} // namespace

int listForeign(const Options& options, common::TerminalInteraction& ui) {
    // Rows are printed as they are made: a long listing holds only the reader's entries.
    const std::string& path = options.positional[0];
    std::string out;
    readers::ListForeignRows(path, ui, [&](const common::ListRow& row) {
        if (options.json) return;
        for (std::size_t c = 0; c < row.texts.size(); ++c) (out += c ? "\t" : "") += row.texts[c];
        out += '\n';
        if (out.size() >= (64u << 10)) {
            std::cout << out;
            out.clear();
        }
    });
    if (readers::windowDispatcher().current() == nullptr) {
        std::cerr << "bramble-cli: " << path << ": not an archive of a known kind\n";
        return kExitFailed;
    }
    std::cout << out;
    if (options.json) printJson(readers::windowDispatcher());
    return statusOf(true, ui);
}

/// The whole archive when it can only be read in order (compressed TAR): listed and extracted
/// in one reading. Nullopt for every other kind.
std::optional<int> extractAtOnce(const std::string& path, const std::string& destination, int before,
                                 common::TerminalInteraction& ui) {
    ui.busyShow("Extracting " + path);
    ui.busyMaximum(0);
    ui.busyProgress(0);
    auto result = readers::windowDispatcher().unpackAll(path, destination, ui);
    ui.busyHide();
    if (!result) return std::nullopt;
    return ui.messages() == before ? kExitOk : kExitFailed;
}

int extractForeign(const Options& options, common::TerminalInteraction& ui, std::vector<std::string>* chosen) {
    const int before = ui.messages();
    const std::string& destination = options.positional[1];
    std::vector<std::string> names(options.positional.begin() + 2, options.positional.end());
    std::error_code ec;
    if (names.empty() && !chosen) {
        std::filesystem::create_directories(destination, ec); // a terminal user names a new folder freely
        if (auto status = extractAtOnce(options.positional[0], destination, before, ui)) return *status;
    }
    if (!load(options.positional[0], nullptr, ui)) return kExitFailed;
    std::filesystem::create_directories(destination, ec);
    return extractLoaded(options.positional[0], destination, names, before, ui, chosen);
}

int testForeign(const Options& options, common::TerminalInteraction& ui) {
    const int before = ui.messages();
    // Testing decodes and checks every entry into nothing: no file is made, not even a
    // temporary one (a decrypted entry must not lie on disk).
    readers::DiscardOutput nothingWritten;
    std::optional<int> once = extractAtOnce(options.positional[0], ".", before, ui);
    if (!once && !load(options.positional[0], nullptr, ui)) return kExitFailed;
    const int status = once ? *once : extractLoaded(options.positional[0], ".", {}, before, ui);
    if (status == kExitOk && options.verbosity != common::TerminalInteraction::Verbosity::Quiet)
        std::cout << (options.shownName.empty() ? options.positional[0] : options.shownName) << ": OK\n";
    return status;
}

} // namespace cli
