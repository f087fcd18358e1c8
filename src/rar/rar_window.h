#pragma once
// The main window's RAR side, over the plain window model and the interaction interface.
//
// Wiring (the window owns one RarWindow for its whole life, made when it loads):
//   Open command, kind "RAR" (after SetupduN; then TF := "RAR")  -> ListRar(path)
//   "/G" switch                                                  -> ListRar(path), TF := "RAR"
//   "&RAR Action" > "Extract Archive to..."                      -> ExtractArchiveTo()
//   "&RAR Action" > "Extract Archive [ Beside Archive ]"         -> ExtractArchiveBeside()
//   "&RAR Action" > "Test Archive"                               -> TestArchive()
//   "Extract All" button / "E&xtract All.." while TF is "RAR"     -> ExtractArchiveTo()
// The wrapper's ProcessingFile and Progress events are connected to onProcessingFile/onProgress
// by the constructor.
#include "common/interaction.h"
#include "common/window_model.h"
#include "rar/qikxwv.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace rar {

class RarWindow {
public:
    RarWindow(common::WindowModel& model, common::Interaction& ui, const UnrarLibrary& library = unrarLibrary());
    RarWindow(const RarWindow&) = delete;
    RarWindow& operator=(const RarWindow&) = delete;

    /// Fills the entry list; false when the archive could not be listed (the list is left as it was).
    bool ListRar(const std::string& archivePath); // NOLINT(readability-identifier-naming): fixed name
    /// Extracts the whole archive into `destination`, with one password retry; true on success.
    bool ExtractRar(const std::string& archivePath, const std::string& destination); // NOLINT: fixed name

    void ExtractArchiveTo();     // "Extract Archive to..." (and "Extract All" for RAR)
    void ExtractArchiveBeside(); // "Extract Archive [ Beside Archive ]"
    void TestArchive();          // "Test Archive"

    void onProcessingFile(const std::string& name, double fileSize, std::time_t fileTime,
                          std::uint32_t fileAttributes);
    void onProgress(double fileSize, double bytesExtracted);

    QIKxwv& wrapper() { return wrapper_; }

private:
    common::WindowModel& model_;
    common::Interaction& ui_;
    QIKxwv wrapper_;
    // The three accumulators: values each followed by "*".
    std::string sizes_, attributes_, times_;
    /// Entries of the last pass that no password given opened.
    std::vector<std::string> wrongPassword_;
};

/// The prompt for an entry whose password is not the one the others opened with.
inline constexpr std::string_view kEntryPasswordTitle = "Entry Password";
std::string entryPasswordPrompt(std::string_view entry);

/// Column 7's text of an entry time: local "YYYY-MM-DD HH:MM:SS".
std::string rarTimeText(std::time_t time);

} // namespace rar
