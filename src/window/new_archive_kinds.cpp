// The new-archive dialogs' OK for the kinds other programs read: TAR with its filters through our
// own writer, 7z through the 7-Zip library. The new archive is shown in the window, as a new KEL is.
#include "common/names.h"
#include "common/text.h"
#include "sevenzip/sevenzip.h"
#include "window/commands.h"
#include "window/messages.h"
#include "window/new_archive.h"
#include "writers/tar_edit.h"

#include <algorithm>
#include <thread>
#include <filesystem>

namespace window {

namespace {

namespace fs = std::filesystem;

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
        });
        ui_.busyHide();
        for (const auto& note : result.skipped) ui_.showMessage(MessageKind::Warning, msg::kTitle, note);
        if (!result.ok && result.error == writers::kTarCancelled) return;
        if (!result.ok) {
            ui_.showMessage(MessageKind::Critical, msg::kTitle, result.error);
            return;
        }
        dispatchOpen(archive);
        ui_.busyHide();
        return;
    }
    // 7z: the library names each object from its own name on, as TAR does.
    try {
        hatch::TSevenZip zip(&ui_);
        bool failed = false;
        // The busy window's Cancel stops the library at its next piece; the archive is written under
        // a temporary name, so nothing half made remains. The library calls some of these from
        // threads of its own: only the window's thread touches the window.
        const auto windowThread = std::this_thread::get_id();
        auto breathe = [this, windowThread](hatch::TSevenZip& sender) {
            if (std::this_thread::get_id() != windowThread) return;
            ui_.processEvents();
            if (ui_.cancelRequested()) sender.Cancel();
        };
        std::uint64_t added = 0;
        ui_.busyMaximum(std::max<std::size_t>(dialog.lstFile.size(), 1));
        zip.OnAddfile = [&](hatch::TSevenZip& sender, const std::string& file, std::int64_t) {
            if (std::this_thread::get_id() != windowThread) return;
            ui_.busyFile(file);
            if (!ui_.busyProgress(++added)) sender.Cancel();
            breathe(sender);
        };
        zip.OnProgress = [&](hatch::TSevenZip& sender, const std::string&, std::int64_t, std::int64_t) { breathe(sender); };
        zip.OnMessage = [&](hatch::TSevenZip& sender, int code, const std::string& message, const std::string& file) {
            if (code == hatch::kSuccess) return;
            failed = true;
            if (sender.cancelled()) return; // the user's stop is no failure to tell
            ui_.showMessage(MessageKind::Critical, msg::kTitle, message + (file.empty() ? "" : " - " + file));
        };
        zip.OnSetAddName = [inputs](hatch::TSevenZip&, std::uint32_t, std::string& name) {
            std::size_t best = 0;
            for (const auto& input : inputs) {
                const std::string parent = input.path.substr(0, input.path.size() - input.name.size());
                if (parent.size() > best && common::startsWith(name, parent)) best = parent.size();
            }
            name.erase(0, best);
        };
        zip.SZFileName = archive;
        zip.Password = dialog.addPassword ? dialog.txtPass : std::string();
        zip.LZMACompressStrength = hatch::TCompressStrength::NORMAL;
        zip.LZMALevel = level < 0 ? 5 : level;
        zip.LPPMDmem = 0;
        zip.LPPMDsize = 0;
        zip.StoreLinks = true;
        zip.AddOptions = hatch::AddRecurseDirs | hatch::AddSolid;
        zip.SetVolumeSize(dialog.volumeBytes);
        for (const auto& input : inputs) {
            std::error_code ec;
            zip.Files.Add(fs::is_directory(fs::symlink_status(input.path, ec)) ? common::WithSeparator(input.path) + "*.*"
                                                                               : input.path);
        }
        const int result = zip.Add();
        ui_.busyHide();
        if (result != 0 || failed) return;
        // A volume set is shown by its first part.
        dispatchOpen(zip.CreatedVolumes.empty() ? archive : zip.CreatedVolumes.front());
        ui_.busyHide();
    } catch (const hatch::LibraryLoadError& e) {
        ui_.busyHide();
        ui_.showMessage(MessageKind::Critical, msg::kTitle, e.what());
    }
}

} // namespace window
