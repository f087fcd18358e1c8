#pragma once
// Archives and a recording surface for the window's tests.
#include "common/interaction.h"
#include "formats/create.h"
#include "formats/engine.h"
#include "support/test_support.h"
#include "window/commands.h"
#include "window/new_archive.h"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace window_tests {

namespace fs = std::filesystem;

/// Writes the files under `source` (entry name with "/" -> content) and makes an archive of them
/// with the real engine; entry names are relative to `source`.
inline fs::path makeArchive(const fs::path& source, const fs::path& archive,
                            const std::vector<std::pair<std::string, std::string>>& files, bool dun = false,
                            const std::string& password = {}, const std::string& comment = {}) {
    formats::NewArchiveRequest request;
    for (const auto& [name, content] : files) {
        const fs::path p = source / name;
        fs::create_directories(p.parent_path());
        testing_support::writeFile(p, content);
        request.files.push_back(p.string());
        request.bases.push_back(source.string() + "/");
    }
    request.archivePath = archive;
    request.password = password;
    request.comment = comment;
    common::ScriptedInteraction quiet;
    std::string log;
    (dun ? formats::ModBinder() : formats::ModKEL2ND()).CreateArchive(request, quiet, log);
    return archive;
}

/// Records what the commands open.
class RecordingSurface : public window::Surface {
public:
    int infoShown = 0, commentShown = 0, viewerShown = 0, aboutShown = 0, closed = 0;
    std::vector<std::pair<std::string, std::string>> pictures; // caption, file
    std::vector<window::NewArchiveModel> dialogs;
    std::vector<bool> dialogModeless;
    /// Runs while a dialog "is shown" (e.g. pressing its OK).
    std::function<void(window::NewArchiveModel&)> onDialog;

    void showInfoWindow() override { ++infoShown; }
    void showCommentWindow() override { ++commentShown; }
    void showPicture(const std::string& caption, const std::string& file) override {
        pictures.emplace_back(caption, file);
    }
    void showTextViewer() override { ++viewerShown; }
    void showAbout() override { ++aboutShown; }
    void showNewArchiveDialog(window::NewArchiveModel& dialog, bool modeless) override {
        if (onDialog) onDialog(dialog);
        dialogs.push_back(dialog);
        dialogModeless.push_back(modeless);
    }
    void closeMainWindow() override { ++closed; }
};

} // namespace window_tests
