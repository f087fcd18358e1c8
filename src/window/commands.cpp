/*
 * Carries out the window's commands on one shared WindowModel: opening, extracting, viewing,
 * editing and testing archives. Commands that work on the archive run inside guarded, which lets
 * one run at a time and brackets it for KeptPassword, the layer between the commands and the user
 * interface that remembers the archive's password. Opening goes from beginOpening through the
 * engine for the kind to endOpening. Editing asks editKind which writer applies, changes the file,
 * then lists the archive again so that the rows match what is on disk.
 */
#include "window/commands.h"

#include "common/names.h"
#include "common/text.h"
#include "platform/archive_lock.h"
#include "platform/leftovers.h"
#include "formats/helpers.h"
#include "formats/messages.h"
#include "formats/zip_writer.h"
#include "platform/desktop_apps.h"
#include "platform/platform.h"
#include "sevenzip/archive_edit.h"
#include "writers/tar_edit.h"
#include "window/folder_view.h"
#include "window/messages.h"
#include "window/new_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace window {

namespace fs = std::filesystem;
using common::Answer;
using common::Buttons;
using common::MessageKind;

// The default for surfaces that do not override it. The comparison is exact, so callers pass the
// extension in upper case and without a dot, as preview does.
bool Surface::showsPictureExtension(const std::string& extension) const { return extension == "PNG"; }

// The characters are overwritten first because clear() only sets the length to 0 and can leave
// them in the buffer.
void KeptPassword::wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

namespace {
/// The password windows of the open archive: the own formats' and RAR's, and the 7-Zip library's
/// (which says "Wrong password." when it asks again).
constexpr std::string_view kSevenZipPasswordTitle = "Bramble 7zip plugin";
bool archivePasswordWindow(std::string_view title) {
    return title == common::kPasswordWindowTitle || title == kSevenZipPasswordTitle;
}
} // namespace

// Answers from kept_ without a window when the title belongs to an archive password and the kept
// one was given for the archive now open. Otherwise the user is asked, and an answer for such a
// window goes into given_, from where endOperation may take it into kept_. Answers to windows with
// other titles are passed on without being remembered.
std::string KeptPassword::askPassword(std::string_view title, std::string_view prompt) {
    // A refused kept password is dropped, and the user asked.
    if (title == kSevenZipPasswordTitle && prompt.starts_with("Wrong password")) forget();
    // The kept one answers until a failure follows it (then it is dropped and the user is asked).
    if (archivePasswordWindow(title) && !kept_.empty() && keptFor_ == openArchive_) {
        usedKept_ = true;
        return kept_;
    }
    askedUser_ = true;
    std::string answer = ForwardingInteraction::askPassword(title, prompt);
    if (archivePasswordWindow(title)) {
        wipe(given_);
        given_ = answer;
        // A new answer starts without a failure: after a refused first password and its error
        // message, a second one that works can still be kept.
        failedAfter_ = false;
    }
    return answer;
}

void KeptPassword::showMessage(common::MessageKind kind, std::string_view title, std::string_view text) {
    // Only critical messages count against a password; warnings and information leave it in place.
    // The check does not look at the cause, so an unrelated critical error also drops a kept
    // password that was used in this operation.
    if (kind == common::MessageKind::Critical) {
        if (usedKept_) forget(); // most likely refused: the next command asks
        failedAfter_ = true;
    }
    ForwardingInteraction::showMessage(kind, title, text);
}

void KeptPassword::beginOperation() {
    usedKept_ = false;
    askedUser_ = false;
    failedAfter_ = false;
    wipe(given_);
    ForwardingInteraction::beginOperation();
}

// The only place where a password becomes the kept one: it was typed in this operation, no
// critical message followed it, and the archive shows entries. The path is stored with it, so that
// it does not answer for another archive.
void KeptPassword::endOperation(bool archiveShown) {
    if (!given_.empty() && !failedAfter_ && archiveShown) {
        wipe(kept_);
        kept_ = given_;
        keptFor_ = openArchive_;
    }
    wipe(given_);
}

void KeptPassword::forget() {
    wipe(kept_);
    wipe(given_);
    keptFor_.clear();
}

// ui_ is bound to keeper_, not to the caller's `ui`, so every question and message sent through
// ui_ passes KeptPassword before it reaches the user.
Commands::Commands(common::WindowModel& model, common::Interaction& ui, Engines& engines, Surface& surface)
    : model_(model), outer_(ui), keeper_(ui, model.txt), ui_(keeper_), engines_(engines), surface_(surface) {}

// Runs `work` unless another command is still running, which can happen because busy windows
// process events. False means only that it was refused; true says nothing about success. Reset
// clears the flag even when `work` throws. Code inside `work` must not call another guarded
// command, which would return false and do nothing; it uses helpers such as dispatchOpen instead.
bool Commands::guarded(const std::function<void()>& work) {
    if (busy_) return false;
    busy_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{busy_};
    ui_.beginOperation();
    work();
    keeper_.endOperation(model_.IsArchiveOpen() && !model_.rows.empty());
    return true;
}

bool Commands::requireOpen() {
    if (model_.IsArchiveOpen()) return true;
    ui_.showMessage(MessageKind::Information, msg::kTitle, msg::kOpenFirst);
    return false;
}

OwnEngine& Commands::own() { return engines_.own(model_.TF); }

// Takes the first column as it is displayed. In a foreign archive that text begins with a mark
// character, so selectedZipEntries is used where the stored name is needed.
std::vector<std::string> Commands::selectedNames() const {
    std::vector<std::string> names;
    for (const auto& row : model_.rows)
        if (row.selected && !row.texts.empty()) names.push_back(row.texts[0]);
    return names;
}

void Commands::showOpened(const std::string& path) {
    model_.txt = path;
    model_.caption = std::string(msg::kCaptionPrefix) + path;
}

void Commands::resetList() {
    keeper_.forget();
    model_.SetupduN();
    model_.focusedRow = -1;
}

