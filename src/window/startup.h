#pragma once
// Start-up and closing of the main window, without widgets: the command line, the switches,
// the stored view settings, the window placement and the layers later parts plug in.
#include "common/window_model.h"
#include "platform/registry_store.h"
#include "shell/settings.h"
#include "window/commands.h"

#include <string>
#include <string_view>
#include <vector>

namespace window {

/// "/U path": characters 1 and 2 are the switch (upper-cased), character 3 is skipped whatever it
/// is, the rest is the path exactly as it stands (quotes and spaces kept).
struct CommandLine {
    std::string sw;
    std::string path;
    std::string whole; ///< the line as given
};
CommandLine parseCommandLine(std::string_view line);
/// The program's arguments joined by single spaces: the command line as the program sees it.
std::string joinArguments(const std::vector<std::string>& arguments);

/// Steps of the main window's loading that other parts of the program supply. Each does nothing
/// until its part is built in; the window calls them in their place in the start-up order.
class StartupLayers {
public:
    virtual ~StartupLayers() = default;
    /// The RAR wrapper the window keeps for its life.
    virtual void createRarWrapper() {}
    /// The skin's stored style and colours on the window's buttons.
    virtual void applySkin() {}
    /// Which foreign archive types are associated with the program (Configuration window boxes).
    virtual void readAssociations() {}
    /// The own formats' file types and context-menu entries with the desktop.
    virtual void registerShellEntries() {}
    /// The RAR wrapper is released when the window unloads.
    virtual void releaseRarWrapper() {}
};

/// Settings key of the view settings, the background picture and the skin colours.
using shell::kSettingsKey;
/// Application name and section of the per-user window placement.
inline constexpr std::string_view kApplicationName = "bramble";
/// The "Tessmar\Data" value of the folder view (View > Folders): "Y" on, else the flat list.
inline constexpr std::string_view kFolderViewValue = "FOLDERS";
inline constexpr std::string_view kPlacementSection = "Settings";

// The stored view and comment settings and the toolbar strip's picture.
using shell::ApplyCommentMode;
using shell::ApplyViewSettings;
using shell::LoadBackgroundPicture;
using shell::SaveBackgroundPicture;
/// `alex`: shows the comment pane when the open archive has a comment.
void alexTick(common::WindowModel& model);
/// `Timer3`'s share of the model: "Hide" keeps the automatic timer stopped.
void timer3Tick(common::WindowModel& model, std::string_view commentMode);

/// Runs "register.sh" beside the program with sh, hidden and without waiting; nothing when missing.
void runRegisterScript();

/// The placement as written on closing: pixels at `dpi` turned into 1/1440 inch.
void savePlacement(int left, int top, int width, int height, double dpi);

enum class SwitchOutcome { ShowWindow, EndProgram };
/// The last start-up step: acts on the command line's switch.
SwitchOutcome runSwitch(Commands& commands, const CommandLine& line);

} // namespace window
