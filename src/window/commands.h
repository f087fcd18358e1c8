#pragma once
// The commands of the main window, free of any widget: they read and change the window model,
// talk to the user through the interaction and call the engine picked by `TF`. The Qt window
// forwards its buttons and menu items here and then shows the model again.
#include "common/interaction.h"
#include "common/window_model.h"
#include "window/engines.h"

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
};

/// Which mouse button was released over the list.
enum class MouseButton { Left, Right, Middle };

class Commands {
public:
    Commands(common::WindowModel& model, common::Interaction& ui, Engines& engines, Surface& surface);

    common::WindowModel& model() { return model_; }
    common::Interaction& ui() { return ui_; }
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
    void extractRowsTo(const std::string& folder);
    void extractRarTo(const std::string& folder);
    void extractForeignTo(const std::string& folder);
    void chooseAndExtractForeign();
    void chooseAndExtractRar();

    common::WindowModel& model_;
    common::Interaction& ui_;
    Engines& engines_;
    Surface& surface_;
    bool busy_ = false;
};

} // namespace window