// ---- opening ----

void Commands::beginOpening(const std::string& path, bool ownColumns) {
    // The archive shown before goes first, so that a password prompt or an error of the new one
    // shows over its path and an empty list, not over the old rows.
    keeper_.forget(); // a password belongs to the archive it was given for
    // Callers pass false when the archive is to be listed by ListForeignArchive as an unknown or
    // ZIP kind; then the rows alone are emptied here and SetupduN is not run.
    if (ownColumns) model_.SetupduN();
    else model_.rows.clear();
    model_.comment.clear();
    model_.focusedRow = -1;
    showOpened(path);
    surface_.refreshList();
}

void Commands::endOpening() {
    // Readers that announce entries in the busy window leave it to the caller to hide it.
    ui_.busyHide();
    model_.focusedRow = -1;
    // Both conditions are needed: an archive that is merely empty keeps its commands, and so does
    // one that asked for a password and then listed entries.
    if (model_.rows.empty() && keeper_.askedUser()) {
        // A wrong or withheld password: nothing of the archive is known, so the commands that work
        // on it stay off until an archive opens.
        model_.extractSelectedEnabled = false;
        model_.extractAllEnabled = false;
        model_.infoEnabled = false;
        model_.extractMenuEnabled = false;
        model_.editMenuEnabled = false;
        model_.rarMenuVisible = false;
        model_.zipaMenuVisible = false;
    }
}

/// False when `path` cannot be read as an archive; said for a FIFO, a device or no permission (which
/// would hang or fail in the reading); a missing path or a folder opens nothing without a message.
bool Commands::readableArchive(const std::string& path) {
    // The two silent cases are recognised by the exact text inputProblem returns, so rewording it
    // there would make them show a message.
    const std::string problem = platform::inputProblem(path);
    if (problem.empty()) return true;
    if (problem != "no such file" && problem != "is a folder")
        ui_.showMessage(MessageKind::Critical, msg::kTitle, path + ": " + problem);
    return false;
}

// Opens `path` by its detected kind, without going through guarded. That is why edit commands can
// call it to list the archive again while busy_ is set. beginOpening drops the kept password, so
// an encrypted archive may ask for it again after an edit.
void Commands::dispatchOpen(const std::string& path) {
    if (!readableArchive(path)) return;
    const std::string kind = common::DetectArchiveKind(path);
    beginOpening(path, kind != "unknown");
    if (kind == "KEL" || kind == "DUN") {
        engines_.own(kind).OpenArchive(model_, path, ui_);
        model_.TF = kind;
    } else if (kind == "RAR") {
        engines_.ListRar(model_, path, ui_);
        model_.TF = "RAR";
    } else {
        engines_.ListForeignArchive(model_, path, ui_);
    }
    // Set again after the reader, which was handed model_, so that path and caption name this
    // archive. editKind below looks at model_.txt, TF and the foreign kind, so it is asked only
    // once the listing is done.
    showOpened(path);
    if (kind == "KEL" || kind == "DUN" || editKind() != EditKind::None) model_.editMenuVisible = true;
    endOpening();
    if (kind == "unknown") reportUnknownKind(path);
}

void Commands::reportUnknownKind(const std::string& path) {
    if (engines_.ForeignArchiveKnown()) return;
    ui_.showMessage(common::MessageKind::Critical, msg::kTitle, path + ": " + std::string(msg::kNotAnArchive));
}

bool Commands::openCommand() {
    return guarded([&] {
        auto chosen = ui_.chooseFile(msg::kOpenTitle, msg::kOpenFilter, false);
        if (chosen && !chosen->empty()) dispatchOpen(chosen->string());
    });
}

bool Commands::openPath(const std::string& path) {
    return guarded([&] { dispatchOpen(path); });
}

// Opens with the reader of the `kind` given instead of detecting it. Kinds other than KEL, DUN and
// RAR go to the foreign reader under TF "ZIP", which therefore also stands for TAR and 7z archives
// in the rest of the code.
bool Commands::openAs(const std::string& kind, const std::string& path) {
    return guarded([&] {
        // A path that is not a file (a quoted one included) opens nothing, without a message.
        if (!readableArchive(path)) return;
        beginOpening(path, kind != "ZIP");
        if (kind == "KEL" || kind == "DUN") {
            model_.TF = kind;
            engines_.own(kind).OpenArchive(model_, path, ui_);
            model_.TF = kind;
            showOpened(path);
            model_.editMenuVisible = true;
        } else if (kind == "RAR") {
            model_.TF = "RAR";
            engines_.ListRar(model_, path, ui_);
            showOpened(path);
        } else {
            model_.TF = "ZIP";
            engines_.ListForeignArchive(model_, path, ui_);
            showOpened(path);
            if (editKind() != EditKind::None) model_.editMenuVisible = true;
        }
        endOpening();
        if (kind == "ZIP") reportUnknownKind(path);
    });
}

// ---- extraction ----

void Commands::extractRowsTo(const std::string& folder) {
    OwnEngine& engine = own();
    for (std::size_t i = 0; i < model_.rows.size(); ++i) {
        if (!model_.rows[i].selected || model_.rows[i].texts.empty()) continue;
        const std::string& name = model_.rows[i].texts[0];
        // In the folder view an entry keeps its path below the folder shown (a selected folder
        // comes out as that folder); the flat list writes the file name alone.
        std::string output = common::FileNamePart(name);
        // With viewFolder_ "docs/" and the path "docs/a/b.txt", substr(5) leaves "a/b.txt", so the
        // subfolder is kept. A path that does not start with the folder shown falls back to the
        // bare file name.
        if (viewFolder_) {
            const std::string path = entryPathOf(model_, i);
            if (path.compare(0, viewFolder_->size(), *viewFolder_) == 0) output = common::entryToNative(path.substr(viewFolder_->size()));
        }
        engine.ExtractEntry(model_, name, output, folder, true, ui_);
        // Lets a click on Cancel arrive before the next line asks for it.
        ui_.processEvents();
        if (ui_.cancelRequested()) break; // the entries after the one stopped stay in the archive
    }
    ui_.busyHide();
}

