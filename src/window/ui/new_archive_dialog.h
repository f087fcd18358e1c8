#pragma once
// The new-archive dialogs: `frArchive2` (KEL) and `frArchive` (DUN), one class with the format
// as its parameter. The rules live in NewArchiveModel; this shows them.
#include "appearance/ui/chameleon_button.h"
#include "window/new_archive.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>

namespace window {

class Commands;

class NewArchiveDialog : public QDialog {
    Q_OBJECT
public:
    NewArchiveDialog(const NewArchiveModel& model, Commands& commands, QWidget* owner);

    NewArchiveModel& model() { return model_; }
    /// Shows the model's lists and fields again.
    void showModel();

    QTabWidget* tabs;
    QListWidget* lstDirAdd;   // NOLINT(readability-identifier-naming): fixed name
    QComboBox* txtPath;       // NOLINT(readability-identifier-naming): fixed name
    QComboBox* cbComp;        // NOLINT(readability-identifier-naming): fixed name
    QComboBox* cbKind;        // the kind of archive: the dialog's own, TAR, TAR+gzip ..., 7z, ZIP
    QLineEdit* txtVolume;     // 7z: volume size in bytes
    QCheckBox* ckPwd;         // NOLINT(readability-identifier-naming): fixed name
    QGroupBox* passwordFrame;
    QLineEdit* txtPass;       // NOLINT(readability-identifier-naming): fixed name
    QCheckBox* ckShow;        // NOLINT(readability-identifier-naming): fixed name
    QLabel* lblStat;          // NOLINT(readability-identifier-naming): fixed name
    QCheckBox* convert;       // `kelx` (KEL) or `ckConv` (DUN)
    QCheckBox* ckEncryptNames; // 7z: the file names encrypted with the password
    QPlainTextEdit* txtDest;  // NOLINT(readability-identifier-naming): fixed name
    QComboBox* txtLoad;       // NOLINT(readability-identifier-naming): fixed name
    QLabel* installerLabel;
    QLabel* installerPath;
    QMenu* addMenu;
    QAction* singleFile;
    QAction* byFolder;
    appearance::chameleonButton *cmdAdd, *cmdReset, *cmdBrowse, *cmdOK, *cmdCancel, *cmdLoad;

    /// OK; true when the dialog closed.
    bool ok();

private:
    void buildArchivePage(QWidget* page);
    void buildCommentPage(QWidget* page);
    void takeFields();
    /// Enables the choices the chosen kind has.
    void applyKind();

    NewArchiveModel model_;
    Commands& commands_;
};

} // namespace window
