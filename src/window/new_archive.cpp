/*
 * Keeps the state of the new-archive dialogs consistent and turns it into an archive when OK is
 * pressed. Files and folders come in through addSingleFilePath and AddFolderToList: lstFile and
 * lstDir serve the own engine, while picked holds just what was chosen, for the ZIP, TAR and 7z
 * writers. The kind index selects the suffix, the password rule and the list that must not be
 * empty. newArchiveOk checks the lists, makes sure of a save path, hides the dialog and then hands
 * over to newZipOk, createOtherKind or the own engine, after which the new archive is normally
 * opened in the window.
 */
#include "window/new_archive.h"

#include "common/names.h"
#include "common/text.h"
#include "formats/files.h"
#include "formats/helpers.h"
#include "formats/zip_writer.h"
#include "platform/platform.h"
#include "window/commands.h"
#include "window/messages.h"

#include <algorithm>
#include <filesystem>

namespace window {

namespace fs = std::filesystem;
using common::MessageKind;

namespace {

/// A folder path as the chooser may give it ("/a/b/") without its trailing separator.
std::string withoutTrailingSeparator(std::string path) {
    while (path.size() > 1 && common::isSeparator(path.back())) path.pop_back();
    // The root "/" comes back unchanged, because the loop stops at one character.
    return path;
}

bool listedIgnoringCase(const std::vector<std::string>& list, std::string_view text) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return common::iequals(s, text); });
}

// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. "é" is the
// two bytes C3 A9, of which only C3 is counted.
std::size_t characterCount(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool kindSuffixOf(const ArchiveKind& kind, const std::string& name) {
    const std::string lower = common::toLowerAscii(name);
    return std::any_of(kind.suffixes.begin(), kind.suffixes.end(), [&](const std::string& suffix) {
        // The strict comparison means a file named just ".zip" does not count as having the
        // suffix: it has nothing in front of it. Suffixes in kinds() must be lower case, since
        // only the name is folded.
        return lower.size() > suffix.size() && common::endsWith(lower, suffix);
    });
}

bool nonEmptyFile(const std::string& path) {
    std::error_code ec;
    // file_size reports failure as the largest possible number, which would pass the "> 0" test,
    // so ec has to be looked at afterwards.
    return platform::isFile(path) && fs::file_size(path, ec) > 0 && !ec;
}

} // namespace

std::string passwordStrength(std::size_t length) {
    // Each bound belongs to the lower grade: 3 is still "Very Weak", 4 is "Weak", 15 is "Very
    // Good" and 16 is "Strong".
    if (length <= 3) return "[o] Very Weak";
    if (length <= 6) return "[o] Weak";
    if (length <= 9) return "[-] Standard";
    if (length <= 12) return "[-] Good";
    if (length <= 15) return "[x] Very Good";
    return "[x] Strong";
}

// Counts characters, not bytes: four "é" take 8 bytes but are graded as 4, "Weak" instead of
// "Standard".
std::string NewArchiveModel::strengthText() const { return passwordStrength(characterCount(txtPass)); }

const std::vector<std::string>& NewArchiveModel::compressionChoices() {
    static const std::vector<std::string> choices = {"No Compress", "Low", "Standard", "High", "Best"};
    return choices;
}

void NewArchiveModel::setCompressionText(const std::string& text) {
    const auto& c = compressionChoices();
    // The match is exact, case included, so "best" becomes "Standard". The level lookups compare
    // against these same words.
    cbComp = std::find(c.begin(), c.end(), text) != c.end() ? text : "Standard";
}

bool NewArchiveModel::addSingleFile(common::Interaction& ui) {
    auto file = ui.chooseFile({}, msg::kSingleFileFilter, false);
    if (!file || file->empty()) return false;
    return addSingleFilePath(file->string(), ui);
}

