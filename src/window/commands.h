#pragma once
// The commands of the main window, free of any widget: they read and change the window model,
// talk to the user through the interaction and call the engine picked by `TF`. The Qt window
// forwards its buttons and menu items here and then shows the model again.
#include "common/interaction.h"
#include "common/window_model.h"
#include "sevenzip/archive_edit.h"
#include "window/engines.h"
#include "writers/tar_edit.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace window {

struct NewArchiveModel;

/// Windows the commands open; the Qt window implements them, tests record them.
class Surface {
public:
    virtual ~Surface() = default;
    virtual void showInfoWindow() = 0;    // `frInfo`, modal
    virtual void showCommentWindow() = 0; // `Form2`, modal
    /// `frPic` with the caption; an empty `file` (or one that cannot be loaded) shows the placeholder.
    virtual void showPicture(const std::string& caption, const std::string& file) = 0;
    virtual void showTextViewer() = 0;   // `frViewer`, not modal, filled from the model
    virtual void showAbout() = 0;        // `frmAbout`, modal
    /// A new-archive dialog, already filled; modal unless `modeless`.
    virtual void showNewArchiveDialog(NewArchiveModel& dialog, bool modeless) = 0;
    /// Closes the main window, which ends the program.
    virtual void closeMainWindow() = 0;
    /// Shows the model again in the middle of a command (before a step that may ask or fail).
    virtual void refreshList() {}
    /// An entry was written to `file` and handed to an application (double-click, "View with
    /// Notepad"): the window watches it, to offer updating `archive` when it is saved.
    virtual void watchOpenedEntry(const std::string& archive, const std::string& entry, const std::string& file) {}
    /// Whether Preview offers an entry ending in `extension` (upper case, no dot): the fixed list of
    /// picture endings, and whatever else the picture viewer reads.
    virtual bool showsPictureExtension(const std::string& extension) const;
};

/// Keeps the password given for the open archive in memory while that archive stays open, so that
/// its commands (extraction, edits, preview) do not ask again. Only the archive's password windows
/// (the own formats', RAR's and 7z's) are answered this way; it is never written anywhere and is
/// wiped when dropped.
class KeptPassword final : public common::ForwardingInteraction {
public:
    KeptPassword(common::Interaction& inner, const std::string& openArchive)
        : ForwardingInteraction(inner), openArchive_(openArchive) {}
    ~KeptPassword() override { forget(); }
    KeptPassword(const KeptPassword&) = delete;
    KeptPassword& operator=(const KeptPassword&) = delete;

    std::string askPassword(std::string_view title, std::string_view prompt) override;
    void showMessage(common::MessageKind kind, std::string_view title, std::string_view text) override;
    void beginOperation() override;

    /// After an operation: the password the user gave in it is kept for the archive now open, unless
    /// the operation failed (a critical message came after it) or nothing is open.
    void endOperation(bool archiveShown);
    /// Drops the kept password (another archive is opened, the archive is gone).
    void forget();
    bool holds() const { return !kept_.empty(); }
    /// Whether the user was asked for a password in the running operation.
    bool askedUser() const { return askedUser_; }

private:
    static void wipe(std::string& s);
    const std::string& openArchive_;
    std::string kept_, keptFor_, given_;
    bool usedKept_ = false, askedUser_ = false, failedAfter_ = false;
};

/// Which mouse button was released over the list.
enum class MouseButton { Left, Right, Middle };

class Commands {
public:
    Commands(common::WindowModel& model, common::Interaction& ui, Engines& engines, Surface& surface);

    common::WindowModel& model() { return model_; }
    common::Interaction& ui() { return ui_; }
    /// The password kept for the open archive.
    KeptPassword& keptPassword() { return keeper_; }
    Engines& engines() { return engines_; }
    Surface& surface() { return surface_; }

    /// True while a command runs; every command refuses to start then (returns false).
    bool busy() const { return busy_; }

    // ---- opening ----
    bool openCommand();                       // "Open" and "&Open Archive"
    bool openPath(const std::string& path);   // steps after the file dialog
    /// Opens `path` as `kind` ("KEL", "DUN", "RAR", "ZIP") the way the command-line switches do.
    bool openAs(const std::string& kind, const std::string& path);

    // ---- extraction ----
    bool extractSelected(bool checkOpen = true);
    bool extractAll(bool checkOpen = true);
    bool extractSelectedBeside();
    bool extractAllBeside();
    bool foreignExtractTo();     // "Acti&on" > "Extract Archive to..."
    bool foreignExtractBeside(); // "Acti&on" > "Extract Archive [ Beside Archive ]"
    bool rarExtractTo();         // "&RAR Action" > "Extract Archive to..."
    bool rarExtractBeside();
    bool rarTest();

    // ---- viewing and running ----
    bool viewInText();
    bool viewWithNotepad();
    bool preview();
    bool doubleClick();
    /// Whether the pop-up menu "MenuKLIK" is offered for a release of `button` over the list.
    bool popupAllowed(MouseButton button) const;
    /// A foreign archive whose reader extracts: its pop-up menu offers only the two extractions.
    bool foreignExtractable() const;

