#pragma once
// Temporary files of ours and their removal after a killed run. Every temporary carries the id of
// the process that made it in its name and is held under an exclusive flock while it is written:
//   `.NAME.bramble-PID-XXXXXX`  a whole file (an archive, a program) written beside NAME
//   `.bramble-part-PID-N`       an extracted entry written beside its place (`-lN`: a link)
// One is left over when that process is gone and nobody holds it locked; only then, and only when
// it is a regular file of this user, is it removed. A file merely shaped like one (a user's own
// `.NAME.XXXXXX`) carries no process id of ours and is never touched.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

/// The process id in a temporary's name of either form; 0 when the name is not one of ours.
pid_t leftoverOwner(std::string_view name);

/// Makes `.NAME.bramble-PID-XXXXXX` beside `target` (0600, locked); its path in `path`. Leftovers
/// of killed runs in that folder are removed first. -1 with errno set when it cannot be made.
int makeTemporaryBeside(const std::filesystem::path& target, std::string& path);

/// Removes the leftovers of killed runs in the open folder `folderFd` (not below it). Returns how
/// many were removed.
int removeLeftovers(int folderFd);
int removeLeftovers(const std::filesystem::path& folder);
/// As `removeLeftovers`, unless this process looked at that folder a moment ago: a run that opens
/// one folder for every entry reads it once.
void removeLeftoversOnce(int folderFd);

} // namespace platform