bool Commands::extractSelected(bool checkOpen) {
    return guarded([&] {
        if (checkOpen && !requireOpen()) return;
        auto folder = ui_.chooseFolder({}, msg::kPathOneFile);
        if (!folder || folder->empty()) return;
        if (foreignExtractable()) {
            engines_.ExtractForeignSelection(model_, folder->string(), ui_);
            return;
        }
        extractRowsTo(folder->string());
    });
}

// The open archive's TF picks the engine. A foreign archive whose unpack is not "Y" matches no
// branch, so the command ends without a message.
bool Commands::extractAll(bool checkOpen) {
    return guarded([&] {
        if (checkOpen && !requireOpen()) return;
        if (model_.TF == "KEL" || model_.TF == "DUN") {
            auto folder = ui_.chooseFolder({}, msg::kPathAllFiles);
            if (!folder || folder->empty()) return;
            own().ExtractAll(model_, model_.txt, folder->string(), ui_);
            ui_.busyHide();
        } else if (model_.TF == "RAR") {
            chooseAndExtractRar();
        } else if (model_.TF == "ZIP" && model_.unpack == "Y") {
            chooseAndExtractForeign();
        }
    });
}

bool Commands::extractSelectedBeside() {
    return guarded([&] {
        if (!model_.IsArchiveOpen()) {
            ui_.showMessage(MessageKind::Warning, msg::kEmptyTitle, msg::kOpenFirstBeside);
            return;
        }
        extractRowsTo(common::FolderPart(model_.txt));
    });
}

bool Commands::extractAllBeside() {
    return guarded([&] {
        if (!model_.IsArchiveOpen()) {
            ui_.showMessage(MessageKind::Warning, msg::kEmptyTitle, msg::kOpenFirstBesideAll);
            return;
        }
        own().ExtractAll(model_, model_.txt, common::FolderPart(model_.txt), ui_);
        ui_.busyHide();
    });
}

void Commands::extractForeignTo(const std::string& folder) { engines_.ExtractForeignArchive(model_, folder, ui_); }

// Kept free of guarded, like chooseAndExtractRar, because extractAll calls it from inside its own
// guarded work. A cancelled chooser or an empty folder extracts nothing.
void Commands::chooseAndExtractForeign() {
    auto folder = ui_.chooseFolder({}, msg::kPathAllFiles);
    if (folder && !folder->empty()) extractForeignTo(folder->string());
}

bool Commands::foreignExtractTo() {
    return guarded([&] {
        if (!requireOpen()) return;
        chooseAndExtractForeign();
    });
}

bool Commands::foreignExtractBeside() {
    return guarded([&] {
        if (!requireOpen()) return;
        extractForeignTo(common::FolderPart(model_.txt));
    });
}

void Commands::extractRarTo(const std::string& folder) { engines_.ExtractRar(model_, model_.txt, folder, ui_); }

void Commands::chooseAndExtractRar() {
    auto folder = ui_.chooseFolder({}, msg::kPathAllFiles);
    if (folder && !folder->empty()) extractRarTo(folder->string());
}

bool Commands::rarExtractTo() {
    return guarded([&] {
        if (!requireOpen()) return;
        chooseAndExtractRar();
    });
}

bool Commands::rarExtractBeside() {
    return guarded([&] {
        if (!requireOpen()) return;
        extractRarTo(common::FolderPart(model_.txt));
    });
}

bool Commands::rarTest() {
    return guarded([&] {
        if (!requireOpen()) return;
        engines_.TestRar(model_, model_.txt, ui_);
    });
}

// ---- viewing and running ----

bool Commands::viewInText() {
    return guarded([&] {
        if (!requireOpen()) return;
        bool any = false;
        for (const auto& name : selectedNames()) {
            own().ViewEntry(model_, name, ui_);
            any = true;
        }
        // Shown once, after the loop. `any` keeps a viewer still marked visible by an earlier
        // command from coming up again when no row is selected.
        if (any && model_.viewer.visible) surface_.showTextViewer();
    });
}

bool Commands::viewWithNotepad() {
    return guarded([&] {
        if (!requireOpen()) return;
        if (model_.TF == "RAR") return;
        if (model_.TF == "ZIP") return openForeignRows(true);
        for (const auto& name : selectedNames()) {
            own().EditEntryInNotepad(model_, name, ui_);
            // This must be the name EditEntryInNotepad gives its file: "docs/notes.txt" is looked
            // for as "notes.txt$.temp" in the working folder. Only a file found there is watched,
            // so a failed extraction leaves nothing to watch.
            const std::string file = (platform::workingFolder() / (common::FileNamePart(name) + "$.temp")).string();
            if (platform::isFile(file)) surface_.watchOpenedEntry(model_.txt, name, file);
        }
    });
}

bool Commands::preview() {
    return guarded([&] {
        if (model_.focusedRow < 0 || static_cast<std::size_t>(model_.focusedRow) >= model_.rows.size()) return;
        const auto& texts = model_.rows[static_cast<std::size_t>(model_.focusedRow)].texts;
        if (texts.empty()) return;
        const std::string name = texts[0];
        // Two tests decide whether the focused row is a picture. "a.jpg" gives the tail "JPG",
        // looked up in the built-in list. "a.jpeg" gives the tail "PEG", and when that is not
        // listed the whole extension "JPEG" is put to the surface.
        const std::string tail = common::toUpperAscii(name.size() > 3 ? name.substr(name.size() - 3) : name);
        const std::string extension = common::toUpperAscii(common::ExtensionPart(common::FileNamePart(name)));
        const bool listed = !tail.empty() && msg::kPictureExtensions.find(tail) != std::string_view::npos;
        if (!listed && (extension.empty() || !surface_.showsPictureExtension(extension))) return;
        const std::string fileName = common::FileNamePart(name);
        const std::string caption = std::string(msg::kPictureCaption) + fileName + "]";
        platform::ensureWorkingFolder();
        const std::string folder = platform::workingFolder().string();
        bool ok = own().ExtractEntry(model_, name, fileName, folder, false, ui_);
        ui_.busyHide();
        const fs::path extracted = platform::workingFolder() / fileName;
        // The surface is called after a failed extraction too, with an empty path in place of a
        // file.
        surface_.showPicture(caption, ok && platform::isFile(extracted) ? extracted.string() : std::string());
    });
}