    // ---- "Edit" menu ----
    bool addFiles();
    /// Add Files with the files given (dropped on the window) instead of chosen.
    bool addPaths(const std::vector<std::string>& files);
    /// Puts the edited file `edited` into `archive` in place of `entry`, as one rewrite of the archive
    /// (a copy beside it takes the change, then replaces it whole); the archive must still be the
    /// open one and editable. Says what failed; the archive then stays as it was.
    bool updateEntry(const std::string& archive, const std::string& entry, const std::string& edited);
    /// The question asked before updateEntry when an opened entry was saved.
    static std::string updateQuestion(const std::string& entry, const std::string& archive);
    /// Whether the open archive takes new files (Add Files is offered).
    bool editable() const;
    /// The selected entries written into `folder` (an entry list dragged out), with the overwrite
    /// questions and the safe writer of Extract Selected.
    bool extractSelectedInto(const std::string& folder);
    bool deleteFile();
    bool viewComment();
    bool convertArchive();
    bool testArchive();

    bool infoArchive();

    // ---- new archives ----
    /// "Make KEL" / "Make DUN": a fresh dialog.
    bool makeArchive(bool dun, bool modeless = false);
    /// OK of a new-archive dialog; true when the dialog closes. `hideDialog` runs once the checks
    /// passed, before the archive is made.
    bool newArchiveOk(NewArchiveModel& dialog, const std::function<void()>& hideDialog = {});

    /// The main window's load steps that are repeated after the open archive was deleted:
    /// columns made again, an empty list.
    void resetList();

    /// The folder view's folder ("" for the top) while that view is shown, std::nullopt in the flat
    /// list: Extract Selected then writes each entry with its path below that folder.
    void setViewFolder(std::optional<std::string> folder) { viewFolder_ = std::move(folder); }

    /// The caption for an open archive: "Bramble >>>> " + path.
    void showOpened(const std::string& path);

private:
    /// OK of a new-archive dialog for a kind other than KEL and DUN (TAR, compressed TAR, 7z).
    void createOtherKind(NewArchiveModel& dialog);
    /// Runs `work` unless another command runs; false when refused.
    bool guarded(const std::function<void()>& work);
    bool requireOpen(); // the "Please Open Archive First..." test
    void dispatchOpen(const std::string& path);
    /// The message for a file no reader knows (after it was listed as a foreign archive).
    void reportUnknownKind(const std::string& path);
    /// Empties the list (making the seven columns again for `ownColumns`) and shows `path` before a reader runs.
    void beginOpening(const std::string& path, bool ownColumns);
    void endOpening();
    OwnEngine& own();
    std::vector<std::string> selectedNames() const;
    bool readableArchive(const std::string& path);
    /// OK of a new-archive dialog set to ZIP.
    bool newZipOk(NewArchiveModel& dialog, const std::function<void()>& hideDialog);
    /// A ZIP archive is open (the Edit menu's Add Files and Delete File rewrite it).
    bool openZip() const;
    /// How the open archive is rewritten by the Edit menu; None for a kind that is not edited.
    enum class EditKind { None, Own, Zip, Tar, SevenZip };
    EditKind editKind() const;
    /// Says that the open archive's kind is not edited; true when it said so.
    bool refusedKind();
    /// The stored name of row `i` of a foreign listing (without the encryption mark).
    std::string foreignEntryName(std::size_t i) const;
    /// Whether row `i` of a foreign listing is a folder, and whether any row is encrypted.
    bool foreignFolderRow(std::size_t i) const;
    bool foreignEncrypted() const;
    /// Add Files and Delete File on TAR (plain or compressed) and 7z, the list shown again after.
    void addToTarOr7z(EditKind kind, const std::vector<std::string>& files);
    void deleteFromTarOr7z(EditKind kind, const std::vector<std::string>& names);
    /// Says what a TAR rewrite left out and, when it failed, why; true when it succeeded.
    bool reportTar(const writers::TarResult& result);
    /// Says the 7-Zip library's failures.
    /// Asked between the pieces of a rewrite: false once the user pressed Cancel.
    std::function<bool()> stillWanted();
    hatch::SevenZipReport sevenZipFailures();
    /// The archive removed under its lock (its last entry deleted); false after saying what failed.
    bool removeArchiveFile(const std::string& archive);
    /// Row `i` of an extractable foreign archive written into a folder of its own in the working
    /// folder (so that no earlier opening is asked about): the file, or std::nullopt.
    std::optional<std::filesystem::path> extractForeignRow(std::size_t i);
    /// Double-click and "View with Notepad" on a foreign archive (`editor`: the text editor).
    void openForeignRows(bool editor);
    /// The stored names of the selected rows of an open ZIP.
    std::vector<std::string> selectedZipEntries() const;
    void extractRowsTo(const std::string& folder);
    void extractRarTo(const std::string& folder);
    void extractForeignTo(const std::string& folder);
    void chooseAndExtractForeign();
    void chooseAndExtractRar();

    common::WindowModel& model_;
    common::Interaction& outer_;
    KeptPassword keeper_;
    common::Interaction& ui_; // the keeper, in front of the user's interaction
    Engines& engines_;
    Surface& surface_;
    bool busy_ = false;
    std::optional<std::string> viewFolder_;
    std::optional<std::vector<std::filesystem::path>> givenFiles_; // addPaths: Add Files without the chooser
    int openings_ = 0; // foreign entries opened: each gets a folder of its own
};

} // namespace window
