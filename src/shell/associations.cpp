/*
 * Writes and reads file-type entries in a registry store that is handed in, so the functions keep
 * no state of their own. One path rewrites the fixed entries of the KEL and DUN types and the
 * folder menus; the other walks the table of optional types, either to report which are associated
 * or to make them match a set of boxes. Commands come from one builder, and the RAR checks compare
 * against its exact text. RAR has no type key here, so it takes its own branch in both walks.
 */
#include "shell/associations.h"

#include "platform/platform.h"
#include "shell/registry_ops.h"

namespace shell {

namespace fs = std::filesystem;

// The letter ends up in the registered command as the program's switch, so a ZIP file is opened
// with /F. The empty RAR fields are never read, since both walks test for RAR before using them.
const std::array<ForeignType, kForeignCount> kForeignTypes = {{
    {Foreign::Zip, "ZIP", "Bramble ZIP Archive", ".zip", 'F'},
    {Foreign::Rar, "RAR", "", "", 'G'},
    {Foreign::Gz, "GZ", "Bramble GZ Archive", ".gz", 'H'},
    {Foreign::Tgz, "TGZ", "Bramble TGZ Archive", ".tgz", 'I'},
    {Foreign::Tar, "TAR", "Bramble TAR Archive", ".tar", 'J'},
}};

namespace {

constexpr std::string_view kKelType = "Bramble Archiver File";
constexpr std::string_view kDunType = "DUN File";
constexpr std::string_view kTypeText = "Bramble Archiver";

std::string sub(std::string_view key, std::string_view subkey) {
    return std::string(key) + "\\" + std::string(subkey);
}

/// Both own types and every optional one show the one icon beside the program. (Linux names
/// differ by case, so the "Icon" folder of the DUN type is the same "icon" folder here.)
std::string iconPath(const fs::path& program) { return (program.parent_path() / "icon" / "KEL.ico").string(); }

} // namespace

fs::path programFile() { return platform::programFolder() / "bramble"; }

// The quotation marks keep a program path with blanks in one piece. Changing this format also
// changes what counts as our own RAR command, because stored text is compared with the result
// character by character.
std::string commandLine(const fs::path& program, char letter) {
    return "\"" + program.string() + "\" /" + std::string(1, letter) + " %1";
}

// Writes the same keys on each call, so a repeat replaces the program path in the commands and
// icons with the current one.
void RegisterOwnTypes(platform::RegistryStore& store, const fs::path& program) {
    WriteRegText(store, kClassesRoot, kKelType, "", kTypeText);
    WriteRegText(store, kClassesRoot, ".kel", "", kKelType);
    WriteRegText(store, kClassesRoot, sub(kKelType, "shell\\open\\command"), "", commandLine(program, 'U'));
    WriteRegText(store, kClassesRoot, sub(kKelType, "DefaultIcon"), "", iconPath(program));

    WriteRegText(store, kLocalMachine, "Software\\Classes\\Folder\\shell\\Add to KEL\\command", "",
                 commandLine(program, 'A'));
    WriteRegText(store, kLocalMachine, "Software\\Classes\\Folder\\shell\\Add to DUN\\command", "",
                 commandLine(program, 'B'));

    WriteRegText(store, kClassesRoot, sub(kKelType, "shell\\Extract with bramble\\command"), "",
                 commandLine(program, 'E'));
    WriteRegText(store, kClassesRoot, sub(kDunType, "shell\\Extract with bramble\\command"), "",
                 commandLine(program, 'C'));

    WriteRegText(store, kClassesRoot, kDunType, "", kTypeText);
    WriteRegText(store, kClassesRoot, ".dun", "", kDunType);
    WriteRegText(store, kClassesRoot, sub(kDunType, "shell\\open\\command"), "", commandLine(program, 'O'));
    WriteRegText(store, kClassesRoot, sub(kDunType, "DefaultIcon"), "", iconPath(program));
}

// RAR counts as associated only when the stored command equals the one built for `program`; for
// the others any non-empty open command is enough. A command naming a different program path
// therefore reads as checked for ZIP but as unchecked for RAR.
AssociationState ReadAssociationState(const platform::RegistryStore& store, const fs::path& program) {
    AssociationState state;
    for (const auto& t : kForeignTypes) {
        if (t.id == Foreign::Rar)
            state[t.id] = ReadRegText(store, kClassesRoot, kRarCommandKey, "") == commandLine(program, t.letter);
        else // GZ too: its type key outlives an unchecking, its open command does not
            state[t.id] = !ReadRegText(store, kClassesRoot, sub(t.typeKey, "shell\\open\\command"), "").empty();
    }
    return state;
}

void ApplyAssociations(platform::RegistryStore& store, const fs::path& program, const AssociationState& boxes) {
    for (const auto& t : kForeignTypes) {
        const std::string command = commandLine(program, t.letter);
        if (t.id == Foreign::Rar) {
            // The RAR key is shared with another program, so unchecking compares first and leaves
            // a foreign command in place.
            if (boxes[t.id]) WriteRegText(store, kClassesRoot, kRarCommandKey, "", command);
            else if (ReadRegText(store, kClassesRoot, kRarCommandKey, "") == command)
                DeleteRegValue(store, kClassesRoot, kRarCommandKey, "");
            continue;
        }
        if (boxes[t.id]) {
            CreateRegKey(store, kClassesRoot, t.typeKey);
            WriteRegText(store, kClassesRoot, t.typeKey, "", kTypeText);
            CreateRegKey(store, kClassesRoot, t.extension);
            // The extension key points to the type key by name, as ".zip" to "Bramble ZIP
            // Archive", under which the command and icon follow.
            WriteRegText(store, kClassesRoot, t.extension, "", t.typeKey);
            WriteRegText(store, kClassesRoot, sub(t.typeKey, "shell\\open\\command"), "", command);
            WriteRegText(store, kClassesRoot, sub(t.typeKey, "DefaultIcon"), "", iconPath(program));
        } else {
            // The type key goes first and stays while it has subkeys; the extension key is left alone.
            DeleteRegKey(store, kClassesRoot, t.typeKey);
            // Removing the open command is what makes the type read as unchecked afterwards, even
            // if its type key stays.
            DeleteRegKey(store, kClassesRoot, sub(t.typeKey, "shell\\open\\command"));
            DeleteRegKey(store, kClassesRoot, sub(t.typeKey, "DefaultIcon"));
        }
    }
}

} // namespace shell