bool Commands::doubleClick() {
    return guarded([&] {
        if (model_.TF == "RAR") return;
        if (model_.TF == "ZIP") return openForeignRows(false);
        for (const auto& name : selectedNames()) {
            own().OpenEntry(model_, name, ui_);
            // Entry names come from the archive, so the path is built with safeJoin: a name that
            // leads out of the working folder gives no file to watch.
            if (auto file = platform::safeJoin(platform::workingFolder(), name); file && platform::isFile(*file))
                surface_.watchOpenedEntry(model_.txt, name, file->string());
        }
    });
}

bool Commands::popupAllowed(MouseButton button) const {
    const bool kindAllowed = model_.TF != "RAR" && (model_.TF != "ZIP" || foreignExtractable());
    return kindAllowed && !model_.rows.empty() && button == MouseButton::Right;
}

bool Commands::foreignExtractable() const { return model_.TF == "ZIP" && model_.unpack == "Y"; }

// ---- "Edit" menu ----

bool Commands::editable() const {
    // editMenuEnabled is part of the test because endOpening clears it when the archive's contents
    // stayed unknown after a password prompt.
    return model_.editMenuVisible && model_.editMenuEnabled && model_.IsArchiveOpen() && !model_.rows.empty();
}

// For a folder the caller already has, so no chooser is shown. With no archive open, or with a RAR
// archive, it does nothing and says nothing.
bool Commands::extractSelectedInto(const std::string& folder) {
    return guarded([&] {
        if (!model_.IsArchiveOpen()) return;
        if (foreignExtractable()) {
            engines_.ExtractForeignSelection(model_, folder, ui_);
            return;
        }
        if (model_.TF == "KEL" || model_.TF == "DUN") extractRowsTo(folder);
    });
}

namespace {
/// Counts the failures said while it passes everything on.
class FailureTally final : public common::ForwardingInteraction {
public:
    using ForwardingInteraction::ForwardingInteraction;
    int failures = 0;
    // Warnings count as well as critical messages, since updateEntry takes either as a sign that
    // its copy must not replace the archive. Information does not count.
    void showMessage(MessageKind kind, std::string_view title, std::string_view text) override {
        if (kind == MessageKind::Critical || kind == MessageKind::Warning) ++failures;
        ForwardingInteraction::showMessage(kind, title, text);
    }
};
} // namespace

std::string Commands::updateQuestion(const std::string& entry, const std::string& archive) {
    return "The file [" + common::FileNamePart(entry) + "] opened from the archive was changed.\r\nUpdate [" + entry +
           "] in " + archive + " with it?";
}

