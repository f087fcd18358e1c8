// Foreign archives (ZIP, GZIP/TGZ, TAR and the listing-only ARJ, LZH, ARC, Cabinet and RAR
// headers) through the readers, the same way the window lists and extracts them.
#include "cli/backends.h"
#include "common/crc32.h"
#include "common/text.h"
#include "common/window_model.h"
#include "platform/platform.h"
#include "readers/get_file_type.h"
#include "readers/window_front.h"

#include <filesystem>
#include <iostream>

namespace cli {

namespace {

/// Lists `path` into `window` as the window does; false (after a note) when no reader knows it.
bool load(const std::string& path, common::WindowModel& window, common::TerminalInteraction& ui) {
    readers::ListForeignArchive(window, path, ui);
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
        auto attributes = files.attributes(i);
        std::string time = readers::isoDateTimeText(files.FileDateTime(i));
        std::cout << (i > 1 ? ", " : "") << "{\"name\": " << common::jsonQuote(files.FileName(i))
                  << ", \"size\": " << files.UnCompressed_Size(i)
                  << ", \"packed\": " << orNull(packed, files.Compressed_Size(i))
                  << ", \"crc\": " << orNull(crc, common::crcText(files.CRC32(i)))
                  << ", \"attributes\": " << orNull(attributes.has_value(), attributes.value_or(0))
                  << ", \"folder\": " << (files.IsDir(i) ? "true" : "false")
                  << ", \"encrypted\": " << orNull(encryption, files.Encrypted(i))
                  << ", \"method\": " << orNull(!files.Method(i).empty(), files.Method(i))
                  << ", \"time\": " << orNull(!time.empty(), time) << "}";
    }
    std::cout << "]}\n";
}

/// Extracts the loaded archive: every entry, or the entries named in `names`. The readers report
/// each problem with a message; any message makes the run a failure.
int extractLoaded(common::WindowModel& window, const std::string& destination, const std::vector<std::string>& names,
                  common::TerminalInteraction& ui) {
    auto& files = readers::windowDispatcher();
    if (!files.CanUnpack()) {
        std::cerr << "bramble-cli: " << files.kindName() << " archives can only be listed\n";
        return kExitFailed;
    }
    const int before = ui.messages();
    if (names.empty()) {
        readers::ExtractForeignArchive(window, destination, ui);
    } else {
        readers::Marks marks(static_cast<std::size_t>(files.FileCount()), false);
        for (const auto& name : names) {
            bool found = false;
            for (std::int32_t i = 1; i <= files.FileCount(); ++i) {
                if (files.FileName(i) == name) {
                    marks[static_cast<std::size_t>(i - 1)] = true;
                    found = true;
                }
            }
            if (!found) std::cerr << "bramble-cli: no entry named " << name << '\n';
            if (!found) return kExitFailed;
        }
        files.unpack(marks, destination, ui);
    }
    return ui.messages() == before ? kExitOk : kExitFailed;
}

} // namespace

int listForeign(const Options& options, common::TerminalInteraction& ui) {
    common::WindowModel window;
    if (!load(options.positional[0], window, ui)) return kExitFailed;
    if (options.json) {
        printJson(readers::windowDispatcher());
    } else {
        printRows(window);
    }
    return statusOf(true, ui);
}

int extractForeign(const Options& options, common::TerminalInteraction& ui) {
    common::WindowModel window;
    if (!load(options.positional[0], window, ui)) return kExitFailed;
    const std::string& destination = options.positional[1];
    std::error_code ec;
    std::filesystem::create_directories(destination, ec); // a terminal user names a new folder freely
    std::vector<std::string> names(options.positional.begin() + 2, options.positional.end());
    return extractLoaded(window, destination, names, ui);
}

int testForeign(const Options& options, common::TerminalInteraction& ui) {
    common::WindowModel window;
    if (!load(options.positional[0], window, ui)) return kExitFailed;
    // Testing decodes every entry and checks it, in a scratch folder that is removed afterwards.
    if (!platform::ensureWorkingFolder()) return kExitFailed;
    std::filesystem::path scratch = platform::workingFolder() / "test";
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    std::filesystem::create_directories(scratch, ec);
    int status = extractLoaded(window, scratch.string(), {}, ui);
    std::filesystem::remove_all(scratch, ec);
    if (status == kExitOk) std::cout << options.positional[0] << ": OK\n";
    return status;
}

} // namespace cli
