/*
 * Builds the New Archive dialog's two pages and keeps their widgets in step with the dialog's own
 * copy of the model. Most handlers write one change into that copy; those whose change can affect
 * other widgets then show it again through `showModel`, which ends in `applyKind` to enable or
 * hide what the chosen archive kind allows. OK takes the fields once more, hands the model to the
 * commands, and either closes the dialog or brings it back with the model's present values.
 * Widgets set from the model have their signals blocked wherever the echo would run a handler
 * needlessly.
 */
#include "window/ui/new_archive_dialog.h"

#include "window/commands.h"
#include "window/ui/qt_text.h"
#include "window/ui/small_dialogs.h"

#include <QSignalBlocker>

namespace window {

// The model comes in by const reference and is copied, so edits here don't reach the caller's
// object. Both pages, the buttons and the installer labels must exist before the closing
// `showModel`, which touches widgets on all of them. `model_.dun` must be set beforehand, as it
// picks names, captions and the convert box's meaning while the pages are built.
NewArchiveDialog::NewArchiveDialog(const NewArchiveModel& model, Commands& commands, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      model_(model), commands_(commands) {
    setObjectName(model_.dun ? QStringLiteral("frArchive") : QStringLiteral("frArchive2"));
    setWindowTitle(QStringLiteral("New Archive"));
    setWindowIcon(programIcon());
    setFixedSize(592, 356);
    // The dialog's texts are laid out for Tahoma 8.25, not the desktop's larger default.
    setFont(tahoma(8.25));

    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("TabStrip1"));
    tabs->setGeometry(4, 4, 584, 282);
    auto* archivePage = new QWidget;
    auto* commentPage = new QWidget;
    tabs->addTab(archivePage, QStringLiteral("Archive"));
    tabs->addTab(commentPage, QStringLiteral("Comment"));
    buildArchivePage(archivePage);
    buildCommentPage(commentPage);

    cmdOK = skinnedButton(this, "OK", "cmdOK", QRect(408, 292, 81, 29));
    cmdCancel = skinnedButton(this, "Cancel", "cmdCancel", QRect(496, 292, 81, 29));

    installerLabel = new QLabel(QStringLiteral("Location KeL Installer :"), this);
    installerLabel->setGeometry(8, 330, 130, 17);
    installerPath = new QLabel(this);
    installerPath->setObjectName(QStringLiteral("lblInstaller"));
    installerPath->setGeometry(140, 330, 444, 17);

    // OK doesn't accept the dialog directly: `ok` decides, from the outcome of the command,
    // whether it closes.
    connect(cmdOK, &appearance::chameleonButton::Click, this, [this] { ok(); });
    connect(cmdCancel, &appearance::chameleonButton::Click, this, &QDialog::reject);
    showModel();
}

// Fills the Archive page. Combo boxes get their items before their signals are connected: the
// first item added to an empty box becomes current and emits, which would otherwise overwrite the
// model's compression text and kind with the first choice.
void NewArchiveDialog::buildArchivePage(QWidget* page) {
    auto* files = new QGroupBox(QStringLiteral("File && Folder to be archived"), page);
    files->setGeometry(8, 4, 465, 124);
    lstDirAdd = new QListWidget(files);
    lstDirAdd->setObjectName(QStringLiteral("lstDirAdd"));
    lstDirAdd->setGeometry(8, 20, 449, 96);
    connect(lstDirAdd, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { lstDirAdd->setToolTip(qs(NewArchiveModel::toolTipFor(ss(item->text())))); });

    cmdAdd = skinnedButton(page, "Add", "cmdAdd", QRect(482, 14, 81, 29));
    cmdReset = skinnedButton(page, "Reset", "cmdReset", QRect(482, 50, 81, 29));

    addMenu = new QMenu(QStringLiteral("Add"), this);
    singleFile = addMenu->addAction(QStringLiteral("Single File"));
    singleFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
    byFolder = addMenu->addAction(QStringLiteral("By Folder"));
    byFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    // The actions are added to the dialog as well as the menu, so that their shortcuts work while
    // the popup is closed.
    addAction(singleFile);
    addAction(byFolder);
    connect(cmdAdd, &appearance::chameleonButton::Click, this,
            [this] { addMenu->popup(cmdAdd->mapToGlobal(QPoint(0, 27))); });
    connect(singleFile, &QAction::triggered, this, [this] {
        model_.addSingleFile(commands_.ui());
        showModel();
    });
    connect(byFolder, &QAction::triggered, this, [this] {
        model_.addByFolder(commands_.ui());
        showModel();
    });
    connect(cmdReset, &appearance::chameleonButton::Click, this, [this] {
        model_.reset();
        showModel();
    });

    auto* save = new QGroupBox(model_.dun ? QStringLiteral("Save Archive to...") : QStringLiteral("Save Archive to...."),
                               page);
    save->setGeometry(8, 130, 465, 52);
    txtPath = new QComboBox(save);
    txtPath->setObjectName(QStringLiteral("txtPath"));
    txtPath->setGeometry(8, 20, 361, 24);
    cmdBrowse = skinnedButton(save, "Browse", "cmdBrowse", QRect(376, 17, 81, 29));
    connect(cmdBrowse, &appearance::chameleonButton::Click, this, [this] {
        model_.browseSavePath(commands_.ui());
        showModel();
    });
    // `activated` comes from a choice by the user, not from `setCurrentIndex`, so refilling the
    // box never writes a path back.
    connect(txtPath, &QComboBox::activated, this, [this](int) { model_.txtPath = ss(txtPath->currentText()); });

    auto* compLabel = new QLabel(QStringLiteral("Type Compress :"), page);
    compLabel->setGeometry(482, 88, 102, 17);
    cbComp = new QComboBox(page);
    cbComp->setObjectName(QStringLiteral("cbComp"));
    cbComp->setEditable(true);
    for (const auto& c : NewArchiveModel::compressionChoices()) cbComp->addItem(qs(c));
    cbComp->setGeometry(482, 106, 91, 24);
    // The model may keep something other than what was typed. When it does, the box is set back to
    // the model's text with its signals blocked, or the correction would enter this handler again.
    connect(cbComp, &QComboBox::editTextChanged, this, [this](const QString& text) {
        model_.setCompressionText(ss(text));
        if (qs(model_.cbComp) != text) {
            QSignalBlocker block(cbComp);
            cbComp->setEditText(qs(model_.cbComp));
        }
    });

    auto* kindLabel = new QLabel(QStringLiteral("Kind :"), page);
    kindLabel->setGeometry(482, 136, 91, 17);
    cbKind = new QComboBox(page);
    cbKind->setObjectName(QStringLiteral("cbKind"));
    for (const auto& k : model_.kinds()) cbKind->addItem(qs(k.label));
    cbKind->setGeometry(482, 154, 91, 24);
    // A new kind changes which options apply, so the whole model is shown again, not just this
    // box.
    connect(cbKind, &QComboBox::currentIndexChanged, this, [this](int index) {
        model_.setKind(index);
        showModel();
    });
    auto* volumeLabel = new QLabel(QStringLiteral("Volume bytes :"), page);
    volumeLabel->setGeometry(482, 184, 91, 17);
    txtVolume = new QLineEdit(page);
    txtVolume->setObjectName(QStringLiteral("txtVolume"));
    txtVolume->setGeometry(482, 202, 91, 22);

    ckPwd = new QCheckBox(QStringLiteral("Add Password"), page);
    ckPwd->setObjectName(QStringLiteral("ckPwd"));
    ckPwd->setGeometry(8, 200, 110, 20);
    passwordFrame = new QGroupBox(QStringLiteral("Password"), page);
    passwordFrame->setGeometry(120, 184, 353, 46);
    passwordFrame->setEnabled(false);
    txtPass = new QLineEdit(passwordFrame);
    txtPass->setObjectName(QStringLiteral("txtPass"));
    txtPass->setEchoMode(QLineEdit::Password);
    txtPass->setGeometry(8, 18, 128, 22);
    ckShow = new QCheckBox(QStringLiteral("Show Password"), passwordFrame);
    ckShow->setObjectName(QStringLiteral("ckShow"));
    ckShow->setGeometry(142, 20, 112, 18);
    lblStat = new QLabel(QStringLiteral("****"), passwordFrame);
    lblStat->setObjectName(QStringLiteral("lblStat"));
    lblStat->setGeometry(256, 20, 92, 18);
    lblStat->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblStat->setFont(tahoma(8.25, true));
    lblStat->setStyleSheet(QStringLiteral("color: red;"));
    // `applyKind` runs here because whether file names can be encrypted is asked of the model
    // again after the password setting changed. Clearing the box on untick also empties the
    // model's password, through the `textChanged` handler below.
    connect(ckPwd, &QCheckBox::toggled, this, [this](bool on) {
        model_.setAddPassword(on);
        passwordFrame->setEnabled(on);
        applyKind();
        if (on) txtPass->setFocus();
        else txtPass->clear();
    });
    connect(ckShow, &QCheckBox::toggled, this, [this](bool on) {
        model_.showPassword = on;
        txtPass->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
        txtPass->setFocus();
    });
    // The model must take the new text before `strengthText` is asked, since the strength is
    // worked out from the model. Until the first edit the label keeps its initial "****".
    connect(txtPass, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_.txtPass = ss(text);
        lblStat->setText(qs(model_.strengthText()));
    });

