#include "shell/desktop.h"

#include "formats/files.h"
#include "platform/ini_text.h"
#include "platform/platform.h"
#include "shell/icon_svg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace shell {

namespace fs = std::filesystem;

namespace {

// One desktop entry file. An entry with a `foreign` value exists only while that association is
// on, and its file is removed otherwise.
struct Launcher {
    char letter;
    std::string_view name;     // desktop entry file name
    std::string_view comment;
    std::string_view mimeTypes; // the types the entry opens; the first is the one made default
    std::optional<Foreign> foreign; // std::nullopt: always registered
};

// The add and extract entries carry no types: they are started by the file managers' actions and
// must never become the opener of a folder or an archive.
constexpr Launcher kLaunchers[] = {
    {'U', "bramble-open-kel.desktop", "Open KEL archives with Bramble", "application/x-bramble-kel;", std::nullopt},
    {'O', "bramble-open-dun.desktop", "Open DUN archives with Bramble", "application/x-bramble-dun;", std::nullopt},
    {'A', "bramble-add-kel.desktop", "Add a folder to a KEL archive", "", std::nullopt},
    {'B', "bramble-add-dun.desktop", "Add a folder to a DUN archive", "", std::nullopt},
    {'E', "bramble-extract-kel.desktop", "Extract a KEL archive", "", std::nullopt},
    {'C', "bramble-extract-dun.desktop", "Extract a DUN archive", "", std::nullopt},
    {'F', "bramble-zip.desktop", "Open ZIP archives with Bramble", "application/zip;", Foreign::Zip},
    {'G', "bramble-rar.desktop", "Open RAR archives with Bramble", "application/vnd.rar;application/x-rar;",
     Foreign::Rar},
    {'H', "bramble-gz.desktop", "Open GZIP files with Bramble", "application/gzip;", Foreign::Gz},
    {'I', "bramble-tgz.desktop", "Open TGZ archives with Bramble", "application/x-compressed-tar;", Foreign::Tgz},
    {'J', "bramble-tar.desktop", "Open TAR archives with Bramble", "application/x-tar;", Foreign::Tar},
};

constexpr std::string_view kMenuEntry = "bramble.desktop";
constexpr std::string_view kIconName = "bramble";
// Section names of mimeapps.list; our entries are put into or taken out of both sections together.
constexpr std::string_view kDefaultsSection = "Default Applications";
constexpr std::string_view kAddedSection = "Added Associations";


// Example: if ~/.local/share and ~/.local are both absent, the home folder itself is tested, since
// the missing folders would be created there.
bool writable(const fs::path& folder) {
    // A folder not made yet is writable when its nearest existing parent is.
    fs::path at = folder;
    std::error_code ec;
    while (!at.empty() && !fs::exists(at, ec)) {
        // The root is its own parent, so without this stop the loop could run forever. A relative
        // path with no existing part ends up empty instead and counts as not writable.
        if (at == at.parent_path()) break;
        at = at.parent_path();
    }
    // Creating a file in a folder takes both write and search permission, hence the two flags.
    return !at.empty() && fs::is_directory(at, ec) && ::access(at.c_str(), W_OK | X_OK) == 0;
}

std::optional<std::string> readIfThere(const fs::path& file) { return formats::readWholeFileChecked(file); }

/// Replaces the file when its content differs; true when it was written. A file kept as a link
/// elsewhere (a dotfiles folder) is replaced where it really lives, so the link stays.
bool writeIfChanged(const fs::path& path, std::string_view content, bool executable = false) {
    std::error_code ec;
    // weakly_canonical also resolves a path whose last parts do not exist, so a link to a missing
    // target still leads to the place where the file is to be made.
    const fs::path file = fs::is_symlink(path, ec) ? fs::weakly_canonical(path, ec) : path;
    const auto old = readIfThere(file);
    // A file that gave no content counts as different and is written.
    const bool same = old && *old == content;
    if (!same) {
        fs::create_directories(file.parent_path(), ec);
        // A failed write reports false just like an unchanged file, so the caller starts no
        // database refresh for it.
        if (!formats::writeFileAtomically(file, content)) return false;
    }
    // Done even when the content was the same, so a lost executable bit comes back on the next
    // run. The return value speaks of the content alone.
    if (executable) ::chmod(file.c_str(), 0755);
    return !same;
}

// False both when there was nothing to remove and when removal failed; the error code keeps the
// failure from throwing.
bool removeIfThere(const fs::path& file) {
    std::error_code ec;
    return fs::remove(file, ec);
}

/// One argument of an Exec line: in double quotes, with the four characters that stay special
/// there escaped, and "%" doubled so it is no field code.
std::string execArgument(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Example: the path /opt/a$b 5% becomes "/opt/a\$b 5%%", quotation marks included.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

/// A desktop file's string value: backslashes and control characters escaped.
std::string desktopValue(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Builds an Exec value with two layers of escaping, the argument quoting first and the string
// escaping over it, because a reader undoes them in the opposite order. A single backslash in the
// path thus becomes two, then four. A letter of 0 gives the bare program without switch or field
// code. The field code stays outside the quotation marks, where it is still expanded.
std::string execLine(const fs::path& program, char letter, std::string_view fieldCode) {
    std::string line = execArgument(program.string());
    if (letter) line += " /" + std::string(1, letter) + " " + std::string(fieldCode);
    return desktopValue(line);
}

/// For a POSIX shell: in single quotes.
std::string shellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string launcherEntry(const fs::path& program, const Launcher& l) {
    std::string text = "[Desktop Entry]\nType=Application\nName=Bramble\nGenericName=Archiver\n";
    text += "Comment=" + std::string(l.comment) + "\n";
    // TryExec: once the program is gone, desktops hide the entry instead of offering a broken one.
    text += "TryExec=" + desktopValue(program.string()) + "\n";
    text += "Exec=" + execLine(program, l.letter, "%f") + "\n";
    text += "Icon=" + std::string(kIconName) + "\nTerminal=false\nNoDisplay=true\n";
    if (!l.mimeTypes.empty()) text += "MimeType=" + std::string(l.mimeTypes) + "\n";
    return text;
}

std::string menuEntry(const fs::path& program) {
    return "[Desktop Entry]\nType=Application\nName=Bramble\nGenericName=Archiver\n"
           "Comment=Create, open and extract KEL, DUN, ZIP, TAR and RAR archives\n"
           "TryExec=" + desktopValue(program.string()) + "\nExec=" + execLine(program, 0, "") + " %f\nIcon=" +
           std::string(kIconName) +
           "\nTerminal=false\nCategories=Qt;Utility;Archiving;Compression;\nMimeType=" + std::string(kOpenedMimeTypes) +
           "\n";
}

// Each type is recognized by its file name pattern or by the four characters at the start of the
// content, so a renamed archive can still be identified. The texts go into the XML unescaped and
// must therefore hold no "<", "&" or quotation marks.
std::string mimePackage() {
    auto type = [](std::string_view name, std::string_view comment, std::string_view glob, std::string_view magic) {
        return "  <mime-type type=\"" + std::string(name) + "\">\n    <comment>" + std::string(comment) +
               "</comment>\n    <icon name=\"" + std::string(kIconName) + "\"/>\n    <glob pattern=\"" +
               std::string(glob) + "\"/>\n    <magic priority=\"60\">\n      <match type=\"string\" offset=\"0\" value=\"" +
               std::string(magic) + "\"/>\n    </magic>\n  </mime-type>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
           type(kKelMimeType, "Bramble Archiver File", "*.kel", "KEL!") +
           type(kDunMimeType, "DUN File", "*.dun", "DUN!") + "</mime-info>\n";
}

/// A KDE service menu: one action on the given types.
std::string serviceMenu(const fs::path& program, std::string_view mimeType,
                        std::initializer_list<std::pair<char, std::string_view>> actions) {
    std::string text = "[Desktop Entry]\nType=Service\nName=Bramble\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\nTryExec=" +
                       desktopValue(program.string()) + "\nMimeType=" + std::string(mimeType) + ";\nActions=";
    for (const auto& a : actions) text += std::string("bramble") + a.first + ";";
    text += "\n";
    for (const auto& [letter, name] : actions)
        text += "\n[Desktop Action bramble" + std::string(1, letter) + "]\nName=" + std::string(name) +
                "\nIcon=" + std::string(kIconName) + "\nExec=" + execLine(program, letter, "%f") + "\n";
    return text;
}

/// A Nautilus script: Nautilus passes the selected items as arguments, relative to the folder shown.
std::string nautilusScript(const fs::path& program, std::string_view test,
                           std::initializer_list<std::pair<std::string_view, char>> patterns) {
    // The script makes each name absolute, skips items that fail `test`, and starts the program
    // for the first pattern that fits. `test` and the patterns are inserted as shell code,
    // unquoted so that the wildcards work, and must come from fixed text; only the program path is
    // quoted.
    std::string text = "#!/bin/sh\n# Bramble: started by Nautilus with the selected items.\nfor f in \"$@\"; do\n"
                       "  case $f in /*) ;; *) f=$PWD/$f ;; esac\n  " + std::string(test) + " || continue\n"
                       "  case $f in\n";
    for (const auto& [pattern, letter] : patterns)
        text += "    " + std::string(pattern) + ") " + shellQuote(program.string()) + " /" + std::string(1, letter) +
                " \"$f\" ;;\n";
    return text + "  esac\ndone\n";
}

std::string nemoAction(const fs::path& program, std::string_view name, std::string_view comment, char letter,
                       std::string_view extensions) {
    return "[Nemo Action]\nActive=true\nName=" + std::string(name) + "\nComment=" + std::string(comment) +
           "\nExec=" + shellQuote(program.string()) + " /" + std::string(1, letter) +
           " %F\nIcon-Name=" + std::string(kIconName) + "\nSelection=s\nExtensions=" + std::string(extensions) +
           "\nDependencies=" + program.string() + ";\n";
}

// "application/vnd.rar;application/x-rar;" gives "application/vnd.rar"; a text without a semicolon
// is returned whole.
std::string firstType(std::string_view types) { return std::string(types.substr(0, types.find(';'))); }

/// "a.desktop;b.desktop;" as a list.
std::vector<std::string> splitList(std::string_view value) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(';', start);
        if (end == std::string_view::npos) end = value.size();
        // Empty parts are dropped, so the closing semicolon adds no entry and "a;;b" gives a and
        // b. When no semicolon is left, `end` is the size and the next `start` goes past it, which
        // ends the loop.
        if (end > start) out.emplace_back(value.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Puts a semicolon after the last entry too; an empty list gives an empty text.
std::string joinList(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) out += id + ";";
    return out;
}

/// Puts `id` first in the key's list (what was there before stays behind it and comes back when
/// we step aside), or takes `id` out of it, removing the key when nothing is left.
void editDefault(platform::IniText& file, std::string_view section, const std::string& mimeType,
                 std::string_view id, bool ours) {
    std::vector<std::string> ids = splitList(file.get(section, mimeType).value_or(""));
    // Erasing first keeps repeated runs from adding duplicates. With "other.desktop;" stored,
    // switching ZIP on gives "bramble-zip.desktop;other.desktop;", a second run gives the same,
    // and switching it off leaves "other.desktop;" again.
    std::erase(ids, std::string(id));
    if (ours) ids.insert(ids.begin(), std::string(id));
    if (ids.empty()) file.remove(section, mimeType);
    else file.set(section, mimeType, joinList(ids));
}

// A tool that is not found is skipped without a message, and its outcome is not passed on, so the
// entries are written whether or not the databases can be refreshed.
void runTool(std::string_view tool, const fs::path& folder) {
    std::string output; // its notes about search paths are not the user's concern
    if (auto found = platform::findProgram(tool)) platform::runAndWait(found->string(), {folder.string()}, {}, &output);
}

/// The package's files beside an installed program (PREFIX/bin/bramble, PREFIX/share/...).
bool shippedBeside(const fs::path& program) {
    std::error_code ec;
    return fs::exists(program.parent_path().parent_path() / "share" / "applications" / kMenuEntry, ec);
}

/// The per-user copies of what a package ships: names only we use.
void removeUserCopies(const fs::path& data) {
    const fs::path apps = data / "applications";
    bool appsChanged = removeIfThere(apps / kMenuEntry);
    for (const auto& l : kLaunchers)
        if (!l.foreign) appsChanged |= removeIfThere(apps / l.name);
    if (appsChanged) runTool("update-desktop-database", apps);
    if (removeIfThere(data / "mime" / "packages" / "bramble.xml")) runTool("update-mime-database", data / "mime");
    removeIfThere(data / "icons" / "hicolor" / "scalable" / "apps" / (std::string(kIconName) + ".svg"));
    for (const char* name : {"bramble-folder.desktop", "bramble-extract-kel.desktop", "bramble-extract-dun.desktop"})
        removeIfThere(data / "kio" / "servicemenus" / name);
    for (const char* name : {"Add to KEL", "Add to DUN", "Extract with bramble"})
        removeIfThere(data / "nautilus" / "scripts" / name);
    for (const char* name : {"bramble-add-kel", "bramble-add-dun", "bramble-extract-kel", "bramble-extract-dun"})
        removeIfThere(data / "nemo" / "actions" / (std::string(name) + ".nemo_action"));
}

} // namespace

// For each folder the XDG variable wins, then a subfolder of BRAMBLE_HOME, then the usual place
// under the home folder.
DesktopFolders desktopFolders() {
    auto env = [](const char* name) -> std::optional<fs::path> {
        const char* v = std::getenv(name);
        // Only absolute paths count; an empty or relative value is treated as if the variable were
        // not set.
        if (v && *v == '/') return fs::path(v);
        return std::nullopt;
    };
    const auto moved = env("BRAMBLE_HOME");
    fs::path home = env("HOME").value_or(fs::path("/tmp"));
    DesktopFolders f;
    f.dataHome = env("XDG_DATA_HOME").value_or(moved ? *moved / "xdg-data" : home / ".local" / "share");
    f.configHome = env("XDG_CONFIG_HOME").value_or(moved ? *moved / "xdg-config" : home / ".config");
    return f;
}

// Gives an empty string for a letter that has no launcher.
std::string desktopEntryName(char letter) {
    for (const auto& l : kLaunchers)
        if (l.letter == letter) return std::string(l.name);
    return {};
}

void projectShellEntries(const fs::path& program, const AssociationState& state, const DesktopFolders& folders) {
    if (folders.dataHome.empty() || folders.configHome.empty() || !writable(folders.dataHome) ||
        !writable(folders.configHome))
        return;
    const fs::path data = folders.dataHome;
    const fs::path apps = data / "applications";

    // An installed program finds the MIME types, entries, icon and file-manager actions shipped
    // system-wide: the user's folders get only the associations chosen in Options.
    if (shippedBeside(program)) {
        removeUserCopies(data);
        bool changed = false;
        platform::IniText mimeapps(readIfThere(folders.configHome / "mimeapps.list").value_or(""), false);
        for (const auto& l : kLaunchers) {
            const bool on = l.foreign && state[*l.foreign];
            if (l.foreign) {
                if (on) changed |= writeIfChanged(apps / l.name, launcherEntry(program, l));
                else changed |= removeIfThere(apps / l.name);
            }
            if (l.mimeTypes.empty()) continue;
            const std::string type = firstType(l.mimeTypes);
            editDefault(mimeapps, kDefaultsSection, type, l.name, on);
            editDefault(mimeapps, kAddedSection, type, l.name, on);
        }
        if (const auto old = readIfThere(folders.configHome / "mimeapps.list"); old || !mimeapps.text().empty())
            writeIfChanged(folders.configHome / "mimeapps.list", mimeapps.text());
        if (changed) runTool("update-desktop-database", apps);
        return;
    }

    if (writeIfChanged(data / "mime" / "packages" / "bramble.xml", mimePackage()) ||
        !fs::exists(data / "mime" / "mime.cache"))
        runTool("update-mime-database", data / "mime");
    writeIfChanged(data / "icons" / "hicolor" / "scalable" / "apps" / (std::string(kIconName) + ".svg"), kIconSvg);

    bool appsChanged = writeIfChanged(apps / kMenuEntry, menuEntry(program));
    platform::IniText mimeapps(readIfThere(folders.configHome / "mimeapps.list").value_or(""), false);
    for (const auto& l : kLaunchers) {
        const bool on = !l.foreign || state[*l.foreign];
        if (on) appsChanged |= writeIfChanged(apps / l.name, launcherEntry(program, l));
        else appsChanged |= removeIfThere(apps / l.name);
        if (l.mimeTypes.empty()) continue;
        const std::string type = firstType(l.mimeTypes);
        editDefault(mimeapps, kDefaultsSection, type, l.name, on);
        editDefault(mimeapps, kAddedSection, type, l.name, on);
    }
    writeIfChanged(folders.configHome / "mimeapps.list", mimeapps.text());
    if (appsChanged) runTool("update-desktop-database", apps);

    const fs::path kde = data / "kio" / "servicemenus";
    writeIfChanged(kde / "bramble-folder.desktop",
                   serviceMenu(program, "inode/directory", {{'A', "Add to KEL"}, {'B', "Add to DUN"}}), true);
    writeIfChanged(kde / "bramble-extract-kel.desktop", serviceMenu(program, kKelMimeType, {{'E', "Extract with bramble"}}),
                   true);
    writeIfChanged(kde / "bramble-extract-dun.desktop", serviceMenu(program, kDunMimeType, {{'C', "Extract with bramble"}}),
                   true);

    const fs::path scripts = data / "nautilus" / "scripts";
    writeIfChanged(scripts / "Add to KEL", nautilusScript(program, "[ -d \"$f\" ]", {{"*", 'A'}}), true);
    writeIfChanged(scripts / "Add to DUN", nautilusScript(program, "[ -d \"$f\" ]", {{"*", 'B'}}), true);
    writeIfChanged(scripts / "Extract with bramble",
                   nautilusScript(program, "[ -f \"$f\" ]", {{"*.[kK][eE][lL]", 'E'}, {"*.[dD][uU][nN]", 'C'}}), true);

    const fs::path nemo = data / "nemo" / "actions";
    writeIfChanged(nemo / "bramble-add-kel.nemo_action",
                   nemoAction(program, "Add to KEL", "Pack this folder into a KEL archive", 'A', "dir;"));
    writeIfChanged(nemo / "bramble-add-dun.nemo_action",
                   nemoAction(program, "Add to DUN", "Pack this folder into a DUN archive", 'B', "dir;"));
    writeIfChanged(nemo / "bramble-extract-kel.nemo_action",
                   nemoAction(program, "Extract with bramble", "Extract this KEL archive", 'E', "kel;"));
    writeIfChanged(nemo / "bramble-extract-dun.nemo_action",
                   nemoAction(program, "Extract with bramble", "Extract this DUN archive", 'C', "dun;"));
}

// Sets the own types anew but only reads the optional ones, so a start keeps the user's earlier
// choice.
void registerAtStart(platform::RegistryStore& store, const fs::path& program, const DesktopFolders& folders) {
    RegisterOwnTypes(store, program);
    projectShellEntries(program, ReadAssociationState(store, program), folders);
}

// The state is read back from the store instead of being taken from `boxes`, so the desktop
// entries follow what was really registered.
void applyAndProject(platform::RegistryStore& store, const fs::path& program, const AssociationState& boxes,
                     const DesktopFolders& folders) {
    ApplyAssociations(store, program, boxes);
    projectShellEntries(program, ReadAssociationState(store, program), folders);
}

} // namespace shell
