#include "formats/convert.h"

#include "common/interaction.h"
#include "formats/archive_file.h"
#include "formats/files.h"
#include "platform/archive_lock.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace formats {

namespace {

using common::Answer;
using common::Buttons;
using common::MessageKind;

constexpr std::string_view kVavDone = "Sucess convert archive to  VAV!!!";
constexpr std::string_view kVavDoneTitle = "Sucess!";
constexpr std::string_view kAskVav = "Are you sure to convert archive to VAV?";
constexpr std::string_view kAskInstaller = "Are you sure to convert archive to KEL INSTALLER?";
constexpr std::string_view kConverting = "Converting!";
constexpr std::string_view kVavCommandDone = "Converting to  VAV sucessfully !";
constexpr std::string_view kInstallerDone = "Converting to KEL INSTALLER sucessfully !";
constexpr std::string_view kSelectLocation = "Select Location :";

void reportFailure(common::Interaction& ui, std::string& log, const std::string& what) {
    log += "Convert failed: " + what + "\r\n";
    ui.showMessage(MessageKind::Critical, "Bramble", "Error : " + what);
}

// Adds the execute bits to the existing permissions. The error code is dropped, so a file system
// that refuses them does not turn a written program into a failed conversion.
void makeExecutable(const fs::path& path) {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
}

/// The archive open for copying into a new file; closed when it is not a regular file.
FileHandle openToCopy(const fs::path& archive) {
    FileHandle fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) return FileHandle();
    return fd;
}

} // namespace

// Needs at least 8 + 100 = 108 bytes, so the loop can index its 100 bytes without a further check.
// On an empty result installInstallerProgram falls back to the raw bytes, whereas
// ConvertToSelfExtractor reports damage.
std::string restoreInstallerStub(std::string_view stubFile) {
    if (stubFile.size() < kStubMarker.size() + kStubScrambledBytes || stubFile.substr(0, kStubMarker.size()) != kStubMarker)
        return {};
    std::string out(stubFile.substr(kStubMarker.size()));
    for (std::size_t i = 0; i < kStubScrambledBytes; ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        // A stored 78 becomes 77. A stored 0 stays 0 instead of wrapping to 255.
        if (c >= kStubShift) out[i] = static_cast<char>(c - kStubShift);
    }
    return out;
}

std::string makeInstallerStubFile(std::string_view program) {
    std::string out(kStubMarker);
    out += program;
    // Taking the smaller length keeps the loop inside `out` when the program has fewer than 100
    // bytes.
    const std::size_t n = std::min(program.size(), kStubScrambledBytes);
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(out[kStubMarker.size() + i]);
        // A byte that would carry past 255 stays as it is. The reader lowers it anyway, so a program
        // with such a byte among its first 100 does not survive the round trip; the build checks that.
        if (c + kStubShift <= 255) out[kStubMarker.size() + i] = static_cast<char>(c + kStubShift);
    }
    return out;
}

std::string ReadInstallerStub(const fs::path& path) { return restoreInstallerStub(ReadWholeFile(path)); }

fs::path selfExtractorPath(const fs::path& archive) {
    // A three-letter extension is replaced ("pack.dun" gives "pack.exe"); any other name gets ".exe".
    const std::string name = archive.filename().string();
    // The length of 4 counts the dot, and dot > 0 leaves a name that is only an extension whole:
    // "pack.7z" gives "pack.7z.exe" and ".dun" gives ".dun.exe".
    const auto dot = name.rfind('.');
    fs::path program = archive;
    if (dot != std::string::npos && dot > 0 && name.size() - dot == 4)
        program.replace_filename(name.substr(0, dot) + ".exe");
    else
        program.replace_filename(name + ".exe");
    return program;
}

fs::path vavStubPath() { return platform::pluginFolder() / "VAV.rpl"; }
fs::path turStubPath() { return platform::pluginFolder() / "TUR.rpl"; }

