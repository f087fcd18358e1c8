/*
 * Turns the events of the RAR wrapper into rows of the window model, busy display updates and
 * messages. During a listing each entry event appends a size, an attribute text and a time to
 * three strings, each value closed by a star; ListRar then splits them and joins them by index
 * with the names the wrapper returned, so the three must grow in step. Extraction makes at most
 * two passes, the second with a password asked from the user, and shows its outcome itself.
 * Testing makes one pass.
 */
#include "rar/rar_window.h"

#include "common/names.h"
#include "common/text.h"
#include "formats/engine.h"
#include "platform/platform.h"

#include <cstdio>
#include <sys/stat.h>

namespace rar {
namespace {

constexpr std::string_view kTitle = "Bramble";

// A star ends a value rather than separating two: "12*0*" gives "12" and "0", "12**" gives "12"
// and an empty value, and an empty text gives none. Empty values are kept because a value's index
// is the number of its row. Text after the last star is dropped.
std::vector<std::string> splitAtStar(const std::string& text) {
    std::vector<std::string> values;
    std::size_t start = 0;
    for (std::size_t star = text.find('*'); star != std::string::npos; star = text.find('*', start)) {
        values.push_back(text.substr(start, star - start));
        start = star + 1;
    }
    return values;
}

/// The message for a failure no password can mend: the entry, what went wrong and why.
std::string failureText(const QIKxwv& wrapper) {
    if (wrapper.lastErrorNumber() == ERAR_CANNOT_DECRYPT) return std::string(kCannotDecryptText);
    std::string text = wrapper.lastErrorEntry().empty() ? wrapper.strLastErrorMsg()
                                                        : wrapper.lastErrorEntry() + ": " + wrapper.strLastErrorMsg();
    if (!wrapper.lastErrorDetail().empty()) text += " (" + wrapper.lastErrorDetail() + ")";
    return text;
}

} // namespace

std::string entryPasswordPrompt(std::string_view entry) {
    return "Entry [" + std::string(entry) + "] has a password of its own. Please enter its password";
}

std::string rarTimeText(std::time_t time) {
    std::tm tm{};
    // localtime_r returns null for a time whose year does not fit; the text is then empty, and the
    // caller still adds its star, so later rows keep their own times.
    if (!localtime_r(&time, &tm)) return "";
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// The handlers capture this, so the object must keep its address while the wrapper can raise
// events; the deleted copy operations in the header ensure it.
RarWindow::RarWindow(common::WindowModel& model, common::Interaction& ui, const UnrarLibrary& library)
    : model_(model), ui_(ui), wrapper_(library) {
    wrapper_.ProcessingFile = [this](const std::string& name, double size, std::time_t time, int, int, int,
                                     std::uint32_t attributes) { onProcessingFile(name, size, time, attributes); };
    wrapper_.Progress = [this](double size, double done) { onProgress(size, done); };
    wrapper_.StopRequested = [this] { return ui_.cancelRequested(); };
    // An entry with a password of its own is asked for by its name (the kept password answers only
    // the archive's prompt); one no password opened is named when the pass ends.
    wrapper_.EntryPassword = [this](const std::string& name) {
        ui_.busyHide();
        return ui_.askPassword(kEntryPasswordTitle, entryPasswordPrompt(name));
    };
    wrapper_.ProcessError = [this](const std::string& name, const std::string&, int number) {
        // ExtractRar clears this list before each pass, so what it names at the end comes from the
        // last pass alone.
        if (number == ERAR_BAD_PASSWORD && !name.empty()) wrongPassword_.push_back(name);
    };
    // A volume the library found goes on; a missing one is not asked for, so the work stops there.
    wrapper_.NextVolumne = [](bool& continueOn, const std::string&) { continueOn = true; };
    // The user's files are data: the question the own formats ask.
    wrapper_.ReplaceFile = [this](const std::string& path, std::uint64_t oldBytes, std::uint64_t newBytes) {
        ui_.busyHide();
        return ui_.ask(common::MessageKind::Critical, kTitle,
                       common::overwriteQuestion(path, oldBytes, static_cast<std::int64_t>(newBytes)),
                       common::Buttons::YesNo) == common::Answer::Yes;
    };
}

void RarWindow::onProcessingFile(const std::string& name, double fileSize, std::time_t fileTime,
                                 std::uint32_t fileAttributes) {
    ui_.processEvents();
    ui_.busyFile(name);
    char size[32];
    // Whole digits without an exponent, such as 4294967296 for 4 GiB, so that std::stoll in
    // ListRar can read the text back.
    std::snprintf(size, sizeof size, "%.0f", fileSize);
    sizes_ += size;
    sizes_ += '*';
    // An archive made on Unix holds each file's mode: shown as ls -l shows it. Folders keep the
    // empty letters that make their row a folder row.
    const RARHeaderDataEx* header = wrapper_.currentHeader();
    // FileAttr is a Unix mode only when HostOS says so, hence that test comes before S_ISDIR. A
    // folder is known by its mode or by its flag; either one sends it to the letters below.
    if (header && header->HostOS == kHostUnix && !S_ISDIR(header->FileAttr) && !(header->Flags & RHDF_DIRECTORY))
        attributes_ += common::unixModeText(header->FileAttr);
    else
        attributes_ += formats::AttributeLetters(static_cast<std::int16_t>(fileAttributes & 0xffff));
    attributes_ += '*';
    times_ += rarTimeText(fileTime);
    times_ += '*';
}

void RarWindow::onProgress(double fileSize, double bytesExtracted) {
    // An empty entry would divide by zero. Otherwise 512 of 2048 bytes gives 25, on the scale of
    // 100 set before extracting or testing.
    if (fileSize <= 0) return;
    ui_.busyProgress(static_cast<std::uint64_t>(bytesExtracted / fileSize * 100.0));
}

bool RarWindow::ListRar(const std::string& archivePath) {
    platform::ensureWorkingFolder();
    sizes_.clear();
    attributes_.clear();
    times_.clear();
    std::vector<std::string> names;
    if (!wrapper_.ListRarFiles(archivePath, names, "")) {
        if (wrapper_.lastErrorNumber() == ERAR_CANNOT_DECRYPT) {
            ui_.busyHide();
            ui_.showMessage(common::MessageKind::Critical, kTitle, kCannotDecryptText);
            return false;
        }
        std::string password = ui_.askPassword(common::kPasswordWindowTitle, common::kPasswordWindowText);
        // The first attempt may have announced entries before it failed; only the retry counts.
        names.clear();
        sizes_.clear();
        attributes_.clear();
        times_.clear();
        bool ok = wrapper_.ListRarFiles(archivePath, names, password);
        std::fill(password.begin(), password.end(), '\0');
        ui_.busyHide();
        if (!ok) {
            if (!ui_.passwordUnavailable())
                ui_.showMessage(common::MessageKind::Critical, kTitle, "Wrong archive password !");
            return false;
        }
    }
    std::vector<std::string> sizes = splitAtStar(sizes_), attributes = splitAtStar(attributes_),
                             times = splitAtStar(times_);
    // The model is first changed here, after the failure returns, so a failed listing leaves the
    // earlier rows in place.
    model_.rows.clear();
    if (model_.columns.size() >= 7) model_.columns[6].header = "Modified";
    model_.comment.clear();
    model_.khususrar(true, "RAR");
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Names come from the call and the other values from events; a list shorter than the names
        // gives empty text instead of a read past its end.
        auto value = [&](const std::vector<std::string>& list) { return i < list.size() ? list[i] : std::string(); };
        common::ListRow row;
        std::string size = value(sizes);
        std::string sizeText = size;
        if (!size.empty()) {
            // std::stoll throws on text that is no number or exceeds long long; the size then
            // stays as its plain digits.
            try {
                sizeText = common::groupDigits(std::stoll(size), ",");
            } catch (...) {
            }
        }
        std::string attr = value(attributes);
        row.texts = {names[i], sizeText, "???", "???", attr, common::TypeText(common::ExtensionPart(names[i])),
                     value(times)};
        // A folder is recognised only by size 0 together with empty attribute text. An empty file
        // from a Unix archive has size 0 too, but its mode text keeps it a file row.
        if (sizeText == "0" && attr.empty()) {
            row.blue = true;
            row.texts[4] = "F";
            row.texts[5] = "Folder";
        }
        model_.rows.push_back(std::move(row));
        // The icon is tied to the index of the row just added, so this has to follow push_back.
        model_.AddEntryIcon(names[i], model_.rows.size() - 1);
    }
    return true;
}

bool RarWindow::ExtractRar(const std::string& archivePath, const std::string& destination) {
    ui_.busyShow("");
    ui_.busyStatus("UNRAR !");
    ui_.busyMaximum(100);
    // Done once for both passes. Calling it again before the retry would ask a second time about
    // files the user already decided on, and about those the first pass made.
    wrapper_.forgetPlaces();
    wrongPassword_.clear();
    bool ok = wrapper_.ExtractRarFiles(archivePath, destination, "");
    // A cancelled call also returns false, so this test must precede the others, or Cancel would
    // lead to an error message or a password prompt.
    if (!ok && wrapper_.stopped()) {
        ui_.busyHide(); // the user's Cancel: what came out whole stays, nothing half made
        return false;
    }
    if (!ok && !wrapper_.failureMayBePassword()) {
        // A link in the way, a full disk, encryption the library in use cannot read: asking for a
        // password would only hide what happened.
        ui_.busyHide();
        ui_.showMessage(common::MessageKind::Critical, kTitle, failureText(wrapper_));
        return false;
    }
    if (!ok) {
        ui_.busyHide();
        std::string password = ui_.askPassword(common::kPasswordWindowTitle, common::kPasswordWindowText);
        // Entries that failed without the password may open with it, so their names are dropped
        // before the retry.
        wrongPassword_.clear();
        ok = wrapper_.ExtractRarFiles(archivePath, destination, password);
        std::fill(password.begin(), password.end(), '\0');
        if (!ok && wrapper_.stopped()) {
            ui_.busyHide();
            return false;
        }
    }
    ui_.busyHide();
    if (!ok)
        for (const auto& name : wrongPassword_)
            ui_.showMessage(common::MessageKind::Critical, kTitle, name + ": wrong password");
    // With 3 files met and 3 kept nothing was written; with 2 kept the success message below
    // appears. The test for more than 0 matters for an archive of folders alone, where 0 kept
    // equals 0 met.
    if (ok && wrapper_.filesMet() > 0 && wrapper_.filesKept() == wrapper_.filesMet())
        ui_.showMessage(common::MessageKind::Information, kTitle, "No files were extracted.");
    else if (ok) ui_.showMessage(common::MessageKind::Information, kTitle, "RAR archive extract successfully !");
    else if (!ui_.passwordUnavailable())
        ui_.showMessage(common::MessageKind::Critical, kTitle, "Wrong password  - fail to extract RAR archive !");
    return ok;
}

void RarWindow::ExtractArchiveTo() {
    auto folder = ui_.chooseFolder({}, "Select path to extract file(s) !");
    if (!folder || folder->empty()) return;
    ExtractRar(model_.txt, folder->string());
}

void RarWindow::ExtractArchiveBeside() { ExtractRar(model_.txt, common::FolderPart(model_.txt)); }

void RarWindow::TestArchive() {
    ui_.busyShow("");
    ui_.busyStatus("UNRAR !");
    ui_.busyMaximum(100);
    // The empty password is not followed by a retry as in extraction, but the EntryPassword
    // handler stays connected and can still ask for a single entry's password.
    const bool ok = wrapper_.TestRarFiles(model_.txt, "");
    ui_.busyHide();
    if (!ok && wrapper_.stopped()) return; // the user's Cancel: no verdict
    if (ok)
        ui_.showMessage(common::MessageKind::Information, kTitle, "No error found in RAR archive !");
    else if (wrapper_.lastErrorNumber() == ERAR_CANNOT_DECRYPT)
        ui_.showMessage(common::MessageKind::Critical, kTitle, kCannotDecryptText);
    else
        ui_.showMessage(common::MessageKind::Critical, kTitle,
                        "Test failure, may be RAR archive is protected by password !");
}

} // namespace rar