// Puts the edited file back into the archive under the entry's name. The file is first staged
// below the working folder at the entry's path; then the writer for the archive's kind takes it
// from there. Every refusal names the place of the edited file, which is never removed here, so
// the user's changes can still be recovered. The result is true even after a refusal, as guarded
// reports only that the work ran.
bool Commands::updateEntry(const std::string& archive, const std::string& entry, const std::string& edited) {
    return guarded([&] {
        auto refuse = [&](const std::string& why) {
            ui_.showMessage(MessageKind::Warning, msg::kTitle,
                            "[" + entry + "] was not updated: " + why + ". The edited file stays at " + edited + ".");
        };
        const EditKind kind = editKind();
        // The user may have opened another archive while the file was in the editor, so the path
        // remembered when it was opened is compared with the one open now.
        if (model_.txt != archive || !editable() || kind == EditKind::None)
            return refuse("its archive is no longer the one open");
        // The edited file under the entry's full name, for the rewrite to take.
        platform::ensureWorkingFolder();
        std::error_code ec;
        const fs::path staging = platform::workingFolder() / "update";
        // Clears what an earlier update may have left behind, so that the folder holds this one
        // file alone.
        fs::remove_all(staging, ec);
        const std::string relative = kind == EditKind::Own ? common::entryToNative(entry) : entry;
        const auto staged = platform::safeJoin(staging, relative);
        if (!staged || relative.empty()) return refuse("its name is not one a file can have");
        fs::create_directories(staged->parent_path(), ec);
        if (!fs::copy_file(edited, *staged, fs::copy_options::overwrite_existing, ec))
            return refuse("it cannot be read (" + ec.message() + ")");
        // The own formats are listed by their engine directly, which leaves the kept password
        // alone; dispatchOpen would forget it. The other kinds go through dispatchOpen. Both ways
        // the rows are read again from the file, whether or not the writer succeeded.
        const auto done = [&] {
            fs::remove_all(staging, ec);
            if (kind == EditKind::Own) own().OpenArchive(model_, archive, ui_);
            else dispatchOpen(archive);
            ui_.busyHide();
        };
        // An encrypted entry goes back encrypted: its password is asked (none cancels).
        std::string password;
        // "+" at the start of a row's text marks an encrypted entry. Reading texts[0] needs no
        // further check: a row without texts gives an empty name, and `entry` cannot be empty
        // here, as an empty name was refused above.
        if (kind == EditKind::Zip || kind == EditKind::SevenZip)
            for (std::size_t i = 0; i < model_.rows.size(); ++i)
                if (foreignEntryName(i) == entry && model_.rows[i].texts[0].starts_with("+")) {
                    password = ui_.askPassword(msg::kTitle, "Password of [" + entry + "]");
                    if (password.empty()) {
                        fs::remove_all(staging, ec);
                        return refuse("no password was given");
                    }
                }
        if (kind == EditKind::Zip) {
            // One rewrite: the entry gives way to the edited file, the others are copied packed.
            formats::zip::ZipSettings settings;
            settings.password = password;
            settings.replace = true;
            formats::zip::addToZip(archive, {{staged->string(), entry}}, settings, ui_);
            return done();
        }
        if (kind == EditKind::Tar) {
            reportTar(writers::editTar(archive, -1, {}, {{staged->string(), entry}}));
            return done();
        }
        if (kind == EditKind::SevenZip) {
            hatch::SevenZipWrite settings;
            settings.archive = archive;
            settings.password = password;
            settings.keepEntries = true;
            hatch::write7z(settings, {{staged->string(), entry}}, &ui_, sevenZipFailures());
            return done();
        }
        // The own formats: other writers wait while a copy takes the change; it replaces the
        // archive only whole.
        std::string error;
        const fs::path target = platform::rewriteTarget(archive);
        auto lock = platform::ArchiveLock::acquire(target, error);
        if (!lock) return refuse(error);
        std::string copy;
        // Made beside the target so that both are on one file system, which the rename below needs
        // to replace the archive in a single step.
        const int fd = platform::makeTemporaryBeside(target, copy);
        if (fd < 0) return refuse("no copy can be made beside it (" + std::string(std::strerror(errno)) + ")");
        ::close(fd);
        // Keeps the archive by removing the copy.
        const auto keep = [&] { fs::remove(copy, ec); };
        if (!fs::copy_file(target, copy, fs::copy_options::overwrite_existing, ec)) {
            keep();
            return refuse("no copy can be made beside it (" + ec.message() + ")");
        }
        // After the rename the copy is the archive, so it must carry the archive's permissions.
        fs::permissions(copy, fs::status(target, ec).permissions(), ec);
        FailureTally tally(ui_);
        OwnEngine& engine = own();
        // The engine edits only the archive it opened: the copy, listed aside from the window.
        common::WindowModel aside;
        // A model of its own, so that listing the copy does not replace the rows or the path the
        // window shows.
        aside.SetupduN();
        engine.OpenArchive(aside, copy, tally);
        if (aside.rows.empty()) ++tally.failures;
        // Each step runs only when no failure was counted before it. If the deletion warns,
        // failures is 1, the adding and the rename are both skipped, and the copy is removed with
        // the archive unchanged. The old entry goes first so that its name is free for the new
        // one.
        if (tally.failures == 0) engine.DeleteEntries(model_, {entry}, copy, tally);
        if (tally.failures == 0) engine.AddFilesToArchive(model_, {staged->string()}, copy, 9, tally, {entry});
        if (tally.failures == 0 && ::rename(copy.c_str(), target.c_str()) != 0) {
            // Counted by hand because the message below goes to ui_ and so passes by the tally;
            // without it the copy would be left behind.
            ++tally.failures;
            ui_.showMessage(MessageKind::Critical, msg::kTitle, "cannot replace " + target.string() + " (" + std::strerror(errno) + ")");
        }
        if (tally.failures != 0) keep();
        lock.reset();
        done();
    });
}

bool Commands::addPaths(const std::vector<std::string>& files) {
    // Tested before givenFiles_ is touched: a call arriving during a running command must not
    // replace or reset the list that command may be using.
    if (busy_ || files.empty()) return false;
    // Add Files itself, with these files for the chooser's answer: every kind it edits takes them.
    givenFiles_.emplace(files.begin(), files.end());
    const bool ran = addFiles();
    // Emptied again so that the next Add Files shows its chooser.
    givenFiles_.reset();
    return ran;
}

// TF alone does not tell, since other foreign archives carry "ZIP" too, so the file itself is
// checked.
bool Commands::openZip() const { return model_.TF == "ZIP" && formats::zip::isZipFile(model_.txt); }

// Names the writer that can change the open archive, or None when it can only be read or nothing
// is open. It depends on TF and on the kind found by the last foreign listing, so the answer holds
// only for the archive listed last.
Commands::EditKind Commands::editKind() const {
    if (!model_.IsArchiveOpen()) return EditKind::None;
    if (model_.TF == "KEL" || model_.TF == "DUN") return EditKind::Own;
    if (model_.TF != "ZIP") return EditKind::None;
    if (openZip()) return EditKind::Zip;
    // The filters the TAR writer compresses with; lz4, lzip, compress and the rest are read only.
    const std::string kind = engines_.ForeignKindName();
    if (kind == "TAR" || kind == "TAR+GZIP" || kind == "TAR+XZ" || kind == "TAR+ZSTD" || kind == "TAR+BZIP2")
        return EditKind::Tar;
    if (kind == "7Z") {
        // A part of a volume set ("x.7z.001") is not rewritten as one file.
        const std::string name = common::toLowerAscii(common::FileNamePart(model_.txt));
        // For "x.7z.001" the text after the last dot is "001", all digits, so it is a part. For
        // "x.7z" it is "7z", where the letter shows a whole archive. A name that ends in a dot is
        // not a part.
        const std::size_t dot = name.rfind('.');
        const bool part = dot != std::string::npos && dot + 1 < name.size() &&
                          name.find_first_not_of("0123456789", dot + 1) == std::string::npos;
        return part ? EditKind::None : EditKind::SevenZip;
    }
    return EditKind::None;
}

bool Commands::refusedKind() {
    // Returns true when the command must stop, after telling the user why. As None also means that
    // no archive is open, callers check that first; otherwise the message would speak of a kind
    // that is not there.
    if (editKind() != EditKind::None) return false;
    std::string kind = model_.TF == "RAR" ? "RAR" : engines_.ForeignKindName();
    if (kind.empty()) kind = "This kind of";
    ui_.showMessage(MessageKind::Information, msg::kTitle,
                    kind + " archives are not edited: Add Files and Delete File work on KEL, DUN, ZIP, TAR (plain, "
                           "gzip, xz, zstd, bzip2) and 7z archives");
    return true;
}

