/*
 * Looks up skin styles by name and keeps the chosen skin in two places: the style name in a small
 * ini file, the two button colours as decimal text in the registry store. Reading prefers the
 * user's copy of the file and falls back to the one beside the program; writing goes to the user's
 * copy, so later reads follow it. Text that is no colour number comes back as std::nullopt, which
 * leaves the default to the caller.
 */
#include "appearance/skin.h"

#include "formats/files.h"
#include "platform/ini_text.h"
#include "platform/platform.h"

#include <charconv>

namespace appearance {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kSettingsKey = "HKEY_CLASSES_ROOT\\Tessmar\\Data";

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}
} // namespace

std::optional<int> buttonTypeForStyle(std::string_view name) {
    for (const auto& s : kStyles)
        if (s.name == name) return s.buttonType;
    return std::nullopt;
}

fs::path styleFileToWrite() { return platform::configFolder() / std::string(kStyleFileName); }

fs::path styleFileToRead() {
    fs::path mine = styleFileToWrite();
    if (platform::isFile(mine)) return mine;
    return platform::programFolder() / std::string(kStyleFileName);
}

std::string readStyleName() {
    const fs::path file = styleFileToRead();
    std::string value = file.string();
    if (auto text = formats::readWholeFileChecked(file))
        if (auto v = platform::IniText(*text).get(kStyleSection, kStyleKey)) value = *v;
    // The cut comes before the trim, so blanks in front of the name count toward the 300.
    if (value.size() > kStyleNameMax) value.resize(kStyleNameMax);
    return std::string(trimBlanks(value));
}

bool writeStyleName(std::string_view name) {
    const fs::path file = styleFileToWrite();
    // The first write starts from the style file beside the program, so nothing of it is lost.
    platform::IniText ini(formats::readWholeFileChecked(styleFileToRead()).value_or(""));
    ini.set(kStyleSection, kStyleKey, name);
    std::error_code ec;
    // An error here is not tested on its own: without the folder the write below fails and reports
    // it.
    fs::create_directories(file.parent_path(), ec);
    return formats::writeFileAtomically(file, ini.text());
}

std::optional<std::uint32_t> parseColourNumber(std::string_view text) {
    text = trimBlanks(text);
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // An unsigned target makes from_chars refuse a second sign, so "--5" gives std::nullopt, and
    // 64 bits leave room to notice values that don't fit in 32.
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) {
        // "-2147483633" becomes 4294967296 - 2147483633 = 2147483663, which is 0x8000000F, the
        // button face. The limit is the magnitude of the lowest signed 32-bit number.
        if (value > 0x80000000u) return std::nullopt;
        return static_cast<std::uint32_t>(0x100000000u - value);
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

SkinColours readSkinColours(const platform::RegistryStore& store) {
    return {parseColourNumber(store.readTextOrEmpty(kSettingsKey, kButtonColourValue)),
            parseColourNumber(store.readTextOrEmpty(kSettingsKey, kHoverColourValue))};
}

void writeSkinColours(platform::RegistryStore& store, std::uint32_t button, std::uint32_t hover) {
    store.writeText(kSettingsKey, kButtonColourValue, std::to_string(button));
    store.writeText(kSettingsKey, kHoverColourValue, std::to_string(hover));
}

bool isSkinnedWindow(std::string_view window) {
    for (const auto& b : kSkinnedButtons)
        if (b.window == window) return true;
    return false;
}

} // namespace appearance
