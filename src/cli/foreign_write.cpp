/*
 * Creates and edits TAR and 7z archives from command-line options, and supplies the level and
 * password checks for new archives. Options that a format cannot carry are refused with a usage
 * status before any writing starts. The remaining arguments become pairs of absolute path and
 * stored name, which go to the TAR writers or, through one shared routine, to the 7z library.
 * Editing picks the format by the archive's name alone and hands back an empty result when the
 * name is neither kind.
 */
#include "cli/foreign_write.h"

#include "common/names.h"
#include "common/text.h"
#include "formats/zip_writer.h"
#include "sevenzip/archive_edit.h"
#include "writers/tar_edit.h"

#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <vector>

namespace cli {

namespace {

namespace fs = std::filesystem;

// Makes the path absolute and resolves "." and ".." by text, without following links. In /work,
// "." becomes "/work/" and then "/work", so the object still has a last part to be named by.
std::string cleanPath(const std::string& given) {
    std::string p = fs::absolute(fs::path(given)).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

/// --level as a number 0-9: digits, or the own formats' names; -1 when not given.
std::optional<int> levelOf(const Options& options) {
    if (!options.level) return -1;
    const std::string& text = *options.level;
    // One digit exactly, so "10" falls through to the names and is refused.
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return text[0] - '0';
    // Standard maps to -1, the same value as leaving --level out; the names must match in case.
    static const std::pair<const char*, int> kNames[] = {
        {"No Compress", 0}, {"Low", 1}, {"Standard", -1}, {"High", 7}, {"Best", 9}};
    for (const auto& [name, level] : kNames)
        if (text == name) return level;
    std::cerr << "bramble-cli: --level takes 0-9, \"No Compress\", Low, Standard, High or Best\n";
    return std::nullopt;
}

/// The objects named on the command line (from `first` on), each named from its own name on.
std::optional<std::vector<writers::TarInput>> inputsOf(const Options& options, std::size_t first) {
    std::vector<writers::TarInput> inputs;
    for (std::size_t i = first; i < options.positional.size(); ++i) {
        const std::string path = cleanPath(options.positional[i]);
        struct stat st {};
        // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
        // an existing object. One path that fails here abandons the whole list before anything is
        // written.
        if (::lstat(path.c_str(), &st) != 0) {
            std::cerr << "bramble-cli: " << options.positional[i] << ": no such file or folder\n";
            return std::nullopt;
        }
        inputs.push_back({path, common::FileNamePart(path)});
    }
    if (inputs.empty()) {
        std::cerr << "bramble-cli: name at least one file or folder to archive\n";
        return std::nullopt;
    }
    return inputs;
}

int reportTar(const writers::TarResult& result) {
    // Skipped objects are reported even on success and do not change the exit status by
    // themselves.
    for (const auto& note : result.skipped) std::cerr << "bramble-cli: " << note << '\n';
    if (!result.ok) {
        std::cerr << "bramble-cli: " << result.error << '\n';
        return kExitFailed;
    }
    return kExitOk;
}

/// The library's messages on standard error.
void reportOnStderr(bool, const std::string& text) { std::cerr << "bramble-cli: " << text << '\n'; }

// Serves both creating and adding: `keep` is false for a new archive and true when the entries
// already there must stay.
int run7z(const Options& options, common::TerminalInteraction& ui, const std::string& archive,
          const std::vector<writers::TarInput>& inputs, const std::string& password, int level, bool keep) {
    hatch::SevenZipWrite settings;
    settings.archive = archive;
    settings.password = password;
    settings.level = level;
    settings.encryptNames = options.encryptNames;
    settings.keepEntries = keep;
    settings.askVolumes = false;
    std::vector<hatch::SevenZipInput> objects;
    for (const auto& input : inputs) objects.push_back({input.path, input.name});
    return hatch::write7z(settings, objects, &ui, reportOnStderr).ok ? kExitOk : kExitFailed;
}

} // namespace

// ZIP levels go through their own parser, with 6 when --level is absent, unlike levelOf, which
// answers -1 in that case. An empty result means the message has been given.
std::optional<int> zipLevel(const Options& options) {
    const auto level = formats::zip::levelOf(options.level.value_or("6"));
    if (!level) std::cerr << "bramble-cli: --level takes 0 to 9, \"No Compress\", Low, Standard, High or Best\n";
    return level;
}

// An empty string means no password was requested, whereas std::nullopt means the command must
// stop. With askPassword set, the typed text replaces any password given as an option, and it must
// be typed twice alike.
std::optional<std::string> newPassword(const Options& options, common::TerminalInteraction& ui) {
    std::string password = options.password.value_or("");
    if (options.askPassword) {
        password = ui.askPassword("bramble-cli", "Password of the new archive");
        if (password.empty()) {
            std::cerr << "bramble-cli: no password was typed (is there a terminal?); use --password-file FILE or "
                         "--password-file - to read it from standard input\n";
            return std::nullopt;
        }
        if (ui.askPassword("bramble-cli", "The same password again") != password) {
            std::cerr << "bramble-cli: the two passwords differ\n";
            return std::nullopt;
        }
    }
    return password;
}


bool isTarName(const std::string& lowerName) { return writers::tarFilterForName(lowerName).has_value(); }
// The length test refuses a name that is nothing but ".7z".
bool is7zName(const std::string& lowerName) { return common::endsWith(lowerName, ".7z") && lowerName.size() > 3; }

int createTarArchive(const Options& options, common::TerminalInteraction&) {
    const std::string& archive = options.positional[0];
    if (options.password || options.passwordFile || options.askPassword) {
        std::cerr << "bramble-cli: a TAR archive cannot carry a password\n";
        return kExitUsage;
    }
    if (options.comment || options.commentFile) {
        std::cerr << "bramble-cli: a TAR archive cannot carry a comment\n";
        return kExitUsage;
    }
    if (options.vav) {
        std::cerr << "bramble-cli: --vav makes a self-extracting program of a DUN archive only\n";
        return kExitUsage;
    }
    if (options.encryptNames) {
        std::cerr << "bramble-cli: --encrypt-names is for 7z archives\n";
        return kExitUsage;
    }
    const auto level = levelOf(options);
    if (!level) return kExitUsage;
    const auto inputs = inputsOf(options, 1);
    if (!inputs) return kExitFailed;
    return reportTar(writers::createTar(archive, *writers::tarFilterForName(archive), *level, *inputs));
}

int create7zArchive(const Options& options, common::TerminalInteraction& ui) {
    if (options.comment || options.commentFile) {
        std::cerr << "bramble-cli: a 7z archive cannot carry a comment\n";
        return kExitUsage;
    }
    if (options.vav) {
        std::cerr << "bramble-cli: --vav makes a self-extracting program of a DUN archive only\n";
        return kExitUsage;
    }
    // The level is checked before newPassword so that a bad value fails without making the user
    // type a password twice.
    const auto level = levelOf(options);
    if (!level) return kExitUsage;
    const auto password = newPassword(options, ui);
    if (!password) return kExitFailed;
    // Can be tested only now, since the password may have come from the prompt.
    if (options.encryptNames && password->empty()) {
        std::cerr << "bramble-cli: --encrypt-names needs a password\n";
        return kExitUsage;
    }
    const auto inputs = inputsOf(options, 1);
    if (!inputs) return kExitFailed;
    return run7z(options, ui, options.positional[0], *inputs, *password, *level, false);
}

// Adds when `adding` is true, otherwise deletes the entries named after the archive. std::nullopt
// is not a failure: it tells the caller that the name is neither TAR nor 7z, while an int is the
// final exit status.
std::optional<int> editForeignArchive(const Options& options, common::TerminalInteraction& ui, bool adding) {
    const std::string& archive = options.positional[0];
    const std::string lower = common::toLowerAscii(archive);
    if (isTarName(lower)) {
        if (options.password) {
            std::cerr << "bramble-cli: a TAR archive cannot carry a password\n";
            return kExitUsage;
        }
        // Parsed ahead of the add/delete split because editTar takes a level in both cases.
        const auto level = levelOf(options);
        if (!level) return kExitUsage;
        if (adding) {
            const auto inputs = inputsOf(options, 1);
            if (!inputs) return kExitFailed;
            // editTar takes names to remove and then objects to add; each branch leaves the other
            // list empty.
            return reportTar(writers::editTar(archive, *level, {}, *inputs));
        }
        const std::vector<std::string> names(options.positional.begin() + 1, options.positional.end());
        return reportTar(writers::editTar(archive, *level, names, {}));
    }
    if (!is7zName(lower)) return std::nullopt;
    if (adding) {
        const auto level = levelOf(options);
        if (!level) return kExitUsage;
        const auto inputs = inputsOf(options, 1);
        if (!inputs) return kExitFailed;
        return run7z(options, ui, archive, *inputs, options.password.value_or(""), *level, true);
    }
    // Names go to the library as typed; --level is not looked at when deleting from a 7z.
    const std::vector<std::string> names(options.positional.begin() + 1, options.positional.end());
    return hatch::deleteFrom7z(archive, options.password.value_or(""), names, &ui, reportOnStderr) ? kExitOk
                                                                                                   : kExitFailed;
}

} // namespace cli