    convert = new QCheckBox(model_.dun ? QStringLiteral("Convert Archive to VAV")
                                       : QStringLiteral("Convert Archive to KeL Installer"),
                            page);
    convert->setObjectName(model_.dun ? QStringLiteral("ckConv") : QStringLiteral("kelx"));
    QFont bold = convert->font();
    bold.setBold(true);
    convert->setFont(bold);
    convert->setGeometry(8, 234, 400, 20);
    // In the convert box's place, which only the own formats show.
    ckEncryptNames = new QCheckBox(QStringLiteral("Encrypt file names"), page);
    ckEncryptNames->setObjectName(QStringLiteral("ckEncryptNames"));
    ckEncryptNames->setGeometry(8, 234, 400, 20);
    ckEncryptNames->setVisible(false);
    // A tick counts only while the model says names can be encrypted; otherwise false is stored.
    connect(ckEncryptNames, &QCheckBox::toggled, this, [this](bool on) { model_.encryptNames = on && model_.namesEncryptable(); });
    // `clicked`, unlike `toggled`, isn't emitted by `setChecked`, so `showModel` can set the box
    // without a blocker. It is shown again afterwards because `setKelx` may settle on a state
    // other than the one clicked.
    connect(convert, &QCheckBox::clicked, this, [this](bool on) {
        if (model_.dun) model_.ckConv = on;
        else model_.setKelx(on, commands_.ui());
        showModel();
    });
}