// Adds the file to all four lists or to none: each refusal returns before the first push_back.
bool NewArchiveModel::addSingleFilePath(const std::string& path, common::Interaction& ui) {
    const std::string name = common::FileNamePart(path);
    // Two single files of one name would collide at the archive's root.
    if (formats::IsAlreadyListed(name, lstDirAdd, ui)) return false;
    // A FIFO or a device has nothing to pack and would hang the packing: refused by name.
    if (const std::string problem = platform::inputProblem(path); problem.starts_with("not a regular file")) {
        ui.showMessage(common::MessageKind::Critical, msg::kTitle, path + ": " + problem);
        return false;
    }
    // TAR and 7z keep empty files as they keep everything else.
    if (ownKind() ? !nonEmptyFile(path) : !platform::isFile(path)) return false;
    // lstFile and lstDir must grow together, since entry i of one is the base folder of entry i of
    // the other.
    picked.push_back(path);
    lstFile.push_back(path);
    lstDir.push_back(common::FolderPart(path));
    lstDirAdd.push_back(name);
    return true;
}

bool NewArchiveModel::addByFolder(common::Interaction& ui) {
    auto chosen = ui.chooseFolder({}, msg::kSelectLocation);
    if (!chosen || chosen->empty()) return false;
    const std::string folder = withoutTrailingSeparator(chosen->string());
    // Folders stand in lstDirAdd as full paths and single files as bare names, so a full path is
    // what has to be looked up here. The separator is stripped first, or "/a/b/" would not match
    // an earlier "/a/b".
    if (listedIgnoringCase(lstDirAdd, folder)) {
        ui.showMessage(MessageKind::Critical, msg::kCaution, "Path [ " + folder + std::string(msg::kFolderAdded));
        return false;
    }
    AddFolderToList(folder, ui);
    return true;
}

void NewArchiveModel::AddFolderToList(const std::string& folderIn, common::Interaction& ui) {
    const std::string folder = withoutTrailingSeparator(folderIn);
    // The folder's parent is the base, so entry names start with the folder's own name.
    const std::string base = common::FolderPart(folder);
    formats::CollectFolderFiles(folder, lstFile, lstDir, base, ui);
    lstDirAdd.push_back(folder);
    picked.push_back(folder);
}

void NewArchiveModel::saveBesideFolder(const std::string& folder) {
    // For KEL, "/a/b/" gives "/a/b.kel"; with the separator left on it would be "/a/b/.kel", a
    // file inside the folder.
    txtPath = withoutTrailingSeparator(folder) + std::string(extension());
}

// Empties picked as well, because the ZIP, TAR and 7z writers build from it. Kind, save path,
// password and comment stay as they are.
void NewArchiveModel::reset() {
    lstFile.clear();
    lstDir.clear();
    lstDirAdd.clear();
    picked.clear();
}

bool NewArchiveModel::browseSavePath(common::Interaction& ui) {
    std::string filter = dun ? std::string(msg::kDunFilter) : std::string(msg::kKelFilter);
    if (!ownKind()) {
        filter = currentKind().label + " Archive|";
        // The first suffix follows the bar directly and later ones get a semicolon: TAR+gzip gives
        // "TAR+gzip Archive|*.tar.gz;*.tgz".
        for (const auto& suffix : currentKind().suffixes) filter += (filter.back() == '|' ? "*" : ";*") + suffix;
    }
    auto file = ui.chooseFile({}, filter, true);
    if (!file || file->empty()) return false;
    txtPath = file->string();
    // "pack" means "pack.kel", as the filter says; a name with an extension of its own stays as typed.
    const std::string name = common::FileNamePart(txtPath);
    // The search starts at the second character, so a leading dot is not taken for an extension:
    // ".notes" becomes ".notes.kel", while "a.txt" stays.
    if (ownKind() && name.find('.', 1) == std::string::npos) txtPath += extension();
    // The other kinds are told by their suffix: a name without one gets it.
    if (!ownKind() && !kindSuffixOf(currentKind(), name)) txtPath += extension();
    if (std::find(pathHistory.begin(), pathHistory.end(), txtPath) == pathHistory.end())
        pathHistory.push_back(txtPath);
    return true;
}

