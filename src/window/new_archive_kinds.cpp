// The new-archive dialogs' OK for the kinds other programs read: TAR with its filters through our
// own writer, 7z through the 7-Zip library. The new archive is shown in the window, as a new KEL is.
#include "common/names.h"
#include "common/text.h"
#include "sevenzip/archive_edit.h"
#include "window/commands.h"
#include "window/messages.h"
#include "window/new_archive.h"
#include "writers/tar_edit.h"

#include <algorithm>

namespace window {

namespace {

/// The compression box's choice as a level 0-9 (-1: the kind's default).
int levelOf(const std::string& choice) {
    if (choice == "No Compress") return 0;
    if (choice == "Low") return 1;
    if (choice == "High") return 7;
    if (choice == "Best") return 9;
    return -1;
}

} // namespace

void Commands::createOtherKind(NewArchiveModel& dialog) {
    using common::MessageKind;
    const std::string archive = dialog.txtPath;
    std::vector<writers::TarInput> inputs;
    for (std::string path : dialog.picked) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        inputs.push_back({path, common::FileNamePart(path)});
    }
    const int level = dialog.currentKind().level ? levelOf(dialog.cbComp) : -1;
    ui_.busyShow({});
    ui_.busyFile(archive);
    if (auto filter = writers::tarFilterForName("archive" + std::string(dialog.extension()))) {
        // The bar counts the files the dialog listed; each object added names itself.
        const std::uint64_t total = std::max<std::size_t>(dialog.lstFile.size(), 1);
        ui_.busyMaximum(total);
        std::uint64_t done = 0;
        const writers::TarResult result = writers::createTar(archive, *filter, level, inputs, [&](const std::string& path) {
            ui_.busyFile(path);
            return ui_.busyProgress(std::min(++done, total));
        }, stillWanted());
        ui_.busyHide();
        if (!reportTar(result)) return;
        dispatchOpen(archive);
        ui_.busyHide();
        return;
    }
    // 7z: the library names each object from its own name on, as TAR does.
    hatch::SevenZipWrite settings;
    settings.archive = archive;
    settings.password = dialog.addPassword ? dialog.txtPass : std::string();
    settings.encryptNames = dialog.encryptNames && !settings.password.empty();
    settings.level = level;
    settings.volumeBytes = dialog.volumeBytes;
    std::vector<hatch::SevenZipInput> objects;
    for (const auto& input : inputs) objects.push_back({input.path, input.name});
    const hatch::SevenZipResult result = hatch::write7z(settings, objects, &ui_, sevenZipFailures());
    ui_.busyHide();
    if (!result.ok) return;
    // A volume set is shown by its first part.
    dispatchOpen(result.volumes.empty() ? archive : result.volumes.front());
    ui_.busyHide();
}

} // namespace window
