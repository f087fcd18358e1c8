#pragma once
// `ModZIP`: the main window's front for every foreign archive. It fills the window's six
// columns from the reader of the archive's kind and drives extraction.
#include "common/interaction.h"
#include "common/window_model.h"

#include <functional>
#include <string>
#include <string_view>

namespace readers {

class Cls_GetFileType;

// NOLINTBEGIN(readability-identifier-naming): fixed names

/// What `ListForeignArchive` puts in the window's rows, one row at a time as it is made, with the
/// same steps and busy calls: a terminal listing holds no rows.
void ListForeignRows(const std::string& path, common::Interaction& ui,
                     const std::function<void(const common::ListRow&)>& row);

/// Lists the archive at `path` into the window: columns, rows, icons, `unpack`, `TF` = "ZIP",
/// `khususrar(true, "ZIP")` and blue folder rows. No message for a file of no known kind.
void ListForeignArchive(common::WindowModel& window, const std::string& path, common::Interaction& ui);
/// Extracts every entry of the archive listed last into `destination`. A run that left entries
/// out ends with `kSomeNotExtracted`, one where every file was kept at the user's word with
/// `kNothingExtracted`; a clean run says nothing more.
void ExtractForeignArchive(common::WindowModel& window, const std::string& destination, common::Interaction& ui);
/// Extracts the entries whose rows are selected ("Extract Selected" and the pop-up menu), ending
/// as `ExtractForeignArchive` does.
void ExtractForeignSelection(common::WindowModel& window, const std::string& destination, common::Interaction& ui);

/// "Test Archive" of a foreign archive: every entry decoded and checked into nothing, no file made.
/// Entries that fail are named by the reader; the last word is `kTestOk` or `kTestFailed`, none
/// after the user's Cancel. True when every entry passed.
bool TestForeignArchive(common::WindowModel& window, common::Interaction& ui);
inline constexpr std::string_view kTestOk = "No error found in archive !";
inline constexpr std::string_view kTestFailed = "Archive format is error !, maybe some data is corrupted.";

/// Removes rows and columns and makes the six foreign columns.
void SetupForeignColumns(common::WindowModel& window);
void SelectAllItems(common::WindowModel& window);
/// Blue text for every row whose third column reads "Directory Entry".
void ColourDirectoryItems(common::WindowModel& window);

/// The dispatcher the window front uses (kept for the program's run, as the window keeps it).
Cls_GetFileType& windowDispatcher();

// NOLINTEND(readability-identifier-naming)

} // namespace readers
