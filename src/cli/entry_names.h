#pragma once
// Entry names as a terminal user types them, for every kind: "/" for the own formats' "\",
// shell patterns ('*.txt', 'docs/*', as fnmatch: "*" crosses "/", as in unzip and tar), and a
// folder's name for everything under it. Also "-" for an archive read from standard input.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

/// True when `entry` (a stored name, "\" or "/" between its parts) is what `request` names.
bool entryMatches(std::string_view entry, std::string_view request);

struct Selection {
    std::vector<bool> marks;             // one per name, in order
    std::vector<std::string> unmatched;  // requests that named nothing
};
/// The names that the requests select.
Selection selectEntries(const std::vector<std::string>& names, const std::vector<std::string>& requests);

/// The entry's path with "/" between its parts and no "/" at its end.
std::string slashPath(std::string_view entry);

/// Standard input copied whole into a file of the working folder (an archive read from a pipe is
/// read more than once); std::nullopt after a message.
std::optional<std::string> spoolStandardInput();

struct Options;
/// When the archive named is "-", spools standard input and names the copy instead (shown as
/// "-"); false after a message.
bool takeStandardInput(Options& options);

} // namespace cli
