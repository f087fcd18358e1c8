#pragma once
// Whole-file helpers of `BFF` over native paths.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace formats {

/// ReadWholeFile: the file's bytes, or the empty text when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path); // NOLINT(readability-identifier-naming): fixed name
/// The file's bytes, or std::nullopt when it cannot be opened or read (callers that must report it).
std::optional<std::string> readWholeFileChecked(const std::filesystem::path& path);
/// Writes the bytes as the whole new content (an existing file is replaced); false on any failure.
bool writeWholeFileReplacing(const std::filesystem::path& path, std::string_view data);
/// Writes to a temporary file beside `path`, syncs it, then renames it over `path`: the old file
/// stays intact unless the new one is complete.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, std::string* error = nullptr);
/// The same with the whole of the open file `tail` after `data`, never held in memory (the kernel
/// copies it where it can).
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, int tail, std::string* error);
/// DeleteFileQuietly: deletes the file, or the link at the place (never what it points to, never a
/// folder); a read-only file is deleted as well. Errors are ignored.
void DeleteFileQuietly(const std::filesystem::path& path); // NOLINT(readability-identifier-naming): fixed name

} // namespace formats