// Drops the mark character from the displayed name: "+a.txt" and " a.txt" both give "a.txt". A
// text of one character is returned as it is, and a row that is missing or has no texts gives an
// empty name.
std::string Commands::foreignEntryName(std::size_t i) const {
    if (i >= model_.rows.size() || model_.rows[i].texts.empty()) return {};
    const std::string& text = model_.rows[i].texts[0];
    return text.size() > 1 ? text.substr(1) : text;
}

// Relies on the text of the third column, so it must match what the foreign listing writes there.
// `i` has to be a valid row.
bool Commands::foreignFolderRow(std::size_t i) const {
    const auto& texts = model_.rows[i].texts;
    return texts.size() > 2 && texts[2] == "Directory Entry";
}

// One encrypted entry is enough for the whole archive to count, and files added later then need a
// password.
bool Commands::foreignEncrypted() const {
    return std::any_of(model_.rows.begin(), model_.rows.end(),
                       [](const common::ListRow& r) { return !r.texts.empty() && r.texts[0].starts_with("+"); });
}

std::vector<std::string> Commands::selectedZipEntries() const {
    // A row shows "+" (encrypted) or " " before the stored name.
    std::vector<std::string> names;
    for (const auto& name : selectedNames()) names.push_back(name.size() > 1 ? name.substr(1) : name);
    return names;
}

std::optional<fs::path> Commands::extractForeignRow(std::size_t i) {
    if (!platform::ensureWorkingFolder()) {
        ui_.showMessage(MessageKind::Critical, msg::kTitle, platform::workingFolderError());
        return std::nullopt;
    }
    // Each opening gets a numbered folder, so a file of the same name opened earlier, perhaps
    // still in an editor, is not overwritten.
    const fs::path folder = platform::workingFolder() / ("open-" + std::to_string(++openings_));
    std::error_code ec;
    // Needed before the creation below: create_directories returns false for a folder that already
    // exists, and one of this number would then be taken for an error.
    fs::remove_all(folder, ec);
    if (!fs::create_directories(folder, ec)) {
        ui_.showMessage(MessageKind::Critical, msg::kTitle, folder.string() + ": " + ec.message());
        return std::nullopt;
    }
    // The reader extracts the selected rows: only this one, the selection given back after.
    std::vector<bool> selection;
    for (auto& row : model_.rows) {
        selection.push_back(row.selected);
        row.selected = false;
    }
    model_.rows[i].selected = true;
    engines_.ExtractForeignSelection(model_, folder.string(), ui_);
    // Both sizes are checked because the extraction was handed model_ and could leave a different
    // number of rows than were saved.
    for (std::size_t k = 0; k < model_.rows.size() && k < selection.size(); ++k) model_.rows[k].selected = selection[k];
    ui_.busyHide();
    // The file is looked for instead of trusting a result, so a failed or cancelled extraction
    // ends in std::nullopt.
    const auto file = platform::safeJoin(folder, foreignEntryName(i));
    if (file && platform::isFile(*file)) return file;
    return std::nullopt;
}

void Commands::openForeignRows(bool editor) {
    if (!foreignExtractable()) return;
    std::optional<platform::DesktopCommand> program;
    if (editor) {
        // Looked up before the loop, so that without an editor nothing is extracted and the
        // message appears once, not for each row.
        program = platform::textEditorCommand();
        if (!program) {
            ui_.showMessage(MessageKind::Critical, msg::kTitle, formats::msg::kNotepadMissing);
            return;
        }
    }
    // An entry of a kind that is edited is watched, to offer updating the archive when it is saved.
    const bool watched = editKind() != EditKind::None;
    for (std::size_t i = 0; i < model_.rows.size(); ++i) {
        if (!model_.rows[i].selected || foreignFolderRow(i)) continue;
        const std::string entry = foreignEntryName(i);
        const auto file = extractForeignRow(i);
        if (!file) continue;
        bool started = false;
        if (program) {
            // The first element is the program and the rest are its arguments; startDetached takes
            // them apart, so the first is split off.
            std::vector<std::string> arguments = program->argumentsFor(*file);
            const std::string name = arguments.front();
            arguments.erase(arguments.begin());
            started = platform::startDetached(name, arguments);
        } else {
            started = formats::ShellOpenFile(*file);
        }
        if (!started) {
            ui_.showMessage(MessageKind::Warning, msg::kTitle,
                            std::string(formats::msg::kNoApplicationHead) + common::FileNamePart(entry) +
                                std::string(formats::msg::kNoApplicationTail));
            continue;
        }
        if (watched) surface_.watchOpenedEntry(model_.txt, entry, file->string());
    }
}

