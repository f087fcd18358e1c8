#pragma once
// The shell registration as a freedesktop desktop sees it: MIME types for .kel and .dun, one hidden
// desktop entry per switch plus the visible menu entry, the default applications of the associated
// types in mimeapps.list, the context-menu entries as file-manager actions (KDE service menus,
// Nautilus scripts, Nemo actions) and an icon in the hicolor theme. Only files of our own are
// written or removed, only under the user's data and configuration folders, and every file is
// replaced whole (temporary file, then rename) and only when its content changes.
#include "shell/associations.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct DesktopFolders {
    std::filesystem::path dataHome;   // $XDG_DATA_HOME, else ~/.local/share
    std::filesystem::path configHome; // $XDG_CONFIG_HOME, else ~/.config
};
/// The user's folders. When BRAMBLE_HOME moves the configuration (test runs) and the XDG folders
/// are not given, they move below it too, so a test never changes the real desktop.
DesktopFolders desktopFolders();

inline constexpr std::string_view kKelMimeType = "application/x-bramble-kel";
inline constexpr std::string_view kDunMimeType = "application/x-bramble-dun";
/// Every type the window opens by its content: the menu entry offers Bramble for all of them
/// ("Open With"), as the installed data/bramble.desktop does.
inline constexpr std::string_view kOpenedMimeTypes =
    "application/x-bramble-kel;application/x-bramble-dun;application/zip;application/x-tar;application/gzip;application/x-compressed-tar;application/vnd.rar;application/x-rar;application/x-arj;application/x-lha;application/x-lzh-compressed;application/x-arc;application/vnd.ms-cab-compressed;application/x-cd-image;application/x-iso9660-image;application/x-cpio;application/x-archive;application/vnd.debian.binary-package;application/x-rpm;application/x-xar;application/x-7z-compressed;application/vnd.squashfs;application/x-bzip2;application/x-bzip;application/x-xz;application/x-lzma;application/x-lzip;application/zstd;application/x-lz4;application/x-compress;application/x-bzip-compressed-tar;application/x-bzip2-compressed-tar;application/x-xz-compressed-tar;application/x-lzma-compressed-tar;application/x-lzip-compressed-tar;application/x-zstd-compressed-tar;application/x-lz4-compressed-tar;application/x-tarz;";
/// Desktop entry of the program's switch `letter` ("bramble-zip.desktop" for "/F").
std::string desktopEntryName(char letter);

/// Writes the desktop's view of the own types, the context menus and the associations in
/// `state`, and removes what we wrote for the types not in it. Writes nothing at all when either
/// folder cannot be written.
void projectShellEntries(const std::filesystem::path& program, const AssociationState& state,
                         const DesktopFolders& folders);

/// Every start: the own types in the store, then their projection.
void registerAtStart(platform::RegistryStore& store, const std::filesystem::path& program,
                     const DesktopFolders& folders);
/// The Configuration window's "OK": the associations in the store, then their projection.
void applyAndProject(platform::RegistryStore& store, const std::filesystem::path& program,
                     const AssociationState& boxes, const DesktopFolders& folders);

} // namespace shell
