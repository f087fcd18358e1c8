#pragma once
// The side programs of the "&Tool" menu and the working-folder cleaner.
#include <optional>
#include <string>

namespace tools {

/// What a launcher shows when it fails: title and text of a critical message.
struct LaunchError {
    std::string title;
    std::string text;
};

/// "Bramble ZIP Editor": the program "quire", beside Bramble or on PATH, with no arguments.
std::optional<LaunchError> startZipEditor();

/// "Bramble 7zip Plugin": the `hatch` program beside Bramble (it finds the 7-Zip library itself;
/// nothing is copied into system folders), else on PATH.
std::optional<LaunchError> startHatch();

/// "Bramble Archive Extractor": the program "tamp". Each use starts a new one and the launcher
/// keeps only the latest.
class ArchiveExtractorLauncher {
public:
    std::optional<LaunchError> open();
    /// How many times a program was started, and the path of the latest (tests).
    int started() const { return started_; }
    const std::string& latest() const { return latest_; }

private:
    int started_ = 0;
    std::string latest_;
};

/// "Clear Temp Folder": removes the working folder with everything in it and makes a fresh one.
/// The message to show afterwards is kClearedTitle/kClearedText.
void clearTempFolder();

inline constexpr const char* kClearedTitle = "CLEAR";
inline constexpr const char* kClearedText = "Sucess Clear Temporary Folder";

} // namespace tools
