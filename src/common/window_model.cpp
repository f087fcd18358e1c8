/*
 * Sets the main window's state as plain flags, columns and texts, and tells an archive's kind from
 * its first bytes. Nothing is drawn here: callers change the model and read the fields afterwards.
 * The menu rules depend on the unpack letter already stored in the model, so that has to be set
 * before they run.
 */
#include "common/window_model.h"

#include "common/names.h"

#include <filesystem>

namespace common {

void WindowModel::SetupduN() {
    // Old rows go first because their texts are laid out for the previous columns.
    rows.clear();
    columns = {
        {"Name", 267, Align::Left},     {"Size", 73, Align::Left},      {"Packed", 123, Align::Left},
        {"Ratio", 67, Align::Right},    {"Atributes", 47, Align::Right}, {"Type", 67, Align::Right},
        {"CRC32", 73, Align::Left},
    };
}

void WindowModel::applyCommentMode() {
    if (commentMode == "Y") {
        alexRunning = false;
        descriptionVisible = true;
        listWidth = 465;
    } else if (commentMode == "T") {
        alexRunning = false;
        descriptionVisible = false;
        listWidth = 681;
    } else if (commentMode == "N") {
        alexRunning = true;
    }
}

void WindowModel::khususrar(bool foreign, std::string_view kind) {
    // Own formats leave editMenuVisible and descriptionVisible as they were.
    if (!foreign) {
        extractSelectedEnabled = true;
        extractAllEnabled = true;
        infoEnabled = true;
        extractMenuEnabled = true;
        extractMenuVisible = true;
        editMenuEnabled = true;
        rarMenuVisible = false;
        zipaMenuVisible = false;
        return;
    }
    extractSelectedEnabled = false;
    infoEnabled = false;
    extractMenuVisible = false;
    editMenuVisible = false;
    descriptionVisible = false;
    // RAR returns before unpack is looked at, so extractAllEnabled keeps its earlier value.
    if (kind == "RAR") {
        rarMenuVisible = true;
        zipaMenuVisible = false;
        return;
    }
    rarMenuVisible = false;
    // "Y" shows the action menu and enables both extract buttons; any other value, such as "T",
    // turns all three off.
    zipaMenuVisible = unpack == "Y";
    extractAllEnabled = unpack == "Y";
    extractSelectedEnabled = unpack == "Y";
}

void WindowModel::AddEntryIcon(std::string_view entryName, std::size_t row) {
    // A row beyond the list is ignored.
    if (row < rows.size()) rows[row].iconExtension = ExtensionPart(entryName);
}

void WindowModel::refreshCountText() { text2 = "Total Files In Archive : " + std::to_string(rows.size()); }

bool WindowModel::IsArchiveOpen() const {
    std::error_code ec;
    // The error_code form returns false for a missing or unreachable path instead of throwing.
    return std::filesystem::is_regular_file(txt, ec);
}

} // namespace common

#include "common/text.h"

#include <fstream>

namespace common {
std::string DetectArchiveKind(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4];
    if (!in || !in.read(magic, 4)) return "unknown";
    // Upper-casing lets the usual "Rar!" signature match. The length is passed because magic has
    // no terminator.
    std::string m = toUpperAscii(std::string_view(magic, 4));
    if (m == "KEL!") return "KEL";
    if (m == "DUN!") return "DUN";
    if (m == "RAR!") return "RAR";
    return "unknown";
}
} // namespace common
