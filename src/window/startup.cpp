/*
 * Turns the program's arguments into a first action and holds small pieces of start-up, timer and
 * closing logic that need no widgets. joinArguments builds one line, parseCommandLine cuts it by
 * position, and runSwitch acts on it, trying the whole line as a file before looking at the
 * switch. The outcome tells the caller whether to show the window or end the program.
 */
#include "window/startup.h"

#include "common/names.h"
#include "common/text.h"
#include "platform/platform.h"
#include "window/messages.h"
#include "window/new_archive.h"

#include <cmath>

namespace window {

using common::MessageKind;

// Cuts by position: "/U /a/b.kel" gives sw "/U" and path "/a/b.kel". A line of three characters or
// fewer leaves path empty.
CommandLine parseCommandLine(std::string_view line) {
    CommandLine out;
    out.whole = std::string(line);
    out.sw = common::toUpperAscii(line.substr(0, std::min<std::size_t>(2, line.size())));
    if (line.size() > 3) out.path = std::string(line.substr(3));
    return out;
}

std::string joinArguments(const std::vector<std::string>& arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i) line += ' ';
        line += arguments[i];
    }
    return line;
}

void alexTick(common::WindowModel& model) {
    model.descriptionVisible = !model.comment.empty();
    // The narrower list leaves room for the comment pane, which frmMain places from x = 472.
    model.listWidth = model.descriptionVisible ? 465 : 681;
}

void timer3Tick(common::WindowModel& model, std::string_view commentMode) {
    if (commentMode == "T") model.alexRunning = false;
}

void runRegisterScript() {
    const auto script = platform::programFolder() / "register.sh";
    if (!platform::isFile(script)) return;
    platform::startDetached("sh", {script.string()}, platform::programFolder());
}

void savePlacement(int left, int top, int width, int height, double dpi) {
    // 1440 twips make an inch: 200 pixels at 96 dpi are stored as 3000. A dpi of zero or less is
    // replaced by 96, which avoids dividing by zero.
    auto twips = [dpi](int pixels) { return std::to_string(std::lround(pixels * 1440.0 / (dpi > 0 ? dpi : 96.0))); };
    platform::saveSetting(kApplicationName, kPlacementSection, "MainLeft", twips(left));
    platform::saveSetting(kApplicationName, kPlacementSection, "MainTop", twips(top));
    platform::saveSetting(kApplicationName, kPlacementSection, "MainWidth", twips(width));
    platform::saveSetting(kApplicationName, kPlacementSection, "MainHeight", twips(height));
}

namespace {

void addToNewArchive(Commands& commands, const std::string& path, bool dun) {
    NewArchiveModel dialog(dun);
    if (!path.empty()) dialog.AddFolderToList(path, commands.ui());
    dialog.saveBesideFolder(path);
    // The model is a local of this function, so the dialog is shown modally (false) and has
    // finished before the model goes away.
    commands.surface().showNewArchiveDialog(dialog, false);
}

void extractFromShell(Commands& commands, const std::string& path, const std::string& kind) {
    if (!platform::isFile(path)) return;
    auto& ui = commands.ui();
    auto folder = ui.chooseFolder(common::FolderPart(path), msg::kPathAllFiles);
    if (!folder || folder->empty()) {
        ui.showMessage(MessageKind::Critical, msg::kTitle, msg::kUnknownOrDamaged);
        return;
    }
    ui.busyShow({});
    commands.engines().own(kind).ExtractAll(commands.model(), path, folder->string(), ui);
    ui.busyHide();
}

} // namespace

SwitchOutcome runSwitch(Commands& commands, const CommandLine& line) {
    // A file named alone (a file manager's "Open With", `bramble FILE`) opens by its content,
    // also when its path starts like a switch ("/usr/...").
    if (!line.whole.empty() && platform::isFile(line.whole)) {
        commands.openPath(line.whole);
        return SwitchOutcome::ShowWindow;
    }
    const std::string& sw = line.sw;
    if (sw == "/U") commands.openAs("KEL", line.path);
    else if (sw == "/O") commands.openAs("DUN", line.path);
    else if (sw == "/A") addToNewArchive(commands, line.path, false);
    else if (sw == "/B") addToNewArchive(commands, line.path, true);
    else if (sw == "/E" || sw == "/C") {
        extractFromShell(commands, line.path, sw == "/E" ? "KEL" : "DUN");
        // The program ends after a shell extraction even when the file was missing or no folder
        // was chosen.
        return SwitchOutcome::EndProgram;
    } else if (sw == "/G") commands.openAs("RAR", line.path);
    else if (sw == "/F" || sw == "/H" || sw == "/I" || sw == "/J") commands.openAs("ZIP", line.path);
    return SwitchOutcome::ShowWindow;
}

} // namespace window
