/*
 * Turns the flat rows of the window model into one folder level at a time. Each row is first
 * brought to one path form, then matched against a folder prefix that is empty or ends in "\".
 * Nothing is cached: the row numbers handed out hold only until the model's rows change.
 */
#include "window/folder_view.h"

#include <algorithm>
#include <map>

namespace window {

std::string entryPathOf(const common::WindowModel& model, std::size_t row) {
    if (row >= model.rows.size() || model.rows[row].texts.empty()) return {};
    std::string name = model.rows[row].texts[0];
    // The foreign list starts every name with its encryption mark ("+" or a space).
    if (model.TF == "ZIP" && !name.empty() && (name[0] == '+' || name[0] == ' ')) name.erase(0, 1);
    std::replace(name.begin(), name.end(), '/', '\\');
    while (!name.empty() && name.front() == '\\') name.erase(0, 1);
    while (!name.empty() && name.back() == '\\') name.pop_back();
    return name;
}

std::vector<FolderItem> folderItems(const common::WindowModel& model, const std::string& folder) {
    std::vector<FolderItem> folders, files;
    std::map<std::string, std::size_t> folderAt;
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
        const std::string path = entryPathOf(model, i);
        // The prefix must end in "\", or "docs" would also take in "docs2\a.txt". The size test
        // drops unreadable rows, whose path is empty.
        if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) continue;
        const std::string rest = path.substr(folder.size());
        const auto cut = rest.find('\\');
        // A row of the folder itself (a foreign folder entry) or below it goes with the folder.
        const bool folderRow = cut != std::string::npos || model.rows[i].blue;
        if (!folderRow) {
            files.push_back({rest, false, {i}});
            continue;
        }
        const std::string name = rest.substr(0, cut);
        // folders.size() is the index a new folder will get; for a known name emplace changes
        // nothing and returns the earlier index.
        auto [at, added] = folderAt.emplace(name, folders.size());
        if (added) folders.push_back({name, true, {}});
        folders[at->second].rows.push_back(i);
    }
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

std::string parentFolder(const std::string& folder) {
    if (folder.size() < 2) return {};
    // The search starts before the closing "\": "docs\sub\" has 9 characters, so it runs back from
    // 7, finds 4 and keeps "docs\".
    const auto cut = folder.rfind('\\', folder.size() - 2);
    if (cut == std::string::npos) return {};
    return folder.substr(0, cut + 1);
}

bool folderExists(const common::WindowModel& model, const std::string& folder) {
    if (folder.empty()) return true;
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
        const std::string path = entryPathOf(model, i) + "\\";
        if (path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0) return true;
    }
    return false;
}

} // namespace window