bool NewArchiveModel::loadComment(common::Interaction& ui) {
    auto file = ui.chooseFile({}, msg::kTextFilter, false);
    if (!file || file->empty()) return false;
    auto text = formats::readWholeFileChecked(*file);
    // A file that cannot be read leaves the earlier comment and its path untouched; both change
    // together below.
    if (!text) return false;
    txtDest = common::decodeLegacyText(*text);
    txtLoad = file->string();
    return true;
}

// The position in this list is the value of `kind`, and 0 must remain the own format, as ownKind
// and extension test for it. Fields left out take the defaults of ArchiveKind: a level, but no
// password, comment or volumes.
const std::vector<ArchiveKind>& NewArchiveModel::kinds() const {
    static const std::vector<ArchiveKind> kel = {
        {"KEL", {".kel"}, true, true, true, false},
        {"TAR", {".tar"}, false},
        {"TAR+gzip", {".tar.gz", ".tgz"}},
        {"TAR+xz", {".tar.xz", ".txz"}},
        {"TAR+zstd", {".tar.zst", ".tzst"}},
        {"TAR+bzip2", {".tar.bz2", ".tbz2"}},
        {"7z", {".7z"}, true, true, false, true},
        {"ZIP", {".zip"}, true, true, true, false},
    };
    // A copy with only the first entry replaced, so an index above 0 means the same kind in both
    // dialogs.
    static const std::vector<ArchiveKind> dunKinds = [] {
        auto list = kel;
        list[0] = {"DUN", {".dun"}, true, true, true, false};
        return list;
    }();
    return dun ? dunKinds : kel;
}

void NewArchiveModel::setKind(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= kinds().size() || index == kind) return;
    // Taken before `kind` changes, because extension() answers for the current kind.
    const std::string old(extension());
    kind = index;
    // The path is folded for the comparison only. Going from TAR+gzip to 7z, "/a/b.TAR.GZ" loses
    // its last 7 characters and becomes "/a/b.7z"; a path with another ending is left alone.
    if (!txtPath.empty() && common::endsWith(common::toLowerAscii(txtPath), old))
        txtPath = txtPath.substr(0, txtPath.size() - old.size()) + std::string(extension());
    // A kind without passwords drops the typed one, so that no password is carried along unseen.
    if (!currentKind().password) setAddPassword(false);
    if (!isKind("7z")) encryptNames = false;
}

bool NewArchiveModel::setKindNamed(std::string_view label) {
    for (std::size_t i = 0; i < kinds().size(); ++i)
        if (kinds()[i].label == label) {
            // setKind does nothing when this kind is already chosen; the label was found all the
            // same, so the answer is true.
            setKind(static_cast<int>(i));
            return true;
        }
    return false;
}

void NewArchiveModel::setKelx(bool checked, common::Interaction& ui) {
    if (!checked) {
        kelx = false;
        // newArchiveOk recognises an installer by a non-empty installerDataPath, not by kelx, so
        // the path has to be cleared with the box.
        installerDataPath.clear();
        installerFolder.clear();
        return;
    }
    auto folder = ui.chooseFolder({}, msg::kSelectLocation);
    if (!folder || folder->empty()) {
        kelx = false;
        return;
    }
    kelx = true;
    installerFolder = withoutTrailingSeparator(folder->string());
    installerDataPath = (fs::path(installerFolder) / "Data.dat").string();
}

void NewArchiveModel::setAddPassword(bool checked) {
    addPassword = checked;
    if (!checked) {
        txtPass.clear();
        // Encrypted names need a password, so the option goes when the password does.
        encryptNames = false;
    }
}

std::string NewArchiveModel::toolTipFor(const std::string& line) {
    return "item selected : " + line + "; " + "Type : " + (platform::isFolder(line) ? "Folder" : "File");
}

// ---- OK ----

