// bramble-cli create: the new-archive dialogs without the window. A folder is added as "By Folder"
// adds it (entry names start with the folder's own name), a file as "Single File" (its file name).
#include "cli/cli.h"
#include "cli/foreign_write.h"
#include "common/names.h"
#include "common/text.h"
#include "formats/create.h"
#include "formats/engine.h"
#include "formats/files.h"
#include "formats/helpers.h"
#include "formats/zip_writer.h"
#include "platform/platform.h"

#include <array>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>

namespace cli {

namespace {

namespace fs = std::filesystem;

// Level names for KEL and DUN, compared exactly: "Best" is accepted, "best" is refused. ZIP
// archives take their level through zipLevel instead.
constexpr std::array<std::string_view, 5> kLevels = {"No Compress", "Low", "Standard", "High", "Best"};

/// The absolute path without a trailing separator.
std::string cleanPath(const std::string& given) {
    // Purely textual, so symbolic links are not resolved: in /home/u, "docs/../src/" becomes
    // "/home/u/src/" and then "/home/u/src". Stripping the slash lets "src" and "src/" compare
    // equal in the duplicate check of cmdCreate. The size test keeps the root "/" from becoming
    // empty.
    std::string p = fs::absolute(fs::path(given)).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

/// A ZIP archive: every file, link and folder named, packed at level 0-9, AES-256 with a password.
int createZipArchive(const Options& options, common::TerminalInteraction& ui) {
    formats::zip::ZipSettings settings;
    const auto level = zipLevel(options);
    if (!level) return kExitUsage;
    settings.level = *level;
    // Options that do not fit are refused before newPassword, so nobody types a password for a
    // command that cannot run.
    if (options.vav) {
        std::cerr << "bramble-cli: --vav makes a self-extracting program of a DUN archive only\n";
        return kExitUsage;
    }
    if (options.comment && options.commentFile) {
        std::cerr << "bramble-cli: give either --comment or --comment-file\n";
        return kExitUsage;
    }
    if (options.positional.size() < 2) {
        std::cerr << "bramble-cli: name at least one file or folder to archive\n";
        return kExitUsage;
    }
    auto password = newPassword(options, ui);
    if (!password) return kExitFailed;
    settings.password = *password;
    if (options.comment) settings.comment = *options.comment;
    if (options.commentFile) {
        auto text = formats::readWholeFileChecked(*options.commentFile);
        if (!text) {
            std::cerr << "bramble-cli: cannot read " << *options.commentFile << "\n";
            return kExitFailed;
        }
        settings.comment = std::move(*text);
    }
    std::vector<formats::zip::ZipInput> inputs;
    // The first positional argument is the archive, the rest are inputs. The whole list is
    // collected before createZip is called, so a failure here ends the command without starting
    // the archive.
    if (!formats::zip::collectInputs({options.positional.begin() + 1, options.positional.end()}, inputs, ui))
        return kExitFailed;
    const bool ok = formats::zip::createZip(options.positional[0], inputs, settings, ui);
    ui.busyHide();
    return statusOf(ok, ui);
}

/// The kinds beside KEL and DUN, told by the archive's name (lower case).
struct CreateKind {
    // Receives the name already lowered by cmdCreate, so an implementation compares with
    // lower-case endings only.
    bool (*named)(const std::string& lowerName);
    int (*create)(const Options&, common::TerminalInteraction&);
};
bool isZipName(const std::string& lowerName) { return common::endsWith(lowerName, ".zip"); }
// Searched in order and the first match wins. A new kind needs a row here, and its ending belongs
// in the message of cmdCreate as well.
constexpr CreateKind kCreateKinds[] = {
    {isZipName, createZipArchive},
    {isTarName, createTarArchive},
    {is7zName, create7zArchive},
};

} // namespace

// Names matching kCreateKinds leave at once with their own function, which does its own option
// checks. What follows serves KEL and DUN: it fills one NewArchiveRequest from the options, then
// from the named files and folders, and passes it to the engine in a single call.
int cmdCreate(const Options& options, common::TerminalInteraction& ui) {
    const std::string archive = options.positional[0];
    for (const auto& kind : kCreateKinds)
        if (kind.named(common::toLowerAscii(archive))) return kind.create(options, ui);
    std::optional<formats::Format> format;
    if (common::endsWith(common::toLowerAscii(archive), ".kel")) format = formats::Format::Kel;
    if (common::endsWith(common::toLowerAscii(archive), ".dun")) format = formats::Format::Dun;
    if (!format) {
        std::cerr << "bramble-cli: the archive name must end in .kel, .dun, .tar, .tar.gz, .tgz, .tar.xz, .txz, "
                     ".tar.zst, .tzst, .tar.bz2, .tbz2, .7z or .zip\n";
        return kExitUsage;
    }
    formats::NewArchiveRequest request;
    request.archivePath = archive;
    request.compression = options.level.value_or("Standard");
    if (std::find(kLevels.begin(), kLevels.end(), request.compression) == kLevels.end()) {
        std::cerr << "bramble-cli: --level takes \"No Compress\", Low, Standard, High or Best\n";
        return kExitUsage;
    }
    if (options.vav && *format != formats::Format::Dun) {
        std::cerr << "bramble-cli: --vav makes a self-extracting program of a DUN archive only\n";
        return kExitUsage;
    }
    request.convertToVav = options.vav;
    request.password = options.password.value_or("");
    // An empty answer counts as no password typed and fails, rather than creating an archive
    // without one. The second prompt catches a typing slip, which would otherwise lock the user
    // out of the new archive.
    if (options.askPassword) {
        request.password = ui.askPassword("bramble-cli", "Password of the new archive");
        if (request.password.empty()) {
            std::cerr << "bramble-cli: no password was typed (is there a terminal?); use --password-file FILE or "
                         "--password-file - to read it from standard input\n";
            return kExitFailed;
        }
        if (ui.askPassword("bramble-cli", "The same password again") != request.password) {
            std::cerr << "bramble-cli: the two passwords differ\n";
            return kExitFailed;
        }
    }
    if (options.comment && options.commentFile) {
        std::cerr << "bramble-cli: give either --comment or --comment-file\n";
        return kExitUsage;
    }
    if (options.comment) request.comment = *options.comment;
    if (options.commentFile) {
        auto text = formats::readWholeFileChecked(*options.commentFile);
        if (!text) {
            std::cerr << "bramble-cli: cannot read " << *options.commentFile << "\n";
            return kExitFailed;
        }
        request.comment = std::move(*text);
    }
    if (options.positional.size() < 2) {
        std::cerr << "bramble-cli: name at least one file or folder to archive\n";
        return kExitUsage;
    }

    // Something that is not a file at the archive's place is not replaced by one.
    if (struct stat st {}; ::lstat(archive.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        // lstat examines the name itself, so a symbolic link gets past this test whatever it
        // points to. A name that does not exist yet passes too, because lstat fails.
        std::cerr << "bramble-cli: " << archive << ": "
                  << (S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file (" + platform::fileKindText(st.st_mode) + ")")
                  << "\n";
        return kExitFailed;
    }
    std::vector<std::string> added; // `lstDirAdd`: file names and folder paths
    for (std::size_t i = 1; i < options.positional.size(); ++i) {
        const std::string path = cleanPath(options.positional[i]);
        if (platform::isFolder(path)) {
            bool listed = false;
            // Compared without regard to case, so "/data/Docs" and "/data/docs" count as the same
            // folder and the second is skipped.
            for (const auto& a : added) listed = listed || common::iequals(a, path);
            if (listed) {
                ui.showMessage(common::MessageKind::Critical, "Caution", "Path [ " + path + " ] has been added !");
                continue;
            }
            // The base is the folder's parent, which keeps the folder's own name in the entries:
            // for "/home/u/src" they start with "src".
            formats::CollectFolderFiles(path, request.files, request.bases, common::FolderPart(path), ui);
            added.push_back(path);
        } else if (fs::is_regular_file(path)) {
            // Only the file name is checked and remembered, because that is what the entry will be
            // called: "a/notes.txt" and "b/notes.txt" both arrive here as "notes.txt".
            const std::string name = common::FileNamePart(path);
            if (formats::IsAlreadyListed(name, added, ui)) continue;
            std::error_code ec;
            // If the size cannot be read, file_size returns the largest value instead of 0, so the
            // file stays in the request. An empty file is only reported on standard error, not
            // through ui, and the others go on.
            if (fs::file_size(path, ec) == 0) {
                std::cerr << "bramble-cli: " << path << " is empty and is left out\n";
                continue;
            }
            // files and bases run in parallel, one base for each file, so both must be pushed
            // together.
            request.files.push_back(path);
            request.bases.push_back(common::FolderPart(path));
            added.push_back(name);
        } else {
            std::string problem = platform::inputProblem(path);
            // A folder would have been accepted here as well, so the message is widened to say so.
            if (problem == "no such file") problem = "no such file or folder";
            std::cerr << "bramble-cli: " << options.positional[i] << ": " << problem << "\n";
            // One bad name ends the whole command. The engine has not been called yet, so no
            // archive is begun.
            return kExitFailed;
        }
    }
    // Required by CreateArchive; its text is not shown by this command.
    std::string log;
    bool ok = formats::engineFor(*format).CreateArchive(request, ui, log);
    ui.busyHide();
    return statusOf(ok, ui);
}

} // namespace cli
