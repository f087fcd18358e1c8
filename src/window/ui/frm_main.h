#pragma once
// `frmMain`: the archive browser. It keeps no state of its own beyond its widgets: everything
// lives in the window model, which the commands change and this window shows again.
#include "appearance/ui/chameleon_button.h"
#include "common/window_model.h"
#include "shell/associations.h"
#include "tools/launchers.h"
#include "window/commands.h"
#include "window/ui/entry_icons.h"
#include "window/engines.h"
#include "window/folder_view.h"
#include "window/ui/qt_interaction.h"
#include "window/startup.h"

#include <QAbstractTableModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <map>
#include <memory>

namespace window {

class frViewer;
class frPic;
class frInfo;
class Form2;
class frmAbout;

/// The rows and columns of the window model as a Qt table (`lvList`'s model).
class EntryListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    EntryListModel(common::WindowModel& model, EntryIcons& icons, QObject* parent = nullptr);
    /// Takes the model's rows and columns again; with `items`, the folder view's items instead.
    void reload(const std::vector<struct FolderItem>* items = nullptr);
    /// Whether shown row `row` is a folder of the folder view.
    bool isFolder(int row) const;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Entries dragged out: the window writes them into the working folder and hands their paths on.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    /// The files of the entries being dragged; empty refuses the drag.
    std::function<QList<QUrl>()> dragOut;
    /// Marks our own drags, so that a drop of them back on the window adds nothing.
    static constexpr const char* kOwnDragFormat = "application/x-bramble-entries";

private:
    struct Row {
        QStringList texts;
        QString iconExtension;
        bool blue = false;
        bool red = false;
        bool folder = false;
    };
    common::WindowModel& model_;
    EntryIcons& icons_;
    std::vector<Row> rows_;
    std::vector<common::ListColumn> columns_;
};

/// Menu items, toolbar steps and start-up steps that other parts of the program supply. Each does
/// nothing (or says it is not available) until its part is built in.
class ProgramLayers : public StartupLayers {
public:
    virtual void changeSkin(QWidget* owner);
    virtual void options(QWidget* owner);
    virtual void scanWithYourAntivirus(QWidget* owner);
    virtual void antivirus(QWidget* owner);
    virtual void msiExtractor(QWidget* owner);
    virtual void zipEditor(QWidget* owner);
    virtual void archiveExtractor(QWidget* owner);
    virtual void clearTempFolder(QWidget* owner);
    /// "Bramble 7zip Plugin": starts `hatch` beside the program.
    virtual void sevenZipPlugin(QWidget* owner);

    // The stored skin, the association boxes and the desktop registration at start-up.
    void applySkin() override;
    void readAssociations() override;
    void registerShellEntries() override;
    /// The association boxes as last read.
    shell::AssociationState associations;

private:
    tools::ArchiveExtractorLauncher extractor_;
};

class frmMain : public QMainWindow, public Surface { // NOLINT(readability-identifier-naming): fixed name
    Q_OBJECT
public:
    frmMain(std::unique_ptr<Engines> engines, std::unique_ptr<ProgramLayers> layers, QWidget* parent = nullptr);
    ~frmMain() override;

    /// The load steps in order; the last acts on the command line. EndProgram for "/E" and "/C".
    SwitchOutcome load(const std::string& commandLine);

    common::WindowModel& model() { return model_; }
    Commands& commands() { return *commands_; }
    QtInteraction& interaction() { return ui_; }
    /// Shows the model again: caption, path, list, menus, buttons, comment pane.
    void showModel();
    /// Copies the view's selection and focus into the model.
    void takeSelection();

    // Surface
    void showInfoWindow() override;
    void showCommentWindow() override;
    void showPicture(const std::string& caption, const std::string& file) override;
    void showTextViewer() override;
    void showAbout() override;
    void showNewArchiveDialog(NewArchiveModel& dialog, bool modeless) override;
    void closeMainWindow() override;
    void refreshList() override;
    bool showsPictureExtension(const std::string& extension) const override;
    void watchOpenedEntry(const std::string& archive, const std::string& entry, const std::string& file) override;

