#pragma once
// The desktop's applications (freedesktop desktop entries): which one opens a MIME type by default,
// the command line its Exec key makes for a file, and the text editor the program starts.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// A desktop entry's command: the Exec key split into arguments, field codes still in place.
struct DesktopCommand {
    std::vector<std::string> tokens; // program first
    std::string name;                // Name, for %c
    std::string icon;                // Icon, for %i
    std::filesystem::path entry;     // the desktop file, for %k

    /// The program and its arguments for opening `file`; the file goes where the Exec key's file or
    /// URL code stands, else at the end.
    std::vector<std::string> argumentsFor(const std::filesystem::path& file) const;
};

/// Splits an Exec value as the Desktop Entry Specification says: string escapes first, then
/// arguments separated by blanks, double quotes keeping blanks and a backslash escaping `"` `` ` `` `$` `\`.
std::vector<std::string> splitExec(std::string_view exec);
/// Reads the [Desktop Entry] group of a desktop file; nothing when it has no Exec key or is hidden.
std::optional<DesktopCommand> readDesktopEntry(const std::filesystem::path& file);
/// Finds a desktop file by its id ("org.gnome.TextEditor.desktop") in $XDG_DATA_HOME/applications and
/// $XDG_DATA_DIRS/*/applications; a "-" in the id may stand for a subfolder ("kde-kate.desktop").
std::optional<std::filesystem::path> findDesktopEntry(std::string_view id);
/// The desktop's default application for `mimeType` (`xdg-mime query default`), when its program exists.
std::optional<DesktopCommand> defaultApplication(std::string_view mimeType);

/// The user's graphical text editor: the desktop's default for text/plain, else $VISUAL/$EDITOR when
/// graphical, else the first common desktop editor on PATH.
std::optional<DesktopCommand> textEditorCommand();

} // namespace platform
