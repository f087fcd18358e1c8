#pragma once
// Turning own-format archives into something that unpacks without Bramble: the VAV
// self-extracting program (DUN) and the installer folder "Data.dat" + "Setup.exe" (KEL).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace common { class Interaction; }

namespace formats {

namespace fs = std::filesystem;

/// The installer-stub file: this marker, then the program with its first 100 bytes raised by kStubShift.
inline constexpr std::string_view kStubMarker = "&*^$##1^";
inline constexpr std::size_t kStubScrambledBytes = 100;
inline constexpr unsigned kStubShift = 1;
/// Between the stub program and the appended DUN archive of a VAV program.
inline constexpr std::string_view kSelfExtractorSeparator = "!@#$%^";

/// ReadInstallerStub: the restored program, or the empty text when the file does not begin with the
/// marker (or is too short to hold the marker and the scrambled bytes).
std::string ReadInstallerStub(const fs::path& path); // NOLINT(readability-identifier-naming): fixed name
/// The same over bytes already read.
std::string restoreInstallerStub(std::string_view stubFile);
/// The stub-file form of a program (what the build writes as Plugin/VAV.rpl and Plugin/TUR.rpl).
std::string makeInstallerStubFile(std::string_view program);

/// "pack.dun" gives "pack.exe": the archive path with its last three characters replaced.
fs::path selfExtractorPath(const fs::path& archive);

/// How a conversion ended, for callers that report it themselves.
enum class ConvertStatus { NotAsked, Done, Cancelled, Failed };

/// ConvertToSelfExtractor: false when `checked` is false (nothing done), true otherwise.
/// Writes stub + "!@#$%^" + archive beside the archive and deletes the archive only once the
/// program is complete. A missing or unreadable stub is reported and leaves the archive alone.
bool ConvertToSelfExtractor(const fs::path& archive, const fs::path& stubPath, bool checked, // NOLINT: fixed name
                            std::string& log, common::Interaction& ui, ConvertStatus* status = nullptr);

/// Copies the installer program to `setupExe` as a runnable program: a file in stub form is restored,
/// any other file is copied as it is. Empty on success, else what went wrong.
std::string installInstallerProgram(const fs::path& turStub, const fs::path& setupExe);

/// The program folder's stubs.
fs::path vavStubPath();
fs::path turStubPath();

/// The main window's "Convert Archive" command, without the window: `kind` is `TF` ("DUN" converts
/// to VAV, anything else makes the KEL installer folder, asking for the folder through `ui`).
ConvertStatus ConvertArchiveCommand(std::string_view kind, const fs::path& archive, common::Interaction& ui, // NOLINT
                                    std::string& log);

} // namespace formats
