#pragma once
// File, folder and checksum helpers shared by the engines, the codec and the window
// (`BFF`, `Module1`, `Module2`). Paths are native; entry names keep "\" between folders.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {
class Interaction;
}

namespace formats {

namespace fs = std::filesystem;

// ---- checksums ----

/// FileCrcText: CRC-32 text of the file's bytes; std::nullopt when it cannot be read.
std::optional<std::string> FileCrcText(const fs::path& path); // NOLINT(readability-identifier-naming): fixed name
/// AppendCrcTrailer: appends the CRC-32 text of the file as it is; false when it cannot be read or written.
bool AppendCrcTrailer(const fs::path& path); // NOLINT(readability-identifier-naming): fixed name
/// CheckCrcTrailer: the last 8 bytes equal the CRC-32 text of everything before them (streamed).
bool CheckCrcTrailer(const fs::path& path); // NOLINT(readability-identifier-naming): fixed name

// ---- folders and paths ----

/// WithBackslash in native form: the path with one trailing "/".
std::string WithBackslash(std::string_view path); // NOLINT(readability-identifier-naming): fixed name
/// MakeFolderPath: makes every missing folder of a path whose last component is a file name.
/// False (with `error` set) when a folder cannot be made.
bool MakeFolderPath(const fs::path& filePath, std::string* error = nullptr); // NOLINT: fixed name
/// MakeSubfolder: makes parent/name (an existing folder is fine) and returns that path.
fs::path MakeSubfolder(const fs::path& parent, std::string_view name); // NOLINT: fixed name
/// RelativeName: the entry name of a file: the path with every occurrence of `base` removed,
/// "/" turned into "\"; empty when the path is not a file.
std::string RelativeName(std::string_view path, std::string_view base); // NOLINT: fixed name

// ---- questions ----

/// ConfirmOverwrite: true when no file is there, or the user agreed (the old file is then deleted).
bool ConfirmOverwrite(const fs::path& path, std::int64_t newSize, common::Interaction& ui); // NOLINT
/// The question of `ConfirmOverwrite` about a file of `oldBytes` at `path`; true when the user agreed.
/// `unanswered` is set when the question got no answer at all (Cancel: nobody could be asked).
bool askOverwrite(const fs::path& path, std::uint64_t oldBytes, std::int64_t newSize, common::Interaction& ui,
                  bool* unanswered = nullptr);
/// ConfirmReplaceArchive: true when no file is there, or the user agreed (the old archive is deleted).
bool ConfirmReplaceArchive(const fs::path& path, common::Interaction& ui); // NOLINT: fixed name

// ---- file lists of the new-archive dialogs ----

/// IsAlreadyListed: true (after its message) when the list holds the path, compared ignoring case.
bool IsAlreadyListed(std::string_view path, const std::vector<std::string>& list, // NOLINT: fixed name
                     common::Interaction& ui);
/// CollectFolderFiles: appends every non-empty file under `folder` to `files` and `base` to `bases`:
/// the folder's own files first, then each subtree with its deepest folders' files before their parents'.
void CollectFolderFiles(const fs::path& folder, std::vector<std::string>& files, // NOLINT: fixed name
                        std::vector<std::string>& bases, std::string_view base, common::Interaction& ui);

// ---- desktop ----

/// BrowseForFolder: the folder chooser; the empty path when cancelled.
fs::path BrowseForFolder(const fs::path& start, std::string_view title, // NOLINT: fixed name
                         common::Interaction& ui);
/// ShellOpenFile: opens the file with the desktop's default program; false when that could not start.
bool ShellOpenFile(const fs::path& file); // NOLINT(readability-identifier-naming): fixed name

} // namespace formats
