#pragma once
// ZIP archives written by Bramble, for other people's tools: Deflate through libdeflate (a large
// file in pieces through zlib, joined into one stream), UTF-8 names, Unix modes, symbolic links,
// extended timestamps, Zip64 only where needed and WinZip AES-256 (AE-2). Files are read and
// packed in pieces on the pipeline's workers and written in order, so memory stays bounded
// whatever their size. Adding and deleting rewrite the archive beside itself under its lock,
// copying the entries that stay as they are packed.
#include "common/interaction.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace formats::zip {

namespace fs = std::filesystem;

/// One thing to store: a file, link or folder on disk and its entry name ("/" between parts; a
/// folder's name ends in "/").
struct ZipInput {
    std::string path;
    std::string name;
};

struct ZipSettings {
    int level = 6;                      // 0 (stored) to 9
    std::string password;               // not empty: every new entry is AES-256 (AE-2)
    std::optional<std::string> comment; // the archive comment; std::nullopt keeps the one it has
    bool replace = false;               // addToZip: an entry of an added file's name is replaced
};

/// Level 0-9 for a digit or one of the own formats' names ("No Compress", "Low", "Standard",
/// "High", "Best"); std::nullopt for anything else.
std::optional<int> levelOf(std::string_view text);

/// The inputs `paths` give: a folder from its own name on, with every file, link and folder below
/// it; a file or link under its own name. What is neither is named and left out. False after a
/// message when a path is missing or two inputs would get one name.
bool collectInputs(const std::vector<std::string>& paths, std::vector<ZipInput>& inputs, common::Interaction& ui);

/// Writes a new archive (asking before an existing file is replaced). False after a message.
bool createZip(const fs::path& archive, const std::vector<ZipInput>& inputs, const ZipSettings& settings,
               common::Interaction& ui);

/// Adds inputs to an existing archive; a name it already holds is refused, changing nothing (unless
/// `settings.replace`: then that entry gives way to the new one, in the same rewrite).
bool addToZip(const fs::path& archive, const std::vector<ZipInput>& inputs, const ZipSettings& settings,
              common::Interaction& ui);

/// The entry names of an archive in its order; std::nullopt with `error` when it cannot be read.
std::optional<std::vector<std::string>> zipEntryNames(const fs::path& archive, std::string& error);

/// Deletes the named entries (a folder's name takes everything below it). A name not in the
/// archive is refused, changing nothing. Deleting every entry removes the archive.
bool deleteFromZip(const fs::path& archive, const std::vector<std::string>& names, common::Interaction& ui);

/// True when the file is a ZIP archive to edit: it starts as one, or is named .zip.
bool isZipFile(const fs::path& path);

/// True when `name` (as typed, "/" or not at the end) names entries of `entries`.
bool namesEntries(const std::vector<std::string>& entries, std::string_view name);

} // namespace formats::zip
