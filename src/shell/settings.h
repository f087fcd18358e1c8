#pragma once
// The user settings in "Tessmar\Data": the entry list's view and grid lines, the comment pane's
// mode, the toolbar strip's picture (the skin colours are read by the appearance code).
#include "common/window_model.h"
#include "platform/registry_store.h"

#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kSettingsKey = "HKEY_CLASSES_ROOT\\Tessmar\\Data";

/// The views of the entry list, as `WindowModel::listView` numbers them.
enum ListView : int { kLargeIcons = 0, kSmallIcons = 1, kList = 2, kReport = 3 };
enum class CommentMode { Show, Hide, Automatic };

/// The list-view and comment options of the Configuration window, with its defaults.
struct ConfigurationOptions {
    int view = kReport;
    bool gridLines = false;
    CommentMode comment = CommentMode::Automatic;
    bool operator==(const ConfigurationOptions&) const = default;
};

// NOLINTBEGIN(readability-identifier-naming): fixed names
/// Reads "icon", "iconBESAR", "LIST", "REPORT" (the last "Y" decides) and "LINE" into the main
/// list and, when given, the Configuration window's options.
void ApplyViewSettings(common::WindowModel& model, const platform::RegistryStore& store,
                       ConfigurationOptions* options = nullptr);
/// Reads "DESKRIPSI": "Y" show, "T" hide, "N" automatic, anything else changes nothing. Returns
/// the text read (the main window's 100 ms timer keeps the automatic timer stopped under "T").
std::string ApplyCommentMode(common::WindowModel& model, const platform::RegistryStore& store,
                             ConfigurationOptions* options = nullptr);
/// The Configuration window's "OK": writes every view and comment value and applies them.
/// Returns the comment mode text written.
std::string SaveConfiguration(common::WindowModel& model, platform::RegistryStore& store,
                              const ConfigurationOptions& options);
/// "Gambar", the toolbar strip's picture.
std::string LoadBackgroundPicture(const platform::RegistryStore& store);
void SaveBackgroundPicture(platform::RegistryStore& store, std::string_view path);
// NOLINTEND(readability-identifier-naming)

} // namespace shell
