#include "tools/msi_extractor.h"

#include "platform/platform.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace tools {

std::string outputFolderFor(std::string_view packagePath) {
    const auto dot = packagePath.rfind('.');
    std::string folder(dot == std::string_view::npos ? std::string_view() : packagePath.substr(0, dot));
    return withTrailingSlash(folder);
}

std::string withTrailingSlash(std::string_view folder) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    return out;
}

std::optional<InstallerCommand> installerCommand(const fs::path& package, const fs::path& folder) {
    if (auto msiexec = platform::findProgram("msiexec"))
        return InstallerCommand{msiexec->string(), {"/a", package.string(), "/qb", "TARGETDIR=" + folder.string()}};
    if (auto msiextract = platform::findProgram("msiextract"))
        return InstallerCommand{msiextract->string(), {"-C", folder.string(), package.string()}};
    return std::nullopt;
}

MsiResult extractNow(std::string_view packageBox, std::string_view folderBox) {
    MsiResult result;
    const fs::path folder{std::string(folderBox)};
    // One level only, as the box names it; an error (it exists as a file, no parent) shows up
    // as the installer's own failure below.
    if (!folder.empty() && !platform::isFolder(folder)) ::mkdir(folder.c_str(), 0777);
    if (packageBox.empty()) return result;
    const auto command = installerCommand(fs::path(std::string(packageBox)), folder);
    if (!command) {
        result.outcome = MsiResult::Outcome::NoInstaller;
        return result;
    }
    result.program = fs::path(command->program).filename().string();
    result.exitStatus = platform::runAndWait(command->program, command->args, {}, &result.output);
    // msiextract exits with 0 even when it cannot read the package; it says so only through
    // GLib's warnings on its error output.
    const bool complained = result.output.find("WARNING **") != std::string::npos ||
                            result.output.find("CRITICAL **") != std::string::npos;
    result.outcome = result.exitStatus == 0 && !complained ? MsiResult::Outcome::Succeeded : MsiResult::Outcome::Failed;
    return result;
}

std::string failureText(const MsiResult& result) {
    switch (result.outcome) {
    case MsiResult::Outcome::NoInstaller:
        return "No installer program found: install msitools (msiextract) or msiexec.";
    case MsiResult::Outcome::Failed: {
        std::string text = result.program;
        if (result.exitStatus < 0) text += " failed to start";
        else if (result.exitStatus > 0) text += " failed with exit status " + std::to_string(result.exitStatus);
        else text += " could not unpack the package";
        // GLib repeats itself: the first lines tell what went wrong.
        constexpr std::size_t kShown = 2000;
        if (!result.output.empty()) text += ":\n" + result.output.substr(0, kShown);
        return text;
    }
    default:
        return {};
    }
}

} // namespace tools