// Adds files in one rewrite of the archive. All checks and the question about replaced entries
// come before the writer starts, so leaving early changes nothing in the archive.
void Commands::addToTarOr7z(EditKind kind, const std::vector<std::string>& files) {
    const std::string archive = model_.txt;
    // Each object named from its own name on, as create names them.
    std::vector<writers::TarInput> inputs;
    for (const auto& file : files) {
        // "/home/a/docs/" loses its last slash here, so that the name taken from it is "docs". The
        // root "/" is left as it is.
        std::string path = fs::absolute(fs::path(file)).lexically_normal().string();
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // A FIFO or a device would hang the rewrite with the archive locked: refused before the lock.
        if (const std::string problem = platform::inputProblem(path); !problem.empty() && problem != "is a folder") {
            ui_.showMessage(MessageKind::Critical, msg::kTitle, path + ": " + problem + "; nothing was added");
            return;
        }
        inputs.push_back({path, common::FileNamePart(path)});
    }
    // The rewrite puts an added file or folder in place of the entries of its name: asked first.
    std::string clashes;
    for (const auto& input : inputs)
        for (std::size_t i = 0; i < model_.rows.size(); ++i) {
            // Folder entries may end in "/", which is removed for the comparison. An added "docs"
            // clashes with the entries "docs/" and "docs/a.txt" but not with "docs2/a.txt",
            // because the prefix is tested with its slash.
            std::string entry = foreignEntryName(i);
            while (!entry.empty() && entry.back() == '/') entry.pop_back();
            if (entry == input.name || entry.starts_with(input.name + "/")) {
                clashes += (clashes.empty() ? "[" : ", [") + input.name + "]";
                // One hit is enough, so each added object is named once in the question however
                // many entries it would replace.
                break;
            }
        }
    if (!clashes.empty() &&
        ui_.ask(MessageKind::Warning, msg::kTitle,
                clashes + " already in " + archive + ". Replace the entries of these names with the files added?",
                Buttons::YesNo) != Answer::Yes)
        return;
    ui_.busyShow({});
    ui_.busyFile(archive);
    if (kind == EditKind::Tar) {
        // At least 1, so that the progress maximum is not 0. The count passed on stops at this
        // total: one folder makes a total of 1, and if the writer reports three paths for it, the
        // values stay 1, 1, 1 instead of running past the maximum.
        const std::uint64_t total = std::max<std::size_t>(inputs.size(), 1);
        ui_.busyMaximum(total);
        std::uint64_t done = 0;
        const writers::TarResult result = writers::editTar(archive, -1, {}, inputs, [&](const std::string& path) {
            ui_.busyFile(path);
            return ui_.busyProgress(std::min(++done, total));
        }, stillWanted());
        ui_.busyHide();
        reportTar(result);
    } else {
        hatch::SevenZipWrite settings;
        settings.archive = archive;
        settings.keepEntries = true;
        // An archive of encrypted entries gets encrypted ones: their password is asked (none cancels).
        if (foreignEncrypted()) {
            // The busy window is taken down for the password question and put up again after it; a
            // withheld password ends here with the archive untouched.
            ui_.busyHide();
            settings.password = ui_.askPassword(msg::kTitle, "Password of the added files");
            if (settings.password.empty()) return;
            ui_.busyShow({});
            ui_.busyFile(archive);
        }
        std::vector<hatch::SevenZipInput> objects;
        for (const auto& input : inputs) objects.push_back({input.path, input.name});
        hatch::write7z(settings, objects, &ui_, sevenZipFailures());
        ui_.busyHide();
    }
    // Listed again after a failure or a cancel too, so that the window shows what the file really
    // holds. openPath could not be used here, as guarded refuses it while this command runs.
    dispatchOpen(archive);
    ui_.busyHide();
}

// `names` are stored names without the mark character. The file stays in place however few entries
// remain; removing the archive itself is left to deleteFile's case of a single row.
void Commands::deleteFromTarOr7z(EditKind kind, const std::vector<std::string>& names) {
    const std::string archive = model_.txt;
    ui_.busyShow({});
    ui_.busyFile(archive);
    if (kind == EditKind::Tar) {
        const writers::TarResult result = writers::editTar(archive, -1, names, {}, {}, stillWanted());
        ui_.busyHide();
        reportTar(result);
    } else {
        hatch::deleteFrom7z(archive, {}, names, &ui_, sevenZipFailures());
        ui_.busyHide();
    }
    dispatchOpen(archive);
    ui_.busyHide();
}

// Skipped objects are told as warnings even when the rewrite as a whole succeeded.
bool Commands::reportTar(const writers::TarResult& result) {
    for (const auto& note : result.skipped) ui_.showMessage(MessageKind::Warning, msg::kTitle, note);
    // A cancel in the busy window needs no word.
    if (!result.ok && result.error != writers::kTarCancelled)
        ui_.showMessage(MessageKind::Critical, msg::kTitle, result.error);
    return result.ok;
}

// The function returned holds `this`, so it must not be used after this object is gone.
std::function<bool()> Commands::stillWanted() {
    // The copy of the entries kept lets the window breathe, so that its Cancel can stop it.
    return [this] {
        ui_.processEvents();
        return !ui_.cancelRequested();
    };
}

// Passes on failures only; other reports are dropped. The critical kind also makes KeptPassword
// discard a password used in this operation.
hatch::SevenZipReport Commands::sevenZipFailures() {
    return [this](bool failure, const std::string& text) {
        if (failure) ui_.showMessage(MessageKind::Critical, msg::kTitle, text);
    };
}

// The lock is held until the function returns, so the file is unlinked while writers that take the
// same lock wait. The path removed is the lock's own, not the text passed in.
bool Commands::removeArchiveFile(const std::string& archive) {
    std::string error;
    auto lock = platform::ArchiveLock::acquire(archive, error);
    if (!lock) {
        ui_.showMessage(MessageKind::Critical, msg::kTitle, archive + " was not deleted: " + error);
        return false;
    }
    if (::unlink(lock->path().c_str()) != 0) {
        ui_.showMessage(MessageKind::Critical, msg::kTitle,
                        archive + " was not deleted (" + std::string(std::strerror(errno)) + ")");
        return false;
    }
    return true;
}

// Serves both the menu, where a chooser asks for files, and addPaths, which leaves them in
// givenFiles_. Open and editable are checked before the chooser appears, so the user does not pick
// files in vain.
bool Commands::addFiles() {
    return guarded([&] {
        if (!requireOpen() || refusedKind()) return;
        const auto chosen = givenFiles_ ? *givenFiles_ : ui_.chooseFiles({}, msg::kAddFilesFilter);
        if (chosen.empty()) return;
        std::vector<std::string> files;
        for (const auto& file : chosen) files.push_back(file.string());
        // A copy, not a reference: reopening writes model_.txt, and a reference to it would then
        // be assigned from itself through showOpened.
        const std::string archive = model_.txt;
        const EditKind kind = editKind();
        if (kind == EditKind::Tar || kind == EditKind::SevenZip) return addToTarOr7z(kind, files);
        if (kind == EditKind::Zip) {
            // Under its own name, packed as create packs; the entries there are copied as they are.
            formats::zip::ZipSettings settings;
            // An archive of encrypted entries gets encrypted ones: their password is asked (none cancels).
            if (foreignEncrypted()) {
                settings.password = ui_.askPassword(msg::kTitle, "Password of the added files");
                if (settings.password.empty()) return;
            }
            std::vector<formats::zip::ZipInput> inputs;
            // When the inputs cannot be collected, nothing is added, but the archive is still
            // listed again.
            if (formats::zip::collectInputs(files, inputs, ui_)) formats::zip::addToZip(archive, inputs, settings, ui_);
            dispatchOpen(archive);
            ui_.busyHide();
            return;
        }
        OwnEngine& engine = own();
        engine.AddFilesToArchive(model_, files, archive, 9, ui_);
        engine.OpenArchive(model_, archive, ui_);
        ui_.busyHide();
    });
}

