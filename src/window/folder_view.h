#pragma once
// The folder view of the entry list: the flat rows of the window model shown one archive folder at
// a time, its subfolders first. Every shown item stands for rows of the flat list (a folder for all
// rows below it), so that the commands keep working on the flat rows.
#include "common/window_model.h"

#include <cstddef>
#include <string>
#include <vector>

namespace window {

struct FolderItem {
    std::string name;              // the folder's or file's own name
    bool folder = false;
    std::vector<std::size_t> rows; // rows of the flat list it stands for, in archive order
};

/// The path of row `row` inside the archive with "\" between folders, without the foreign
/// list's encryption mark and without a trailing "\" (a folder row).
std::string entryPathOf(const common::WindowModel& model, std::size_t row);

/// What folder `folder` ("" for the top, else "docs\sub\") holds.
std::vector<FolderItem> folderItems(const common::WindowModel& model, const std::string& folder);

/// The folder above `folder` ("docs\sub\" gives "docs\", "docs\" gives "").
std::string parentFolder(const std::string& folder);

/// Whether `folder` still holds anything in `model` (the top always does).
bool folderExists(const common::WindowModel& model, const std::string& folder);

} // namespace window
