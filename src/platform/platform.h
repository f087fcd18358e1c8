#pragma once
// Linux stand-ins for the Windows facilities the program relies on.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace platform {

namespace fs = std::filesystem;

// ---- working folder: one private folder (0700) in $TMPDIR or /tmp, per running program ----

/// The working folder's path, "bramble-<pid>-XXXXXX" made with mkdtemp on first use. Every
/// temporary file goes there. Empty when no private folder can be made (workingFolderError()).
const fs::path& workingFolder();
/// Makes a new working folder when there is none or it is gone (never the old path again);
/// false when none can be made.
bool ensureWorkingFolder();
/// Why the working folder could not be made ("Cannot make a private working folder in /tmp: ...").
std::string workingFolderError();
/// Removes the working folder with all its content (closing the program, "Clear Temp Folder");
/// the next use makes a new one. Safe to call twice.
void removeWorkingFolder();
/// Removes working folders of ours whose program is gone (done when a working folder is made).
void removeStaleWorkingFolders();
/// Points the working folder somewhere else (tests); that path is made when missing.
void setWorkingFolderForTesting(const fs::path& folder);

// ---- file attributes (1 read-only, 2 hidden, 4 system, 16 folder, 32 archive) ----

constexpr std::uint16_t kAttrReadOnly = 1, kAttrHidden = 2, kAttrSystem = 4, kAttrFolder = 16, kAttrArchive = 32;
/// 32 for a regular file (+1 when the owner may not write it, +2 when its name starts with "."), 16 for a folder.
std::uint16_t fileAttributes(const fs::path& path);
/// Applies the read-only bit (removes or restores owner write); the other bits have no meaning here.
void setFileAttributes(const fs::path& path, std::uint16_t attributes);
/// Makes a file writable again (the "clear attributes" before a delete).
void clearReadOnly(const fs::path& path);

bool isFile(const fs::path& path);
bool isFolder(const fs::path& path);

/// What keeps `path` from being read as a file (an archive or an input), to follow its name:
/// "no such file", "is a folder", "not a regular file (a FIFO)" (a device, a socket), "permission
/// denied". Empty for a regular file that can be opened. Nothing is read: a FIFO or a device is
/// only looked at, never opened.
std::string inputProblem(const fs::path& path);
/// The kind of a file that is neither regular nor a folder, for messages: "a FIFO", "a socket" ...
std::string fileKindText(mode_t mode);

// ---- files ----

/// The process's file-creation mask, read once. Reading it through umask() means setting it for a
/// moment, which would race with files made on other threads; /proc tells it without a change.
mode_t fileCreationMask();
/// True when no process of that id exists any more (a live one of another user counts as existing).
bool processGone(pid_t pid);

/// Closes `fd` on a background thread. The last descriptor of a replaced archive frees its blocks,
/// which can take a while (on a file system mounted with online discard the device is waited for);
/// the caller need not wait. Everything handed over is closed before the program ends.
void closeInBackground(int fd);

// ---- entry names to destinations ----

/// Joins an archive entry name ("\" or "/" separated) under `destination`.
/// std::nullopt when the name is absolute, has a drive ("C:"), or a ".." component, or is empty:
/// such an entry must never be written.
std::optional<fs::path> safeJoin(const fs::path& destination, std::string_view entryName);

// ---- the program itself ----

/// Folder of the running executable (where Plugin/, register.sh and the side programs lie).
fs::path programFolder();
/// Overrides programFolder() (tests).
void setProgramFolderForTesting(const fs::path& folder);
/// The folder of the stub files VAV.rpl and TUR.rpl: Plugin/ beside the program (the build tree),
/// else ../lib/bramble/Plugin/ from it (an installed program in bin/).
fs::path pluginFolder();
/// The README the about window links to: ../share/doc/bramble/README.md from the program's folder
/// (the build tree keeps a copy in the same place).
fs::path documentationFile();
/// "NAME VERSION", the first line of every program's --version.
std::string versionLine(std::string_view program);
/// The windowed programs' --help and --version, answered before the window system starts (so
/// they work without a display): true when the command line was one of them and was answered.
bool answerHelpOrVersion(int argc, char** argv, std::string_view program, std::string_view help);

// ---- processes ----

/// Starts a program without waiting; false when it could not be started. No shell is involved.
bool startDetached(const std::string& program, const std::vector<std::string>& args,
                   const fs::path& workingDir = {});
/// Runs a program and waits; returns its exit status, or -1 when it could not be run.
int runAndWait(const std::string& program, const std::vector<std::string>& args, const fs::path& workingDir = {},
               std::string* output = nullptr);
/// Finds a program on PATH (or an absolute path that is executable).
std::optional<fs::path> findProgram(std::string_view name);
/// Looks beside the program first, then on PATH.
std::optional<fs::path> findSideProgram(std::string_view name);

/// Starts a program without waiting for it to finish, but watches it for up to `graceMilliseconds`:
/// its exit status when it ended by then, 0 when it still runs (it is left to run), -1 when it could
/// not be started. No shell is involved.
int startWatched(const std::string& program, const std::vector<std::string>& args, int graceMilliseconds);
/// "Open" by association: xdg-open on the file. False when xdg-open is missing, cannot start, or
/// finds no application for the file.
bool shellOpen(const fs::path& file);

/// Overrides the configuration home ($BRAMBLE_HOME, else $XDG_CONFIG_HOME/bramble or ~/.config/bramble).
fs::path configFolder();

} // namespace platform
