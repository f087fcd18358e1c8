#include "sevenzip/archive_edit.h"

#include "common/names.h"
#include "common/text.h"
#include "sevenzip/sevenzip.h"

#include <filesystem>
#include <thread>

namespace hatch {

namespace {

namespace fs = std::filesystem;

/// Messages to `report`, counting the failures. The library's progress lets the caller's window
/// breathe, and its Cancel stops the library at its next piece (the archive stays as it was; the
/// stop is no failure to tell).
struct Run {
    int failures = 0;
    void bind(TSevenZip& zip, const SevenZipReport& report, bool askVolumes, common::Interaction* ui) {
        zip.OnMessage = [this, report](TSevenZip& sender, int code, const std::string& message, const std::string& file) {
            if (code != kSuccess) ++failures;
            if (sender.cancelled()) return;
            if (report) report(code != kSuccess, message + (file.empty() ? "" : " - " + file));
        };
        if (ui) {
            // Some of these come from the library's own threads: only the caller's touches `ui`.
            auto breathe = [ui, caller = std::this_thread::get_id()](TSevenZip& sender) {
                if (std::this_thread::get_id() != caller) return;
                ui->processEvents();
                if (ui->cancelRequested()) sender.Cancel();
            };
            zip.OnProgress = [breathe](TSevenZip& sender, const std::string&, std::int64_t, std::int64_t) { breathe(sender); };
            zip.OnAddfile = [breathe](TSevenZip& sender, const std::string&, std::int64_t) { breathe(sender); };
        }
        if (!askVolumes) zip.OnOpenVolume = [](TSevenZip&, std::string&, bool, bool& cancel) { cancel = true; };
    }
};

} // namespace

SevenZipResult write7z(const SevenZipWrite& settings, const std::vector<SevenZipInput>& inputs,
                       common::Interaction* ui, const SevenZipReport& report) {
    SevenZipResult result;
    try {
        TSevenZip zip(ui);
        Run run;
        run.bind(zip, report, settings.askVolumes, ui);
        // Every object is named from its own name on, whatever folder it lies in.
        zip.OnSetAddName = [inputs](TSevenZip&, std::uint32_t, std::string& name) {
            std::size_t best = 0;
            for (const auto& input : inputs) {
                const std::string parent = input.path.substr(0, input.path.size() - input.name.size());
                if (parent.size() > best && common::startsWith(name, parent) &&
                    (name.size() == input.path.size() || common::startsWith(name, input.path)))
                    best = parent.size();
            }
            name.erase(0, best);
        };
        zip.SZFileName = settings.archive;
        zip.Password = settings.password;
        zip.keepExistingEntries = settings.keepEntries;
        zip.LZMACompressType = TCompressType::LZMA;
        zip.LZMACompressStrength = TCompressStrength::NORMAL;
        zip.LZMALevel = settings.level < 0 ? 5 : settings.level;
        zip.LPPMDmem = 0;
        zip.LPPMDsize = 0;
        zip.StoreLinks = true;
        zip.AddOptions = AddRecurseDirs | AddSolid | (settings.encryptNames ? AddEncryptFilename : 0u);
        zip.AddRootDir.clear();
        zip.SetVolumeSize(settings.volumeBytes);
        zip.Files.Clear();
        for (const auto& input : inputs) {
            // A folder's mask brings the folder itself and everything below it.
            std::error_code ec;
            const bool folder = fs::is_directory(fs::symlink_status(input.path, ec));
            zip.Files.Add(folder ? common::WithSeparator(input.path) + "*.*" : input.path);
        }
        result.ok = zip.Add() == 0 && run.failures == 0;
        result.volumes = zip.CreatedVolumes;
    } catch (const LibraryLoadError& e) {
        if (report) report(true, e.what());
    }
    return result;
}

bool deleteFrom7z(const std::string& archive, const std::string& password, const std::vector<std::string>& names,
                  common::Interaction* ui, const SevenZipReport& report) {
    try {
        TSevenZip zip(ui);
        Run run;
        run.bind(zip, report, false, ui);
        zip.SZFileName = archive;
        zip.Password = password;
        zip.Files.Clear();
        for (const auto& name : names) zip.Files.Add(name);
        return zip.Delete() == 0 && run.failures == 0;
    } catch (const LibraryLoadError& e) {
        if (report) report(true, e.what());
        return false;
    }
}

} // namespace hatch
