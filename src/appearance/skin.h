#pragma once
// Skins without widgets: the style table, the style file "Data.drX", the two skin colours of the
// settings store, and the list of buttons that wear the skin.
#include "platform/registry_store.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace appearance {

struct Style {
    std::string_view name; // as stored in the style file
    int buttonType;        // the button's `ButtonType`
};
inline constexpr std::array<Style, 12> kStyles = {{
    {"3D Hover", 12},
    {"Windows 16", 1},
    {"Windows 32", 2},
    {"Windows XP", 3},
    {"Machintos", 4},
    {"Java Metal", 5},
    {"Office XP", 9},
    {"KDE 2", 14},
    {"Oval Flat", 13},
    {"Simple Flat", 7},
    {"Transparent", 11},
    {"Netscape 6", 6},
}};
/// The skin chooser's list, in its order ("KDE 2" is not offered, though a stored one still works).
inline constexpr std::array<std::string_view, 11> kChooserStyles = {
    "3D Hover",   "Windows 16", "Windows 32", "Windows XP",  "Machintos",  "Java Metal",
    "Office XP",  "Netscape 6", "Oval Flat",  "Simple Flat", "Transparent"};

/// The button type of a style name (exact match); std::nullopt for any other text.
std::optional<int> buttonTypeForStyle(std::string_view name);

inline constexpr std::string_view kStyleFileName = "Data.drX";
inline constexpr std::string_view kStyleSection = "HProcess";
inline constexpr std::string_view kStyleKey = "Box2";
inline constexpr std::size_t kStyleNameMax = 300;

/// The style file read: the one in the configuration folder when it is there, else the one
/// beside the program.
std::filesystem::path styleFileToRead();
/// The style file written: always the configuration folder's.
std::filesystem::path styleFileToWrite();
/// The stored style name (at most 300 characters, blanks around it removed). When the file or
/// the key is missing, the style file's own path, which names no style.
std::string readStyleName();
/// Writes the style name into the style file, keeping the rest of the file; false when it could
/// not be written (the old file is then left as it was).
bool writeStyleName(std::string_view name);

/// Colour numbers: red + 256 x green + 65536 x blue, or a system colour with the top bit set.
inline constexpr std::uint32_t kButtonFace = 0x8000000Fu;
/// A decimal colour number; negative numbers are taken as 32-bit two's complement (how a signed
/// store writes system colours). std::nullopt when the text is not such a number.
std::optional<std::uint32_t> parseColourNumber(std::string_view text);

inline constexpr std::string_view kButtonColourValue = "WarnaCOLOR";
inline constexpr std::string_view kHoverColourValue = "WarnaOVER";
struct SkinColours {
    std::optional<std::uint32_t> button, hover; // std::nullopt: missing or not a number
};
SkinColours readSkinColours(const platform::RegistryStore& store);
void writeSkinColours(platform::RegistryStore& store, std::uint32_t button, std::uint32_t hover);

/// Every button that wears the skin, by the object names of its window and of itself.
struct SkinnedButton {
    std::string_view window;
    std::string_view button;
};
inline constexpr std::array<SkinnedButton, 32> kSkinnedButtons = {{
    {"frmMain", "cmdOpen"}, {"frmMain", "cmdMakeKel"}, {"frmMain", "cmdMakeDun"},
    {"frmMain", "cmdExtractSelected"}, {"frmMain", "cmdExtractAll"}, {"frmMain", "cmdInfo"},
    {"frmMain", "cmdAbout"},
    {"frmSkin", "cmdOK"}, {"frmSkin", "cmdCancel"},
    {"frPic", "cmdMode"}, {"frPic", "cmdDown"}, {"frPic", "cmdRight"}, {"frPic", "cmdUp"}, {"frPic", "cmdLeft"},
    {"frmAbout", "cmdClose"},
    {"frArchive", "cmdCancel"}, {"frArchive", "cmdOK"}, {"frArchive", "cmdBrowse"},
    {"frArchive", "cmdReset"}, {"frArchive", "cmdAdd"}, {"frArchive", "cmdLoad"},
    {"frArchive2", "cmdCancel"}, {"frArchive2", "cmdOK"}, {"frArchive2", "cmdBrowse"},
    {"frArchive2", "cmdReset"}, {"frArchive2", "cmdAdd"}, {"frArchive2", "cmdLoad"},
    {"frProcess", "cmdOK"}, {"frProcess", "cmdCancel"},
    {"frmMsi", "cmdBrowseFolder"}, {"frmMsi", "cmdExtract"}, {"frmMsi", "cmdBrowseFile"},
}};
/// True when the window has skinned buttons.
bool isSkinnedWindow(std::string_view window);

} // namespace appearance
