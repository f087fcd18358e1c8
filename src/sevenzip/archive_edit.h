#pragma once
// Writing 7z archives for the main program's fronts (bramble-cli and the window): a new archive
// from files and folders, files added to an archive there, entries deleted. Every rewrite goes
// through TSevenZip, which locks the archive, writes beside it and renames only when complete.
#include "common/interaction.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hatch {

/// One object to store and its name in the archive from its own name on ("docs" for /home/u/docs,
/// whose files become "docs/..."): `path` must end in `name`.
struct SevenZipInput {
    std::string path;
    std::string name;
};

struct SevenZipWrite {
    std::string archive;
    std::string password;      // empty: none
    int level = -1;            // 0-9; -1: the library's default
    bool encryptNames = false; // the headers encrypted too (needs a password)
    bool keepEntries = false;  // add to the archive there (an entry of an added name is replaced)
    std::int32_t volumeBytes = 0;
    bool askVolumes = true;    // false: a volume the library asks for is not asked of the user
};

/// A message of the library, the file it names added; `failure` unless it only informs.
using SevenZipReport = std::function<void(bool failure, const std::string& text)>;

struct SevenZipResult {
    bool ok = false;
    std::vector<std::string> volumes; // the parts written, for a volume set
};

/// Writes (or, with `keepEntries`, updates) `settings.archive` with `inputs`.
SevenZipResult write7z(const SevenZipWrite& settings, const std::vector<SevenZipInput>& inputs,
                       common::Interaction* ui, const SevenZipReport& report);

/// Removes the entries `names` (a folder with everything below it) from `archive`; nothing changes
/// when one of them is not there.
bool deleteFrom7z(const std::string& archive, const std::string& password, const std::vector<std::string>& names,
                  common::Interaction* ui, const SevenZipReport& report);

} // namespace hatch
