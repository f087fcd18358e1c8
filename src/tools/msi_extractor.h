#pragma once
// Unpacking a Windows Installer package with the installer program at hand: msiexec's
// administrative install when it is on PATH (wine provides one), else msiextract from msitools.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

/// The output folder proposed for a package: the path before its last "." followed by "/"
/// (a lone "/" when the path has no "."). "/setups/tool.msi" gives "/setups/tool/".
std::string outputFolderFor(std::string_view packagePath);

/// A folder chosen in the folder browser, with a trailing "/" added when it lacks one.
std::string withTrailingSlash(std::string_view folder);

struct InstallerCommand {
    std::string program;
    std::vector<std::string> args; // passed as they are, never through a shell
};

/// The installer run for a package and target folder; std::nullopt when neither msiexec nor
/// msiextract is installed.
std::optional<InstallerCommand> installerCommand(const std::filesystem::path& package,
                                                 const std::filesystem::path& folder);

struct MsiResult {
    enum class Outcome {
        NoPackage,   // the package box was empty: the folder was made, nothing was started
        NoInstaller, // neither installer program is installed
        Succeeded,
        Failed,      // the installer ran and reported a failure (exit status, output)
    };
    Outcome outcome = Outcome::NoPackage;
    int exitStatus = 0;
    std::string program; // the installer that ran
    std::string output;  // what it printed (standard output and error)
};

/// "Extract Now": creates the output folder (one level) when it is not a folder yet, then runs
/// the installer and waits for it, so that its exit status and its messages reach the user.
MsiResult extractNow(std::string_view packageBox, std::string_view folderBox);

/// The message shown for a failed run (empty for the other outcomes).
std::string failureText(const MsiResult& result);

} // namespace tools