bool ConvertToSelfExtractor(const fs::path& archive, const fs::path& stubPath, bool checked, std::string& log,
                            common::Interaction& ui, ConvertStatus* status) {
    auto done = [&](ConvertStatus s) {
        if (status) *status = s;
        return s != ConvertStatus::NotAsked;
    };
    if (!checked) return done(ConvertStatus::NotAsked);
    if (!platform::isFile(stubPath)) {
        reportFailure(ui, log, "the self-extractor stub " + stubPath.string() + " is missing");
        return done(ConvertStatus::Failed);
    }
    std::string program = ReadInstallerStub(stubPath);
    if (program.empty()) {
        reportFailure(ui, log, "the self-extractor stub " + stubPath.string() + " is damaged");
        return done(ConvertStatus::Failed);
    }
    // No one may change the archive between reading it and removing it.
    std::string error;
    auto lock = platform::ArchiveLock::acquire(archive, error);
    if (!lock) {
        reportFailure(ui, log, error);
        return done(ConvertStatus::Failed);
    }
    // The archive follows the stub as it is, copied file to file: it is never held whole.
    FileHandle data = openToCopy(archive);
    if (!data) {
        reportFailure(ui, log, "cannot read " + archive.string());
        return done(ConvertStatus::Failed);
    }
    program += kSelfExtractorSeparator;
    const fs::path target = selfExtractorPath(archive);
    // The archive goes only after its program is complete on disk.
    if (!writeFileAtomically(target, program, data.get(), &error)) {
        reportFailure(ui, log, "cannot write " + target.string() + " (" + error + ")");
        return done(ConvertStatus::Failed);
    }
    makeExecutable(target);
    if (target != archive) DeleteFileQuietly(archive);
    log += "Converted " + archive.string() + " to " + target.string() + "\r\n";
    ui.showMessage(MessageKind::Information, kVavDoneTitle, kVavDone);
    return done(ConvertStatus::Done);
}

std::string installInstallerProgram(const fs::path& turStub, const fs::path& setupExe) {
    auto bytes = readWholeFileChecked(turStub);
    if (!bytes) return "the installer program " + turStub.string() + " is missing";
    std::string program = restoreInstallerStub(*bytes);
    if (program.empty()) program = std::move(*bytes); // a plain program file is copied as it is
    std::string error;
    if (!writeFileAtomically(setupExe, program, &error)) return "cannot write " + setupExe.string() + " (" + error + ")";
    makeExecutable(setupExe);
    return {};
}

ConvertStatus ConvertArchiveCommand(std::string_view kind, const fs::path& archive, common::Interaction& ui,
                                    std::string& log) {
    const bool toVav = kind == "DUN";
    if (ui.ask(MessageKind::Information, "Bramble", toVav ? kAskVav : kAskInstaller, Buttons::YesNo) != Answer::Yes)
        return ConvertStatus::Cancelled;
    ui.busyShow({});
    ui.busyStatus(kConverting);
    ui.busyFile(archive.string());
    ui.busyMaximum(100);
    if (!ui.busyProgress(50)) {
        ui.busyHide();
        return ConvertStatus::Cancelled;
    }
    if (toVav) {
        ConvertStatus status = ConvertStatus::Failed;
        ConvertToSelfExtractor(archive, vavStubPath(), true, log, ui, &status);
        ui.busyProgress(100);
        ui.busyHide();
        if (status == ConvertStatus::Done) ui.showMessage(MessageKind::Information, "Bramble", kVavCommandDone);
        return status;
    }
    auto folder = ui.chooseFolder({}, kSelectLocation);
    if (!folder || folder->empty()) {
        ui.busyHide();
        return ConvertStatus::Cancelled;
    }
    // Data.dat first: an installer program is never left without its data. When the program
    // cannot be written either, the folder is not left half made.
    const fs::path dataFile = *folder / "Data.dat";
    std::string problem, error;
    FileHandle data = openToCopy(archive);
    if (!data) {
        problem = "cannot read " + archive.string();
    } else if (!writeFileAtomically(dataFile, {}, data.get(), &error)) {
        problem = "cannot write " + dataFile.string() + " (" + error + ")";
    } else {
        data = FileHandle();
        problem = installInstallerProgram(turStubPath(), *folder / "Setup.exe");
        if (!problem.empty()) DeleteFileQuietly(dataFile);
    }
    ui.busyProgress(100);
    ui.busyHide();
    if (!problem.empty()) {
        reportFailure(ui, log, problem);
        return ConvertStatus::Failed;
    }
    log += "Installer folder " + folder->string() + " made from " + archive.string() + "\r\n";
    ui.showMessage(MessageKind::Information, "Bramble", kInstallerDone);
    return ConvertStatus::Done;
}

} // namespace formats
