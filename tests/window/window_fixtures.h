#pragma once
// Archives and a recording surface for the window's tests.
#include "common/interaction.h"
#include "formats/create.h"
#include "formats/engine.h"
#include "support/test_support.h"
#include "window/commands.h"
#include "window/new_archive.h"

#include <cstdint>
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

/// Bytes that do not compress, so that an entry is packed and unpacked in many pieces.
inline std::string noise(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    for (auto& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

/// Every regular file below `root`, relative path -> content; and whether a temporary of ours is left.
inline std::map<std::string, std::string> filesBelow(const fs::path& root, bool* temporaries = nullptr) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (temporaries && name.find(".bramble") != std::string::npos) *temporaries = true;
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = testing_support::readFile(e.path());
    }
    return out;
}

} // namespace window_tests