bool Commands::newArchiveOk(NewArchiveModel& dialog, const std::function<void()>& hideDialog) {
    // Set once the checks and the path prompt are passed. The early returns leave it false, which
    // tells the caller that the dialog should stay open.
    bool closes = false;
    bool started = guarded([&] {
        if (dialog.isKind("ZIP")) {
            closes = newZipOk(dialog, hideDialog);
            return;
        }
        // The own engine is given files only, so a folder that yielded no files is not enough. The
        // other kinds work from picked, where a chosen folder counts by itself.
        if (dialog.ownKind() ? dialog.lstFile.empty() : dialog.picked.empty()) {
            ui_.showMessage(MessageKind::Warning, msg::kTitle, msg::kAddFilesFirst);
            return;
        }
        // Remembered before browseSavePath fills txtPath; the later SetupduN call depends on
        // whether the path was there beforehand.
        const bool pathWasSet = !dialog.txtPath.empty();
        if (!pathWasSet && !dialog.browseSavePath(ui_)) return;
        closes = true;
        if (hideDialog) hideDialog();
        if (!dialog.ownKind()) {
            createOtherKind(dialog);
            return;
        }

        CreateRequest request;
        request.dun = dialog.dun;
        request.files = dialog.lstFile;
        request.bases = dialog.lstDir;
        request.compression = dialog.cbComp;
        request.password = dialog.addPassword ? dialog.txtPass : std::string();
        request.comment = dialog.txtDest;
        // An installer's archive is written to Data.dat in the installer folder instead of the
        // save path, and the installer program is put beside it once the archive has been made.
        const bool installer = !dialog.dun && !dialog.installerDataPath.empty();
        request.archivePath = installer ? dialog.installerDataPath : dialog.txtPath;
        request.convertToVav = dialog.dun && dialog.ckConv;

        const std::string kind = dialog.dun ? "DUN" : "KEL";
        OwnEngine& engine = engines_.own(kind);
        engine.CreateArchive(model_, request, ui_);
        if (installer) engines_.InstallInstallerProgram(dialog.installerFolder);

        // A converted archive is not opened in the window, so the steps below are left out.
        if (request.convertToVav) {
            ui_.busyHide();
            return;
        }
        model_.TF = kind;
        model_.txt = dialog.txtPath;
        if (!dialog.dun && pathWasSet) model_.SetupduN();
        engine.OpenArchive(model_, request.archivePath, ui_);
        // Written again after OpenArchive, which is handed the model. For an installer, txt now
        // names Data.dat, while the caption below still uses the save path.
        model_.TF = kind;
        model_.txt = request.archivePath;
        model_.editMenuVisible = true;
        model_.focusedRow = -1;
        ui_.busyHide();
        model_.caption = std::string(msg::kNewCaptionPrefix) + common::FileNamePart(dialog.txtPath) + "]";
    });
    return started && closes;
}

// Returns false only while the dialog is still showing. Once it is hidden the answer is true, even
// when collecting or writing fails.
bool Commands::newZipOk(NewArchiveModel& dialog, const std::function<void()>& hideDialog) {
    if (dialog.picked.empty()) {
        ui_.showMessage(MessageKind::Warning, msg::kTitle, msg::kAddFilesFirst);
        return false;
    }
    if (dialog.txtPath.empty() && !dialog.browseSavePath(ui_)) return false;
    if (hideDialog) hideDialog();
    // Every file, link and folder added, named from the folder's own name on.
    std::vector<formats::zip::ZipInput> inputs;
    formats::zip::ZipSettings settings;
    // Falls back to level 6 when levelOf has no number for the choice.
    settings.level = formats::zip::levelOf(dialog.cbComp).value_or(6);
    settings.password = dialog.addPassword ? dialog.txtPass : std::string();
    settings.comment = dialog.txtDest;
    // createZip runs only when collecting succeeded, and the archive is opened only when both did.
    // The caption is set after dispatchOpen so that the new-archive wording is the one that stays.
    if (formats::zip::collectInputs(dialog.picked, inputs, ui_) &&
        formats::zip::createZip(dialog.txtPath, inputs, settings, ui_)) {
        dispatchOpen(dialog.txtPath);
        model_.caption = std::string(msg::kNewCaptionPrefix) + common::FileNamePart(dialog.txtPath) + "]";
    }
    ui_.busyHide();
    return true;
}

} // namespace window