    /// The folder view (View > Folders) in place of the flat list; remembered in the settings.
    void setFolderView(bool on);
    bool folderView() const { return folderView_; }
    /// The folder shown by the folder view ("" for the top, else "docs\sub\").
    const std::string& currentFolder() const { return folder_; }
    /// Goes into the folder of shown row `row`, or opens the entry as a double-click does.
    void activateRow(int row);
    /// Backspace, View > Up: the folder above.
    void folderUp();
    /// Files dropped on the window: added to an open archive that can be edited, else one archive
    /// opened.
    void dropFiles(const std::vector<std::string>& paths);
    /// The selected entries written into a new folder of the working folder for a drag; their paths.
    QList<QUrl> extractForDrag();
    /// The items the folder view shows.
    const std::vector<FolderItem>& folderViewItems() const { return items_; }

    /// "Options": the Configuration window, modal.
    void showOptions();
    /// "Change Skin": the skin chooser, modal.
    void showSkinChooser();

    frViewer& viewer();
    frPic& pictureViewer();
    frInfo& infoWindow();

    // Controls, by their fixed names.
    QWidget* Picture1 = nullptr; // NOLINT(readability-identifier-naming): fixed name
    QLineEdit* txt = nullptr;   // NOLINT(readability-identifier-naming): fixed name
    QLineEdit* Text2 = nullptr; // NOLINT(readability-identifier-naming): fixed name
    QTreeView* lvList = nullptr; // NOLINT(readability-identifier-naming): fixed name
    QListView* lvIcons = nullptr; // the large-icon, small-icon and list views of `lvList`
    QPlainTextEdit* TxtDescription = nullptr; // NOLINT(readability-identifier-naming): fixed name
    QLabel *sbPanel1 = nullptr, *sbPanel2 = nullptr;
    appearance::chameleonButton *cmdOpen, *cmdMakeKel, *cmdMakeDun, *cmdExtractSelected, *cmdExtractAll, *cmdInfo,
        *cmdAbout, *cmdBackground;
    QMenu *mnFile, *mnExtract, *mnSetting, *mnHelp, *mnTool, *mnDUN, *mnRar, *zipa, *MenuKLIK; // NOLINT
    QTimer *Timer2, *Timer3, *alex; // NOLINT(readability-identifier-naming): fixed names

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kDesignedWidth = 682, kDesignedHeight = 529;
    /// Places the path boxes, the list and the comment pane for the window's present size.
    void layoutCentral();
    /// The list's width: the model's (which leaves room for the comment pane or not) plus what the
    /// window has grown beyond its designed size.
    int listWidth() const;
    void buildToolbar(QWidget* central);
    void buildMenus();
    void buildList(QWidget* central);
    /// Gives the list's columns widths at which every header and value shows whole, within the list.
    void fitColumns();
    /// Runs a command, then shows the model again.
    void run(const std::function<bool()>& command);
    void changeBackground();
    void setBackgroundPicture(const QString& path);
    QAbstractItemView* currentView() const;

    common::WindowModel model_;
    QtInteraction ui_;
    std::unique_ptr<Engines> engines_;
    std::unique_ptr<ProgramLayers> layers_;
    std::unique_ptr<Commands> commands_;
    EntryIcons icons_;
    EntryListModel* listModel_;
    std::string commentMode_;
    std::vector<std::vector<std::string>> shownRows_;
    std::vector<common::ListColumn> shownColumns_;
    frViewer* viewer_ = nullptr;
    frPic* picture_ = nullptr;
    frInfo* info_ = nullptr;
    Form2* comment_ = nullptr;
    frmAbout* about_ = nullptr;
    QPixmap background_;
    bool folderView_ = false;
    std::string folder_;
    std::string folderOf_; // the archive `folder_` belongs to
    std::vector<FolderItem> items_;
    std::string shownFolderKey_;
    QAction* mnFolders_ = nullptr;
    /// Entries handed to an application, by the file they were written to.
    struct OpenedEntry {
        std::string archive, entry;
        QByteArray digest; // of the content last seen
    };
    std::map<QString, OpenedEntry> opened_;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* settle_ = nullptr;    // lets an application finish saving before the question
    QStringList changed_;
    bool askingUpdate_ = false;
    /// Offers to update the archive with every opened entry whose file was saved with new content.
    void offerUpdates();
    int drags_ = 0;
};

} // namespace window