// Fills the Comment page. A file loaded as the comment goes into the model first and reaches the
// editor through `showModel`; when loading returns false the page stays as it was.
void NewArchiveDialog::buildCommentPage(QWidget* page) {
    auto* frame = new QGroupBox(QStringLiteral("Comment"), page);
    frame->setGeometry(8, 6, 561, 244);
    txtDest = new QPlainTextEdit(frame);
    txtDest->setObjectName(QStringLiteral("txtDest"));
    txtDest->setGeometry(8, 20, 545, 178);
    txtDest->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtDest->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtDest->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The model holds the comment as it is typed, so that no later step (Browse, Add, Reset, a
    // failed OK) shows an older one over it.
    connect(txtDest, &QPlainTextEdit::textChanged, this, [this] { model_.txtDest = ss(txtDest->toPlainText()); });
    auto* loadLabel = new QLabel(QStringLiteral("Load from text file :"), frame);
    loadLabel->setGeometry(8, 210, 110, 20);
    txtLoad = new QComboBox(frame);
    txtLoad->setObjectName(QStringLiteral("txtLoad"));
    txtLoad->setGeometry(120, 208, 337, 24);
    cmdLoad = skinnedButton(frame, "Browse", "cmdLoad", QRect(464, 205, 81, 29));
    connect(cmdLoad, &appearance::chameleonButton::Click, this, [this] {
        if (model_.loadComment(commands_.ui())) showModel();
    });
}

// Copies the model into the widgets. The password and volume boxes are left out: their text lives
// in the widgets and flows towards the model, so a refresh doesn't disturb them.
void NewArchiveDialog::showModel() {
    lstDirAdd->clear();
    for (const auto& line : model_.lstDirAdd) lstDirAdd->addItem(qs(line));
    {
        QSignalBlocker block(txtPath);
        txtPath->clear();
        for (const auto& p : model_.pathHistory) txtPath->addItem(qs(p));
        // A path missing from the history is appended and selected: with two history entries,
        // `findText` gives -1, the path becomes the third item and `i` is 2. With no path, index
        // -1 is needed because refilling the box has already made its first item current.
        if (!model_.txtPath.empty()) {
            int i = txtPath->findText(qs(model_.txtPath));
            if (i < 0) {
                txtPath->addItem(qs(model_.txtPath));
                i = txtPath->count() - 1;
            }
            txtPath->setCurrentIndex(i);
        } else {
            txtPath->setCurrentIndex(-1);
        }
    }
    {
        QSignalBlocker block(cbComp);
        cbComp->setEditText(qs(model_.cbComp));
    }
    // Setting the text resets the cursor and the undo history, so it's done only when the editor
    // differs from the model.
    if (qs(model_.txtDest) != txtDest->toPlainText()) txtDest->setPlainText(qs(model_.txtDest));
    txtLoad->clear();
    if (!model_.txtLoad.empty()) txtLoad->addItem(qs(model_.txtLoad));
    convert->setChecked(model_.dun ? model_.ckConv : model_.kelx);
    // An installer or self-extractor is made of the own format only.
    convert->setEnabled(model_.ownKind());
    // The installer line appears only in the non-`dun` dialog, and there only once a data path is
    // known.
    const bool installer = !model_.dun && !model_.installerDataPath.empty();
    installerLabel->setVisible(installer);
    installerPath->setVisible(installer);
    installerPath->setText(qs(model_.installerDataPath));
    applyKind();
}

// Fits the options to the current kind. It can be called again from within itself through the
// password box, so it must stay harmless when repeated.
void NewArchiveDialog::applyKind() {
    const ArchiveKind& kind = model_.currentKind();
    {
        QSignalBlocker block(cbKind);
        cbKind->setCurrentIndex(model_.kind);
    }
    cbComp->setEnabled(kind.level);
    ckPwd->setEnabled(kind.password);
    // Unticking runs the `toggled` handler, which clears the password and calls `applyKind` a
    // second time. The box is already unticked by then, so the nested call doesn't go deeper.
    if (!kind.password && ckPwd->isChecked()) ckPwd->setChecked(false);
    tabs->setTabEnabled(1, kind.comment);
    convert->setVisible(model_.ownKind());
    txtVolume->setEnabled(kind.volumes);
    ckEncryptNames->setVisible(model_.isKind("7z"));
    ckEncryptNames->setEnabled(model_.namesEncryptable());
    {
        // Blocked so that showing the model's value isn't taken for a click and written back
        // through the handler.
        QSignalBlocker block(ckEncryptNames);
        ckEncryptNames->setChecked(model_.encryptNames);
    }
}

// Brings the model up to date just before it is used. The volume box has no handler of its own, so
// this is where its text is read.
void NewArchiveDialog::takeFields() {
    model_.txtPass = ss(txtPass->text());
    model_.txtDest = ss(txtDest->toPlainText());
    model_.setCompressionText(ss(cbComp->currentText()));
    bool parsed = false;
    const qint64 volume = txtVolume->text().trimmed().toLongLong(&parsed);
    // Accepts 1 to 2147483647, the largest value the 32-bit field holds. " 1048576 " is trimmed
    // and gives 1048576; "abc", "0", "-5" and "2147483648" all give 0, as does any number left in
    // the box when the kind has no volumes.
    model_.volumeBytes = parsed && volume > 0 && volume <= 0x7FFFFFFF && model_.currentKind().volumes
                             ? static_cast<std::int32_t>(volume)
                             : 0;
    // Must follow the assignment from the editor above, which would otherwise put the comment back
    // for a kind that can't hold one.
    if (!model_.currentKind().comment) model_.txtDest.clear();
}

// Returns whether the dialog closed. The command receives a callback that hides the window, so the
// window may be gone from the screen by the time the command reports failure; it is then refreshed
// from the model and shown again for another try.
bool NewArchiveDialog::ok() {
    takeFields();
    const bool closes = commands_.newArchiveOk(model_, [this] { hide(); });
    if (closes) {
        accept();
    } else {
        showModel();
        if (!isVisible()) show();
    }
    return closes;
}

} // namespace window