// Deletes the selected entries when the list has several rows, and the whole archive when it has
// one, since that entry is the last. Each way asks for a yes first. Foreign kinds go to their own
// writers, the KEL and DUN formats to their engine; the list is emptied only once the archive file
// is gone.
bool Commands::deleteFile() {
    return guarded([&] {
        // An archive whose entries are not shown (a failed or refused opening) is never deleted
        // through the one-entry rule.
        if (!model_.IsArchiveOpen() || model_.rows.empty()) {
            ui_.showMessage(MessageKind::Information, msg::kTitle, msg::kOpenFirst);
            return;
        }
        if (refusedKind()) return;
        const std::string archive = model_.txt;
        const EditKind kind = editKind();
        const bool foreign = kind != EditKind::Own;
        if (foreign && model_.rows.size() > 1) {
            if (ui_.ask(MessageKind::Warning, msg::kTitle, msg::kDeleteQuestionKel, Buttons::YesNo) != Answer::Yes) return;
            // With nothing selected the command ends after the question, without rewriting the
            // file.
            const auto names = selectedZipEntries();
            if (names.empty()) return;
            if (kind == EditKind::Zip) {
                formats::zip::deleteFromZip(archive, names, ui_);
                dispatchOpen(archive);
                ui_.busyHide();
                return;
            }
            return deleteFromTarOr7z(kind, names);
        }
        if (model_.rows.size() > 1) {
            const auto question = model_.TF == "DUN" ? msg::kDeleteQuestionDun : msg::kDeleteQuestionKel;
            if (ui_.ask(MessageKind::Warning, msg::kTitle, question, Buttons::YesNo) != Answer::Yes) return;
            OwnEngine& engine = own();
            engine.DeleteEntries(model_, selectedNames(), archive, ui_);
            engine.OpenArchive(model_, archive, ui_);
            ui_.busyHide();
            return;
        }
        // Exactly one row is left at this point, and whether it is selected does not matter: a yes
        // removes the archive.
        if (ui_.ask(MessageKind::Warning, msg::kTitle, msg::kDeleteLastEntry, Buttons::YesNo) != Answer::Yes) return;
        if (kind == EditKind::Zip) {
            // The last entry goes with the archive.
            std::vector<std::string> all;
            // Holds a single name, as the list has one row here. The list is reset only if the
            // deletion reports success, so after a failure the entry stays visible.
            for (std::size_t i = 0; i < model_.rows.size(); ++i) all.push_back(foreignEntryName(i));
            if (formats::zip::deleteFromZip(archive, all, ui_)) resetList();
            return;
        }
        if (foreign) {
            if (removeArchiveFile(archive)) resetList();
            return;
        }
        if (!own().DeleteArchive(model_, archive, ui_)) return;
        resetList();
    });
}

bool Commands::viewComment() {
    return guarded([&] {
        if (model_.comment.empty()) {
            ui_.showMessage(MessageKind::Information, msg::kTitle, msg::kCommentNotFound);
            return;
        }
        surface_.showCommentWindow();
    });
}

bool Commands::convertArchive() {
    return guarded([&] {
        if (!requireOpen()) return;
        // TF "ZIP" covers all foreign archives, so TAR and 7z files get this answer as well.
        if (model_.TF == "ZIP") {
            ui_.showMessage(MessageKind::Information, msg::kTitle, "Convert Archive makes programs of KEL and DUN archives only");
            return;
        }
        engines_.ConvertArchive(model_, model_.TF, model_.txt, ui_);
        ui_.busyHide();
    });
}

// RAR and other foreign archives are tested by their own engine calls, which do their own
// reporting. For KEL and DUN the result comes from the checksum trailer, and the verdict is shown
// here after the busy window is hidden.
bool Commands::testArchive() {
    return guarded([&] {
        if (!requireOpen()) return;
        if (model_.TF == "RAR") {
            engines_.TestRar(model_, model_.txt, ui_);
            return;
        }
        if (model_.TF != "KEL" && model_.TF != "DUN") {
            // A foreign archive: each entry decoded and checked into nothing.
            engines_.TestForeignArchive(model_, ui_);
            return;
        }
        ui_.busyShow("Please Wait...");
        ui_.busyStatus("Testing");
        const bool intact = engines_.CheckCrcTrailer(model_.txt, ui_);
        ui_.busyHide();
        if (ui_.cancelRequested()) return; // the user's stop: no verdict
        if (intact)
            ui_.showMessage(MessageKind::Information, msg::kTitle, msg::kTestOk);
        else
            ui_.showMessage(MessageKind::Critical, msg::kTitle, msg::kTestFailed);
    });
}

bool Commands::infoArchive() {
    return guarded([&] {
        if (!requireOpen()) return;
        surface_.showInfoWindow();
    });
}

// Does not run inside guarded: it is refused while a command runs, but busy_ stays clear while the
// dialog is up, so commands started meanwhile are not turned away.
bool Commands::makeArchive(bool dun, bool modeless) {
    if (busy_) return false;
    NewArchiveModel dialog(dun);
    surface_.showNewArchiveDialog(dialog, modeless);
    return true;
}

} // namespace window
