/*
 * Builds the main window and keeps its widgets in step with the window model. User actions go
 * mostly through run(), which copies the view's selection into the model, executes one command and
 * calls showModel() to bring the result back to the widgets. EntryListModel feeds both list views,
 * either with one row per archive entry or with the items of the folder being shown. Dropped
 * files, dragged entries and opened entries that change on disk join the same path, and all of
 * them hold back while a command is busy.
 */
#include "window/ui/frm_main.h"

#include "appearance/ui/frm_skin.h"
#include "appearance/ui/skin_keeper.h"
#include "tools/launchers.h"
#include "tools/ui/msi_extractor_window.h"

#include "platform/platform.h"
#include "scan/scanner.h"
#include "scan/ui/scan_windows.h"
#include "shell/desktop.h"
#include "shell/ui/form1.h"
#include "common/names.h"
#include "window/messages.h"
#include "window/ui/new_archive_dialog.h"
#include "window/ui/qt_text.h"
#include "window/ui/small_dialogs.h"
#include "window/ui/viewers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace window {

using common::MessageKind;

// ---- EntryListModel ----

EntryListModel::EntryListModel(common::WindowModel& model, EntryIcons& icons, QObject* parent)
    : QAbstractTableModel(parent), model_(model), icons_(icons) {}

// Any row number may be asked about; one outside the list answers false.
bool EntryListModel::isFolder(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) && rows_[static_cast<std::size_t>(row)].folder;
}

// Rebuilds the rows from the model, or from the folder items when given. Row i must stay item i,
// or entry i in the flat list, because frmMain uses the view's row numbers as indexes.
void EntryListModel::reload(const std::vector<FolderItem>* items) {
    beginResetModel();
    columns_ = model_.columns;
    rows_.clear();
    if (items) {
        for (const auto& item : *items) {
            Row row;
            if (item.folder) {
                row.texts << qs(item.name);
                // Starts at 1, as the name already fills column 0. Each remaining column gets a
                // text, so that "Type" lands under its own header.
                for (std::size_t c = 1; c < columns_.size(); ++c)
                    row.texts << (columns_[c].header == "Type" ? QStringLiteral("Folder") : QString());
                row.blue = true;
                row.folder = true;
            } else {
                // A file item stands for one entry, whose index in the model is the first in
                // item.rows; that list must not be empty for a file.
                const auto& r = model_.rows[item.rows.front()];
                for (const auto& t : r.texts) row.texts << qs(t);
                // Inside a folder the first column shows the name alone instead of the entry's
                // full text.
                if (!row.texts.isEmpty()) row.texts[0] = qs(item.name);
                row.iconExtension = qs(r.iconExtension);
                row.blue = r.blue;
                row.red = r.red;
            }
            rows_.push_back(std::move(row));
        }
        // This branch returns early, so it has to close the reset itself; a reset left open would
        // leave the views out of step with the rows.
        endResetModel();
        return;
    }
    rows_.reserve(model_.rows.size());
    for (const auto& r : model_.rows) {
        Row row;
        for (const auto& t : r.texts) row.texts << qs(t);
        row.iconExtension = qs(r.iconExtension);
        row.blue = r.blue;
        row.red = r.red;
        rows_.push_back(std::move(row));
    }
    endResetModel();
}

int EntryListModel::rowCount(const QModelIndex& parent) const {
    // The table is flat. A valid parent must report no rows, or the tree view would take the
    // entries for children of one another.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int EntryListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        // A row can have fewer texts than there are columns; the missing ones are shown empty.
        return column < row.texts.size() ? row.texts[column] : QString();
    case Qt::DecorationRole:
        // Folder rows carry no icon extension, so their icon comes from the desktop style and not
        // from the extension cache.
        if (column == 0 && row.folder) return QApplication::style()->standardIcon(QStyle::SP_DirIcon);
        if (column == 0 && !row.iconExtension.isEmpty()) return icons_.iconFor(row.iconExtension);
        return {};
    case Qt::ForegroundRole:
        // Red is tested first and wins when an entry is marked both red and blue.
        if (row.red) return QColor(255, 0, 0);
        // The palette's link colour: blue on a light desktop, a readable light blue on a dark one.
        if (row.blue) return QApplication::palette().color(QPalette::Link);
        return {};
    case Qt::TextAlignmentRole:
        if (column < static_cast<int>(columns_.size()) &&
            columns_[static_cast<std::size_t>(column)].align == common::Align::Right)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant EntryListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) return {};
    const auto& c = columns_[static_cast<std::size_t>(section)];
    if (role == Qt::DisplayRole) return qs(c.header);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment((c.align == common::Align::Right ? Qt::AlignRight : Qt::AlignLeft) |
                                                 Qt::AlignVCenter));
    return {};
}

Qt::ItemFlags EntryListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Rows can be dragged only once dragOut has been set, which buildList does after creating the
    // views.
    if (index.isValid() && dragOut) f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList EntryListModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

// Runs when a drag starts, and this is where the entries are extracted. The indexes are ignored
// because dragOut reads the selection itself. Returning null makes the view give up the drag;
// otherwise the caller owns the returned object.
QMimeData* EntryListModel::mimeData(const QModelIndexList&) const {
    if (!dragOut) return nullptr;
    const QList<QUrl> urls = dragOut();
    if (urls.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    // Marks the drag as this window's own, so that droppedFiles refuses it and entries are not
    // added back to the archive they came from.
    data->setData(QString::fromLatin1(kOwnDragFormat), QByteArray("1"));
    return data;
}

// ---- ProgramLayers ----

namespace {
// An empty error means the tool was started, and nothing is shown.
void report(QWidget* owner, const std::optional<tools::LaunchError>& error) {
    if (error) QMessageBox::critical(owner, qs(error->title), qs(error->text));
}
} // namespace

void ProgramLayers::changeSkin(QWidget* owner) {
    // The cast gives null for an owner that is not the main window, and then nothing happens.
    if (auto* main = qobject_cast<frmMain*>(owner)) main->showSkinChooser();
}

void ProgramLayers::options(QWidget* owner) {
    if (auto* main = qobject_cast<frmMain*>(owner)) main->showOptions();
}

void ProgramLayers::applySkin() {
    auto& keeper = appearance::SkinKeeper::instance();
    keeper.applyStoredStyle();
    keeper.applyColours(platform::RegistryStore());
}

void ProgramLayers::readAssociations() {
    // Kept in the layer because showOptions refreshes this same state and hands it to the options
    // form.
    associations = shell::ReadAssociationState(platform::RegistryStore(), shell::programFile());
}

void ProgramLayers::registerShellEntries() {
    platform::RegistryStore store;
    shell::registerAtStart(store, shell::programFile(), shell::desktopFolders());
}
void ProgramLayers::scanWithYourAntivirus(QWidget* owner) {
    auto* main = qobject_cast<frmMain*>(owner);
    // The null test has to come first, since the check itself needs the window's model.
    if (!main || !scan::menuCheck(main->model(), true, main->interaction())) return;
    // One window for the run: it keeps the chosen program and parameter.
    auto* window = main->findChild<scan::ExternalScanWindow*>();
    // The window is a child of the main window, which is how findChild meets it again on the next
    // call and how it is freed in the end.
    if (!window) {
        window = new scan::ExternalScanWindow(
            main->model(), main->interaction(), main->cmdOpen,
            [main](const std::string& caption, const std::string& report) {
                // The report travels through the shared viewer state, from which showTextViewer
                // fills the window. Any earlier text in the viewer is replaced.
                auto& viewer = main->model().viewer;
                viewer.caption = caption;
                viewer.statusPanel1 = std::to_string(report.size()) + " bytes";
                viewer.text = report;
                viewer.visible = true;
                main->showTextViewer();
            },
            main);
    }
    window->exec();
    // The dialog worked on the window's own model, so the widgets are brought up to date once it
    // closes.
    main->showModel();
}

void ProgramLayers::antivirus(QWidget* owner) {
    auto* main = qobject_cast<frmMain*>(owner);
    if (!main || !scan::menuCheck(main->model(), false, main->interaction())) return;
    // Unlike the external scan window, this one is made anew for each run and keeps nothing
    // between runs.
    scan::ScanWindow window(main->model(), main->interaction(), main->cmdOpen, [main] { main->showModel(); }, main);
    window.setArchivePath(main->model().txt);
    window.exec();
    main->showModel();
}
void ProgramLayers::msiExtractor(QWidget* owner) {
    auto* main = qobject_cast<frmMain*>(owner);
    // The owner may be some other widget here: the choosers use it only as a parent, and without a
    // main window no button is passed on.
    tools::MsiExtractorWindow::Choosers choosers;
    choosers.packageFile = [owner]() -> std::optional<QString> {
        const QString file = QFileDialog::getOpenFileName(owner, QStringLiteral("Open MSI"), {},
                                                          QStringLiteral("MSI Files (*.msi)"));
        // Qt reports a cancelled dialog as an empty string, which is turned into "no choice" for
        // the extractor.
        if (file.isEmpty()) return std::nullopt;
        return file;
    };
    choosers.folder = [owner]() -> std::optional<QString> {
        const QString folder = QFileDialog::getExistingDirectory(owner, QStringLiteral("Extrak ke:"));
        if (folder.isEmpty()) return std::nullopt;
        return folder;
    };
    tools::MsiExtractorWindow window(owner, main ? main->cmdOpen : nullptr, std::move(choosers));
    window.exec();
}
void ProgramLayers::zipEditor(QWidget* owner) { report(owner, tools::startZipEditor()); }
void ProgramLayers::archiveExtractor(QWidget* owner) { report(owner, extractor_.open()); }
void ProgramLayers::sevenZipPlugin(QWidget* owner) { report(owner, tools::startHatch()); }

void ProgramLayers::clearTempFolder(QWidget* owner) {
    tools::clearTempFolder();
    QMessageBox::information(owner, QString::fromLatin1(tools::kClearedTitle), QString::fromLatin1(tools::kClearedText));
}

// ---- frmMain ----

frmMain::frmMain(std::unique_ptr<Engines> engines, std::unique_ptr<ProgramLayers> layers, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      ui_(this), engines_(std::move(engines)), layers_(std::move(layers)) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Bramble"));
    setWindowIcon(programIcon());
    // Made before the toolbar, list and menus, whose handlers reach the commands through this
    // pointer. It keeps references to the model, the interaction and the engines, which are
    // members of this window.
    commands_ = std::make_unique<Commands>(model_, ui_, *engines_, *this);

    auto* central = new QWidget(this);
    // The designed size is the least and the starting size; the list and panes follow a larger window.
    central->setMinimumSize(kDesignedWidth, kDesignedHeight);
    central->resize(kDesignedWidth, kDesignedHeight);
    setCentralWidget(central);
    buildToolbar(central);

    txt = new QLineEdit(central);
    txt->setObjectName(QStringLiteral("txt"));
    txt->setReadOnly(true);
    txt->setGeometry(0, 72, 409, 21);
    Text2 = new QLineEdit(central);
    Text2->setObjectName(QStringLiteral("Text2"));
    Text2->setReadOnly(true);
    Text2->setGeometry(416, 72, 265, 21);

    buildList(central);

    sbPanel1 = new QLabel(QStringLiteral("Oakhurst"));
    sbPanel1->setObjectName(QStringLiteral("SB1Panel1"));
    sbPanel1->setFixedWidth(294);
    sbPanel2 = new QLabel(qs(msg::kCredit));
    sbPanel2->setObjectName(QStringLiteral("SB1Panel2"));
    sbPanel2->setFixedWidth(353);
    statusBar()->setObjectName(QStringLiteral("SB1"));
    statusBar()->addWidget(sbPanel1);
    statusBar()->addWidget(sbPanel2);
    statusBar()->setSizeGripEnabled(true);

    buildMenus();

    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(1000);
    // Refreshes the count text once a second, so a change in the model shows up without a full
    // showModel.
    connect(Timer2, &QTimer::timeout, this, [this] {
        model_.refreshCountText();
        Text2->setText(qs(model_.text2));
    });
    Timer3 = new QTimer(this);
    Timer3->setObjectName(QStringLiteral("Timer3"));
    Timer3->setInterval(100);
    connect(Timer3, &QTimer::timeout, this, [this] {
        // Without a picture the strip follows the colour of the Open button, so a new skin reaches
        // it within a tenth of a second. The comparison avoids setting the palette ten times a
        // second for nothing.
        if (background_.isNull()) {
            QPalette pal = Picture1->palette();
            if (pal.color(QPalette::Window) != cmdOpen->BackColor()) {
                pal.setColor(QPalette::Window, cmdOpen->BackColor());
                Picture1->setPalette(pal);
            }
        }
        // While the stored comment mode is "T" this clears alexRunning, and the line below then
        // stops the five-second timer.
        timer3Tick(model_, commentMode_);
        if (!model_.alexRunning) alex->stop();
    });
    alex = new QTimer(this);
    alex->setObjectName(QStringLiteral("alex"));
    alex->setInterval(5000);
    connect(alex, &QTimer::timeout, this, [this] {
        alexTick(model_);
        TxtDescription->setVisible(model_.descriptionVisible);
        // Laid out again only when the pane's appearance or disappearance has changed the width
        // the list should have.
        if (currentView()->width() != listWidth()) layoutCentral();
    });

    resize(sizeHint());
}

// The model's width is meant for the designed window, and all extra width goes to the list. With
// the comment pane shown and a window 100 pixels wider than designed, that is 465 + 100 = 565.
int frmMain::listWidth() const {
    const int extra = centralWidget() ? std::max(0, centralWidget()->width() - kDesignedWidth) : 0;
    return model_.listWidth + extra;
}

void frmMain::layoutCentral() {
    QWidget* central = centralWidget();
    // Resize events can arrive while the window is still being built, before these widgets exist.
    if (!central || !lvList || !lvIcons || !TxtDescription) return;
    // Growth beyond the designed size, never negative. The strip, the path box and the list
    // stretch by dw, while the count box and the comment pane only move right by it.
    const int dw = std::max(0, central->width() - kDesignedWidth);
    const int dh = std::max(0, central->height() - kDesignedHeight);
    Picture1->setGeometry(0, 0, 681 + dw, 65);
    txt->setGeometry(0, 72, 409 + dw, 21);
    Text2->setGeometry(416 + dw, 72, 265, 21);
    const QRect list(0, 96, listWidth(), 433 + dh);
    lvList->setGeometry(list);
    lvIcons->setGeometry(list);
    // Begins 7 pixels right of the narrowed list, which ends at 465 + dw.
    TxtDescription->setGeometry(472 + dw, 96, 209, 433 + dh);
    // Comes last, because the column widths are worked out from the list's new width.
    fitColumns();
}

void frmMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    layoutCentral();
}

frmMain::~frmMain() = default;

void frmMain::buildToolbar(QWidget* central) {
    Picture1 = new QWidget(central);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(0, 0, 681, 65);
    Picture1->setAutoFillBackground(true);
    // Tracking delivers mouse moves with no button pressed; eventFilter needs them to hide the
    // Change Background button when the pointer is on the bare strip.
    Picture1->setMouseTracking(true);
    Picture1->installEventFilter(this);
    QPalette pal = Picture1->palette();
    pal.setColor(QPalette::Window, Qt::white);
    Picture1->setPalette(pal);

    auto button = [this](const char* caption, const char* name, int x, int w) {
        return skinnedButton(Picture1, caption, name, QRect(x, 8, w, 49));
    };
    cmdOpen = button("Open", "cmdOpen", 8, 81);
    cmdMakeKel = button("Make KEL", "cmdMakeKel", 96, 89);
    cmdMakeDun = button("Make DUN", "cmdMakeDun", 192, 89);
    cmdExtractSelected = button("Extract Selected", "cmdExtractSelected", 288, 97);
    cmdExtractAll = button("Extract All", "cmdExtractAll", 392, 89);
    cmdInfo = button("Info Archive", "cmdInfo", 488, 89);
    cmdAbout = button("About Bramble", "cmdAbout", 584, 89);
    cmdBackground = skinnedButton(Picture1, "Change Background", "cmdBackground", QRect(464, 40, 209, 17));
    cmdBackground->setButtonType(7);
    cmdBackground->hide();

    // Moving over one of these buttons brings up Change Background, and moving onto the strip
    // itself hides it again. It overlaps the lower part of the buttons on the right, so it has to
    // be raised to be reachable.
    for (auto* b : {cmdOpen, cmdMakeKel, cmdExtractSelected, cmdExtractAll, cmdInfo, cmdAbout})
        connect(b, &appearance::chameleonButton::MouseMove, this, [this] {
            cmdBackground->show();
            cmdBackground->raise();
        });

    using appearance::chameleonButton;
    // Archive commands are wrapped in run() so that the selection is read beforehand and the
    // widgets are refreshed afterwards. The About window and the background picture run no archive
    // command and are called directly.
    connect(cmdOpen, &chameleonButton::Click, this, [this] { run([this] { return commands_->openCommand(); }); });
    connect(cmdMakeKel, &chameleonButton::Click, this, [this] { run([this] { return commands_->makeArchive(false); }); });
    connect(cmdMakeDun, &chameleonButton::Click, this, [this] {
        run([this] { return commands_->makeArchive(true); });
        repaint();
    });
    connect(cmdExtractSelected, &chameleonButton::Click, this,
            [this] { run([this] { return commands_->extractSelected(); }); });
    connect(cmdExtractAll, &chameleonButton::Click, this, [this] { run([this] { return commands_->extractAll(); }); });
    connect(cmdInfo, &chameleonButton::Click, this, [this] { run([this] { return commands_->infoArchive(); }); });
    connect(cmdAbout, &chameleonButton::Click, this, [this] { showAbout(); });
    connect(cmdBackground, &chameleonButton::Click, this, [this] { changeBackground(); });
}

void frmMain::buildList(QWidget* central) {
    // Both views share this one model, so a single reload serves the detailed list and the icon
    // view alike.
    listModel_ = new EntryListModel(model_, icons_, this);
    lvList = new QTreeView(central);
    lvList->setObjectName(QStringLiteral("lvList"));
    lvList->setGeometry(0, 96, 681, 433);
    lvList->setFont(tahoma(8.25));
    lvList->setRootIsDecorated(false);
    // Lets the tree view measure one row instead of all of them, which matters for archives with
    // many entries.
    lvList->setUniformRowHeights(true);
    lvList->setItemsExpandable(false);
    // Sorting in the view would break the rule that a row number is an index into the model's rows
    // or the folder items.
    lvList->setSortingEnabled(false);
    lvList->setAllColumnsShowFocus(true);
    lvList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvList->setIconSize(QSize(16, 16));
    lvList->setModel(listModel_);
    lvList->header()->setStretchLastSection(false);
    lvList->header()->setSectionsMovable(false);
    // The filter is needed in both places: mouse events go to the viewport, key presses to the
    // view itself.
    lvList->viewport()->installEventFilter(this);
    lvList->installEventFilter(this);
    // Entries are dragged out; files dropped anywhere on the window reach the window itself.
    lvList->setDragDropMode(QAbstractItemView::DragOnly);
    lvList->setDefaultDropAction(Qt::CopyAction);

    lvIcons = new QListView(central);
    lvIcons->setObjectName(QStringLiteral("lvIcons"));
    lvIcons->setGeometry(0, 96, 681, 433);
    lvIcons->setFont(tahoma(8.25));
    lvIcons->setModel(listModel_);
    lvIcons->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvIcons->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvIcons->setResizeMode(QListView::Adjust);
    lvIcons->viewport()->installEventFilter(this);
    lvIcons->installEventFilter(this);
    lvIcons->setDragDropMode(QAbstractItemView::DragOnly);
    lvIcons->setMovement(QListView::Static);
    lvIcons->hide();
    // The extraction is supplied as a callback, so the list model needs to know nothing about
    // commands or folders.
    listModel_->dragOut = [this] { return extractForDrag(); };
    setAcceptDrops(true);

    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(lvList), static_cast<QAbstractItemView*>(lvIcons)}) {
        // In the folder view the double-click is left to the activated handler below; acting here
        // too would open the entry twice.
        connect(view, &QAbstractItemView::doubleClicked, this, [this] {
            if (!folderView_) run([this] { return commands_->doubleClick(); });
        });
        // The folder view: Enter or a double-click goes into a folder or opens the entry.
        connect(view, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
            // After the view's own handling of the key or click: going in replaces the rows.
            if (folderView_ && index.isValid())
                QMetaObject::invokeMethod(this, [this, row = index.row()] { activateRow(row); }, Qt::QueuedConnection);
        });
    }

    TxtDescription = new QPlainTextEdit(central);
    TxtDescription->setObjectName(QStringLiteral("TxtDescription"));
    TxtDescription->setGeometry(472, 96, 209, 433);
    TxtDescription->setReadOnly(true);
    TxtDescription->setFont(tahoma(8.25));
    TxtDescription->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TxtDescription->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TxtDescription->setLineWrapMode(QPlainTextEdit::NoWrap);
    QPalette pal = TxtDescription->palette();
    // Gives the read-only pane the button colour, so it does not look like a field to type in.
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    TxtDescription->setPalette(pal);
    // A click in the pane is caught by eventFilter, which opens the comment window.
    TxtDescription->viewport()->installEventFilter(this);
    TxtDescription->hide();
}

void frmMain::buildMenus() {
    QMenuBar* bar = menuBar();
    // The object name given to each action matters: eventFilter goes by it when choosing which
    // popup entries to show.
    auto item = [this](QMenu* menu, const char* caption, const char* name, const std::function<void()>& action,
                       QKeySequence key = {}) {
        QAction* a = menu->addAction(QString::fromLatin1(caption));
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, action);
        return a;
    };
    // Wraps a command without parameters in run(). Commands that take an argument, such as
    // makeArchive, do not fit this pointer type and are wrapped by hand below.
    auto command = [this](bool (Commands::*fn)()) {
        return [this, fn] { run([this, fn] { return (commands_.get()->*fn)(); }); };
    };

    mnFile = bar->addMenu(QStringLiteral("&File"));
    mnFile->setObjectName(QStringLiteral("mnFile"));
    item(mnFile, "&Open Archive", "mnOpen", command(&Commands::openCommand), QKeySequence(Qt::CTRL | Qt::Key_O));
    item(mnFile, "&Make Archive (KEL)", "mnMakeKel", [this] { run([this] { return commands_->makeArchive(false); }); },
         QKeySequence(Qt::CTRL | Qt::Key_N));
    item(mnFile, "&Make Archive (DUN)", "mnMakeDun",
         [this] { run([this] { return commands_->makeArchive(true, true); }); }, QKeySequence(Qt::CTRL | Qt::Key_R));
    mnFile->addSeparator();
    item(mnFile, "&Exit", "mnExit", [this] { close(); }, QKeySequence(Qt::CTRL | Qt::Key_X));

    mnExtract = bar->addMenu(QStringLiteral("&Extract"));
    mnExtract->setObjectName(QStringLiteral("mnExtract"));
    item(mnExtract, "&Extract Selected...", "mnExtractSelected", [this] {
        run([this] { return commands_->extractSelected(); });
    }, QKeySequence(Qt::CTRL | Qt::Key_E));
    item(mnExtract, "E&xtract All..", "mnExtractAll", [this] { run([this] { return commands_->extractAll(); }); },
         QKeySequence(Qt::CTRL | Qt::Key_A));
    mnExtract->addSeparator();
    item(mnExtract, "Extra&ct Selected [Beside archive]", "mnExtractSelectedBeside",
         command(&Commands::extractSelectedBeside));
    item(mnExtract, "Extrac&t All [Beside archive]", "mnExtractAllBeside", command(&Commands::extractAllBeside));

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("mnView"));
    // A checkable action has already changed its mark when triggered fires, so isChecked() gives
    // the state the user wants.
    mnFolders_ = item(view, "&Folders", "mnFolders", [this] { setFolderView(mnFolders_->isChecked()); });
    mnFolders_->setCheckable(true);
    item(view, "&Up One Folder", "mnUp", [this] { folderUp(); }, QKeySequence(Qt::ALT | Qt::Key_Up));

    mnSetting = bar->addMenu(QStringLiteral("&Setting"));
    mnSetting->setObjectName(QStringLiteral("mnSetting"));
    item(mnSetting, "Change Skin", "mnSkin", [this] { layers_->changeSkin(this); });
    item(mnSetting, "Options", "mnOptions", [this] { layers_->options(this); });

    mnHelp = bar->addMenu(QStringLiteral("&Help"));
    mnHelp->setObjectName(QStringLiteral("mnHelp"));
    item(mnHelp, "&About", "mnAbout", [this] { showAbout(); });

    mnTool = bar->addMenu(QStringLiteral("&Tool"));
    mnTool->setObjectName(QStringLiteral("mnTool"));
    item(mnTool, "Bramble ZIP Editor", "mnZipEditor", [this] { layers_->zipEditor(this); });
    item(mnTool, "Bramble 7zip Plugin", "mnHatch", [this] { layers_->sevenZipPlugin(this); });
    item(mnTool, "Scan Archive with your AV", "mnScanAv", [this] { layers_->scanWithYourAntivirus(this); });
    item(mnTool, "Bramble Archive Extractor", "mnExtractor", [this] { layers_->archiveExtractor(this); });
    item(mnTool, "Bramble AntiVirus", "mnAntivirus", [this] { layers_->antivirus(this); });
    item(mnTool, "MSI Extractor", "mnMsi", [this] { layers_->msiExtractor(this); });
    item(mnTool, "Clear Temp Folder", "mnClearTemp", [this] { layers_->clearTempFolder(this); });

    // This menu, like the RAR and Action menus below, is always created; showModel shows or hides
    // it according to the model.
    mnDUN = bar->addMenu(QStringLiteral("E&dit"));
    mnDUN->setObjectName(QStringLiteral("mnDUN"));
    item(mnDUN, "Add Files", "mnAddFiles", command(&Commands::addFiles));
    item(mnDUN, "Delete File", "mnDeleteFile", command(&Commands::deleteFile));
    item(mnDUN, "View Comment", "mnViewComment", command(&Commands::viewComment));
    item(mnDUN, "Convert Archive", "mnConvert", command(&Commands::convertArchive));
    item(mnDUN, "Test Archive", "mnTest", command(&Commands::testArchive));

    mnRar = bar->addMenu(QStringLiteral("&RAR Action"));
    mnRar->setObjectName(QStringLiteral("mnRar"));
    item(mnRar, "Extract Archive to...", "mnRarExtractTo", command(&Commands::rarExtractTo));
    item(mnRar, "Extract Archive [ Beside Archive ]", "mnRarExtractBeside", command(&Commands::rarExtractBeside));
    item(mnRar, "Test Archive", "mnRarTest", command(&Commands::rarTest));

    zipa = bar->addMenu(QStringLiteral("Acti&on"));
    zipa->setObjectName(QStringLiteral("zipa"));
    item(zipa, "Extract Archive to...", "mnZipExtractTo", command(&Commands::foreignExtractTo));
    item(zipa, "Extract Archive [ Beside Archive ]", "mnZipExtractBeside", command(&Commands::foreignExtractBeside));

    // Not part of the menu bar: eventFilter pops it up over the list and first decides which of
    // its entries apply.
    MenuKLIK = new QMenu(QStringLiteral("MenuKLIK"), this);
    MenuKLIK->setObjectName(QStringLiteral("MenuKLIK"));
    item(MenuKLIK, "View in Text", "mnViewText", command(&Commands::viewInText));
    item(MenuKLIK, "View with Notepad", "mnNotepad", command(&Commands::viewWithNotepad));
    item(MenuKLIK, "Preview (Pictures Only)", "mnPreview", command(&Commands::preview));
    MenuKLIK->addSeparator();
    item(MenuKLIK, "Extract Selected", "mnPopExtractSelected",
         [this] { run([this] { return commands_->extractSelected(false); }); });
    item(MenuKLIK, "Extract All", "mnPopExtractAll", [this] { run([this] { return commands_->extractAll(false); }); });
    MenuKLIK->addSeparator();
    item(MenuKLIK, "Add Files", "mnPopAddFiles", command(&Commands::addFiles));
    item(MenuKLIK, "Delete Selected", "mnPopDelete", command(&Commands::deleteFile));
}

// The start-up sequence. The stored settings are read before the first showModel, which displays
// them; the command line comes last, when the working folder, the skin and the timers are ready,
// because it may open an archive or a dialog straight away.
SwitchOutcome frmMain::load(const std::string& commandLine) {
    layers_->createRarWrapper();
    layers_->applySkin();
    model_.SetupduN();
    platform::RegistryStore store;
    ApplyViewSettings(model_, store);
    commentMode_ = ApplyCommentMode(model_, store);
    folderView_ = store.readTextOrEmpty(kSettingsKey, kFolderViewValue) == "Y";
    // Setting the mark from code does not emit triggered, so setFolderView is not run and the
    // setting is not written back.
    mnFolders_->setChecked(folderView_);
    setBackgroundPicture(qs(LoadBackgroundPicture(store)));
    platform::ensureWorkingFolder();
    layers_->readAssociations();
    layers_->registerShellEntries();
    runRegisterScript();
    showModel();
    Timer2->start();
    Timer3->start();
    if (model_.alexRunning) alex->start();
    const SwitchOutcome outcome = runSwitch(*commands_, parseCommandLine(commandLine));
    // Shows what the switch has done to the model, such as an archive it opened.
    showModel();
    return outcome;
}

// Mode 3 is the detailed list; the other values are variants of the icon view.
QAbstractItemView* frmMain::currentView() const {
    return model_.listView == 3 ? static_cast<QAbstractItemView*>(lvList) : static_cast<QAbstractItemView*>(lvIcons);
}

// Carries the model over to the widgets in one direction, and is called after commands and after
// changes of view. It may run often, so the costlier parts are compared with what is already shown
// and skipped when equal.
void frmMain::showModel() {
    setWindowTitle(qs(model_.caption));
    if (folderView_) {
        // Another archive starts at its top; a folder emptied by a deletion gives way to its parent.
        if (folderOf_ != model_.txt) folder_.clear();
        // Remembers which archive folder_ belongs to. The loop that follows climbs until it finds
        // a folder that still exists, so folder_ is valid when the items are built.
        folderOf_ = model_.txt;
        while (!folderExists(model_, folder_)) folder_ = parentFolder(folder_);
        // Built anew each time, because the items hold indexes into model_.rows that a command may
        // have made stale.
        items_ = folderItems(model_, folder_);
    } else {
        items_.clear();
    }
    // An empty folder and no folder differ: the empty string is the archive's top in the folder
    // view, nullopt is the flat list.
    commands_->setViewFolder(folderView_ ? std::optional<std::string>(folder_) : std::nullopt);
    // The path box shows where one is in the archive.
    txt->setText(qs(model_.txt) + (folderView_ && !folder_.empty()
                                       ? QLatin1Char('/') + qs(common::entryToNative(folder_.substr(0, folder_.size() - 1)))
                                       : QString()));
    // Shows the start of a path that is too long for the box.
    txt->setCursorPosition(0);

    std::vector<std::vector<std::string>> texts;
    texts.reserve(model_.rows.size());
    // The "F" keeps the top folder apart from the flat list: without it both keys would be empty,
    // and switching the view at the top would not reload the rows.
    const std::string folderKey = folderView_ ? "F" + folder_ : std::string();
    // The sizes are compared first, so the loop may index shownRows_ for as long as `same` holds.
    bool same = model_.rows.size() == shownRows_.size() && model_.columns == shownColumns_ && folderKey == shownFolderKey_;
    for (std::size_t i = 0; i < model_.rows.size(); ++i) {
        const auto& r = model_.rows[i];
        std::vector<std::string> t = r.texts;
        // The icon and the colour marks join the comparison, so an entry whose texts stay the same
        // is still redrawn when only these change.
        t.push_back(r.iconExtension);
        t.push_back(std::string(r.blue ? "b" : "") + (r.red ? "r" : ""));
        if (same && shownRows_[i] != t) same = false;
        texts.push_back(std::move(t));
    }
    // With nothing changed the rows are left alone, which keeps the user's selection and scroll
    // position.
    if (!same) {
        listModel_->reload(folderView_ ? &items_ : nullptr);
        shownRows_ = std::move(texts);
        shownColumns_ = model_.columns;
        shownFolderKey_ = folderKey;
        fitColumns();
        // The reload has dropped the views' selection, so it is rebuilt from the flags in the
        // model.
        QItemSelection selection;
        if (folderView_) {
            // Only file items are selected again. A folder row has no flag of its own, as it
            // merely stands for the entries below it.
            for (std::size_t i = 0; i < items_.size(); ++i)
                if (!items_[i].folder && model_.rows[items_[i].rows.front()].selected) {
                    auto index = listModel_->index(static_cast<int>(i), 0);
                    selection.select(index, index);
                }
        } else {
            for (std::size_t i = 0; i < model_.rows.size(); ++i)
                if (model_.rows[i].selected) {
                    auto index = listModel_->index(static_cast<int>(i), 0);
                    selection.select(index, index);
                }
        }
        // Each view has its own selection model, so both are set; the hidden one is then right
        // when the user switches to it.
        for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(lvList), static_cast<QAbstractItemView*>(lvIcons)})
            view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    const bool report = model_.listView == 3;
    lvList->setVisible(report);
    lvIcons->setVisible(!report);
    if (!report) {
        // Mode 0 shows large icons on a fixed grid. Modes 1 and 2 both show small ones and differ
        // in direction: 1 fills rows from left to right, 2 fills columns from top to bottom.
        lvIcons->setViewMode(model_.listView == 0 ? QListView::IconMode : QListView::ListMode);
        lvIcons->setIconSize(model_.listView == 0 ? QSize(32, 32) : QSize(16, 16));
        lvIcons->setFlow(model_.listView == 1 ? QListView::LeftToRight : QListView::TopToBottom);
        lvIcons->setWrapping(true);
        lvIcons->setGridSize(model_.listView == 0 ? QSize(96, 64) : QSize());
    }
    lvList->setStyleSheet(model_.gridLines ? QStringLiteral("QTreeView::item { border-right: 1px solid #d4d4d4; "
                                                            "border-bottom: 1px solid #d4d4d4; }")
                                           : QString());
    if (currentView()->width() != listWidth()) layoutCentral();
    // The timer is touched only when its state must change. Starting a running QTimer begins its
    // interval again, so frequent calls here would keep putting off its five-second tick.
    if (model_.alexRunning != alex->isActive()) {
        if (model_.alexRunning) alex->start();
        else alex->stop();
    }

    // Visibility is set on the menu's own action, which is its title in the menu bar.
    mnDUN->menuAction()->setVisible(model_.editMenuVisible);
    mnDUN->setEnabled(model_.editMenuEnabled);
    mnExtract->menuAction()->setVisible(model_.extractMenuVisible);
    mnExtract->setEnabled(model_.extractMenuEnabled);
    mnRar->menuAction()->setVisible(model_.rarMenuVisible);
    zipa->menuAction()->setVisible(model_.zipaMenuVisible);
    cmdExtractSelected->setEnabled(model_.extractSelectedEnabled);
    cmdExtractAll->setEnabled(model_.extractAllEnabled);
    cmdInfo->setEnabled(model_.infoEnabled);

    // Setting the text moves the pane back to its start, so it is done only when the comment
    // differs.
    if (TxtDescription->toPlainText() != qs(model_.comment)) TxtDescription->setPlainText(qs(model_.comment));
    TxtDescription->setVisible(model_.descriptionVisible);
    sbPanel1->setVisible(model_.passwordPanelVisible);
    sbPanel1->setText(qs(model_.statusPanel1));
    model_.refreshCountText();
    Text2->setText(qs(model_.text2));
    // An information window created earlier is kept current; one that was never opened does not
    // exist yet.
    if (info_) info_->fill(model_.info);
}

void frmMain::fitColumns() {
    QHeaderView* header = lvList->header();
    // The header may still count the columns of the last reload, so only the columns both sides
    // know are sized.
    const std::size_t count = std::min<std::size_t>(model_.columns.size(), static_cast<std::size_t>(header->count()));
    // The sections share the list's inside, less room for a vertical scroll bar, so that a long list
    // needs no sideways scrolling either.
    const int room = listWidth() - 2 * lvList->frameWidth() -
                     lvList->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, lvList);
    std::vector<int> want(count), least(count);
    int wanted = 0, leastTotal = 0;
    for (std::size_t c = 0; c < count; ++c) {
        const int section = static_cast<int>(c);
        // A header always shows its whole text; the other columns' values too, within reason.
        // Names keep a quarter of the list and give the rest back first; when even that does not
        // leave room for the foreign readers' six columns, the list scrolls sideways.
        const int content = static_cast<QAbstractItemView*>(lvList)->sizeHintForColumn(section);
        // With a room of 600, long names count for at most 150 here and any other column for at
        // most 200, unless the header text itself needs more.
        least[c] = std::max(header->sectionSizeHint(section), std::min(content, c == 0 ? room / 4 : room / 3));
        const int designed = model_.columns[c].width;
        // A designed width of zero or less means none is given, and the least width is used.
        want[c] = std::max(least[c], designed > 0 ? designed : least[c]);
        wanted += want[c];
        leastTotal += least[c];
    }
    // Too wide: every column gives up the same share of what it has beyond its least width.
    if (wanted > room && wanted > leastTotal) {
        // With room 600, wanted 800 and least 500, keep is 100 / 300, a third: a column wanting
        // 300 with a least of 150 gets 150 + 50 = 200. Rounding down keeps the sum within the
        // room. When even the least widths do not fit, keep is 0.
        const double keep = std::max(0.0, static_cast<double>(room - leastTotal) / (wanted - leastTotal));
        for (std::size_t c = 0; c < count; ++c)
            want[c] = least[c] + static_cast<int>(std::floor((want[c] - least[c]) * keep));
    }
    for (std::size_t c = 0; c < count; ++c) header->resizeSection(static_cast<int>(c), want[c]);
}

// Copies the visible view's selection and focus into the model, where the commands look for them.
// It has to run before a command, and the flags of the previous one are cleared first.
void frmMain::takeSelection() {
    QAbstractItemView* view = currentView();
    for (auto& r : model_.rows) r.selected = false;
    const auto selected = view->selectionModel()->selectedRows();
    const QModelIndex current = view->currentIndex();
    if (folderView_) {
        // A folder stands for every entry below it.
        for (const auto& index : selected)
            if (index.row() >= 0 && static_cast<std::size_t>(index.row()) < items_.size())
                for (std::size_t r : items_[static_cast<std::size_t>(index.row())].rows) model_.rows[r].selected = true;
        const bool file = current.isValid() && static_cast<std::size_t>(current.row()) < items_.size() &&
                          !items_[static_cast<std::size_t>(current.row())].folder;
        // focusedRow is an index into model_.rows and not a row of the view, so the item is
        // translated here. A focused folder has no single entry and gives -1.
        model_.focusedRow = file ? static_cast<int>(items_[static_cast<std::size_t>(current.row())].rows.front()) : -1;
        return;
    }
    for (const auto& index : selected)
        if (index.row() >= 0 && static_cast<std::size_t>(index.row()) < model_.rows.size())
            model_.rows[static_cast<std::size_t>(index.row())].selected = true;
    model_.focusedRow = current.isValid() ? current.row() : -1;
}

// The common way into a command: refuse when busy, read the selection, execute, show the result.
// The command's answer is not used, because even one that failed or was cancelled may have changed
// the model.
void frmMain::run(const std::function<bool()>& command) {
    if (commands_->busy()) {
        QApplication::beep(); // one command at a time; the running one keeps the window
        return;
    }
    takeSelection();
    command();
    showModel();
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    // Picture1 gets this filter before buildList has made the other widgets, so events can arrive
    // while these pointers are still unset.
    if (!lvList || !lvIcons || !TxtDescription) return QMainWindow::eventFilter(watched, event);
    if ((watched == lvList || watched == lvIcons) && event->type() == QEvent::KeyPress) {
        // Backspace goes up a folder in the folder view, as in a file manager.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Backspace && folderView_) {
            folderUp();
            // Returning true ends the key press here, so the view does not handle it as well.
            return true;
        }
        // Delete deletes the selected entries of an archive that can be edited, through the same
        // confirmation as the menu.
        if (key == Qt::Key_Delete && model_.editMenuVisible && model_.editMenuEnabled && !model_.rows.empty()) {
            // Goes through run() so that the current selection is what gets deleted.
            run([this] { return commands_->deleteFile(); });
            return true;
        }
    }
    if (watched == Picture1 && event->type() == QEvent::MouseMove) {
        // The pointer is on the strip itself and no longer on a button.
        cmdBackground->hide();
    } else if ((watched == lvList->viewport() || watched == lvIcons->viewport()) &&
               event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        // Any button other than left or right is passed on as the middle one.
        const MouseButton button = me->button() == Qt::RightButton  ? MouseButton::Right
                                   : me->button() == Qt::LeftButton ? MouseButton::Left
                                                                    : MouseButton::Middle;
        if (commands_->popupAllowed(button)) {
            // Foreign archives offer the two extractions, and where they are edited the text editor
            // (to update an entry), Add Files and Delete Selected; the rest works on own formats.
            const bool foreign = commands_->foreignExtractable();
            const bool editable = commands_->editable();
            // Visibility is worked out afresh for each popup, because the open archive may have
            // changed since the last one. For own formats every entry is shown.
            for (QAction* action : MenuKLIK->actions()) {
                const QString name = action->objectName();
                const bool edit = name == QStringLiteral("mnPopAddFiles") || name == QStringLiteral("mnPopDelete") ||
                                  name == QStringLiteral("mnNotepad");
                action->setVisible(!foreign || name == QStringLiteral("mnPopExtractSelected") ||
                                   name == QStringLiteral("mnPopExtractAll") || (edit && editable));
            }
            MenuKLIK->popup(me->globalPosition().toPoint());
        }
    } else if (watched == TxtDescription->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // A click anywhere in the comment pane opens the comment in its own window.
        run([this] { return commands_->viewComment(); });
    }
    return QMainWindow::eventFilter(watched, event);
}

// Switches between the flat list and the folder view, starting at the top folder. The choice is
// stored at once as "Y" or "T", which load() reads at the next start.
void frmMain::setFolderView(bool on) {
    if (folderView_ == on) return;
    folderView_ = on;
    folder_.clear();
    if (mnFolders_) mnFolders_->setChecked(on);
    // The rows now stand for other things, so selection flags from the old view are not carried
    // over.
    for (auto& r : model_.rows) r.selected = false;
    platform::RegistryStore store;
    store.writeText(kSettingsKey, kFolderViewValue, on ? "Y" : "T");
    showModel();
}

void frmMain::activateRow(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= items_.size()) return;
    // Copied, because showModel builds items_ anew and a reference into it would then dangle.
    const FolderItem item = items_[static_cast<std::size_t>(row)];
    if (item.folder) {
        // folder_ ends in a backslash unless it is the top, which is empty: going into "b" from
        // "a\" gives "a\b\". parentFolder and the path box count on that ending.
        folder_ += item.name + "\\";
        for (auto& r : model_.rows) r.selected = false;
        showModel();
        return;
    }
    // run() takes the focused row from the view first, so doubleClick acts on the current entry.
    run([this] { return commands_->doubleClick(); });
}

void frmMain::folderUp() {
    // Does nothing in the flat list or at the top of the archive.
    if (!folderView_ || folder_.empty()) return;
    folder_ = parentFolder(folder_);
    for (auto& r : model_.rows) r.selected = false;
    showModel();
}

namespace {
/// The local files of a drag that did not start in this window.
std::vector<std::string> droppedFiles(const QMimeData* data) {
    std::vector<std::string> paths;
    // A drag with the own mark gives an empty list, which the three drag handlers treat as nothing
    // to accept.
    if (!data || !data->hasUrls() || data->hasFormat(QString::fromLatin1(EntryListModel::kOwnDragFormat))) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.push_back(ss(url.toLocalFile()));
    return paths;
}
} // namespace

void frmMain::dragEnterEvent(QDragEnterEvent* event) {
    // No drop is accepted while a command runs, nor for a drag without local files.
    if (!commands_->busy() && !droppedFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void frmMain::dragMoveEvent(QDragMoveEvent* event) {
    if (!commands_->busy() && !droppedFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void frmMain::dropEvent(QDropEvent* event) {
    const std::vector<std::string> paths = droppedFiles(event->mimeData());
    // The data is looked at again here, since the drop is a separate event; one without local
    // files is left unaccepted.
    if (paths.empty()) return;
    event->acceptProposedAction();
    // After the drop has returned to the program it came from: the work may ask questions.
    QTimer::singleShot(0, this, [this, paths] { dropFiles(paths); });
}

// An editable archive takes precedence: while one is open, even a single dropped archive is added
// to it instead of being opened. Otherwise one file is opened, and several only bring up the
// explanation.
void frmMain::dropFiles(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    if (commands_->editable()) {
        run([this, &paths] { return commands_->addPaths(paths); });
        return;
    }
    if (paths.size() == 1) {
        run([this, &paths] { return commands_->openPath(paths.front()); });
        return;
    }
    ui_.showMessage(MessageKind::Information, msg::kTitle,
                    "Drop one archive to open it, or open an archive that can be edited to add files to it.");
}

// Extracts the selection into a temporary folder and returns what lies there as URLs for the drag.
// An empty list, as when busy or with no archive open, makes mimeData return null and ends the
// drag.
QList<QUrl> frmMain::extractForDrag() {
    if (commands_->busy() || !model_.IsArchiveOpen()) return {};
    // This path does not go through run(), so the selection has to be read here before anything is
    // extracted.
    takeSelection();
    platform::ensureWorkingFolder();
    // A folder of its own for each drag, so that nothing of an earlier one is handed on again.
    const std::filesystem::path folder = platform::workingFolder() / ("drag-" + std::to_string(++drags_));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    // The folder has just been removed, so false here means that it could not be created, and
    // there is nowhere to extract to.
    if (!std::filesystem::create_directories(folder, ec)) return {};
    commands_->extractSelectedInto(folder.string());
    // Only the top level is listed; the URL of a folder stands for everything in it.
    QList<QUrl> urls;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        urls << QUrl::fromLocalFile(qs(e.path().string()));
    // A directory is read in no fixed order, so sorting gives the receiver the same order each
    // time.
    std::sort(urls.begin(), urls.end(), [](const QUrl& a, const QUrl& b) { return a.path() < b.path(); });
    return urls;
}

void frmMain::changeBackground() {
    auto file = ui_.chooseFile("Select Picture", "BMP and JPG|*.bmp;*.jpg", false);
    if (!file || file->empty()) return;
    // Shown at once and then stored, from where load() sets it again at the next start.
    setBackgroundPicture(qs(file->string()));
    platform::RegistryStore store;
    SaveBackgroundPicture(store, file->string());
}

void frmMain::setBackgroundPicture(const QString& path) {
    // An empty path means that no picture is stored, and the strip keeps following the button
    // colour.
    if (path.isEmpty()) return;
    QPixmap pm(path);
    if (pm.isNull()) return; // the strip stays as it was
    // Once this is set, Timer3 stops colouring the strip, which would otherwise paint over the
    // picture.
    background_ = pm;
    model_.backgroundPicture = ss(path);
    QPalette pal = Picture1->palette();
    pal.setBrush(QPalette::Window, QBrush(background_));
    Picture1->setPalette(pal);
}

void frmMain::closeEvent(QCloseEvent* event) {
    if (commands_->busy()) {
        // Closing in the middle of a command would pull the window from under it.
        event->ignore();
        return;
    }
    // A minimised window's geometry is not the one to return to, so the earlier stored placement
    // is kept.
    if (!isMinimized()) {
        const QRect frame = frameGeometry();
        savePlacement(frame.x(), frame.y(), frame.width(), frame.height(), logicalDpiX());
    }
    // Reached only when no command is running, so nothing is still writing into the folder that is
    // removed here.
    platform::removeWorkingFolder();
    layers_->releaseRarWrapper();
    event->accept();
    QApplication::quit(); // the other windows belong to this one and go with it
}

// ---- Surface ----

frViewer& frmMain::viewer() {
    // Created at first use and owned by this window, which frees it. Later calls return the same
    // viewer.
    if (!viewer_) viewer_ = new frViewer(this);
    return *viewer_;
}

frPic& frmMain::pictureViewer() {
    if (!picture_) picture_ = new frPic(this);
    return *picture_;
}

frInfo& frmMain::infoWindow() {
    if (!info_) info_ = new frInfo(this);
    // Filled on each call, so a window from an earlier archive never shows old figures.
    info_->fill(model_.info);
    return *info_;
}

namespace {
/// Shows a window of the program centred on the screen; one already shown stays where the user put it.
void showCentred(QWidget* window) {
    if (!window->isVisible()) centreOnScreen(window);
    window->show();
    // Over the main window, also when it comes from a window that has just closed (the external
    // scan's report).
    window->raise();
    window->activateWindow();
}
} // namespace

void frmMain::showInfoWindow() {
    centreOnScreen(&infoWindow());
    infoWindow().exec();
}

void frmMain::showCommentWindow() {
    if (!comment_) comment_ = new Form2(this);
    // The text comes from the pane, which showModel keeps equal to the model's comment.
    comment_->fill(qs(model_.txt), TxtDescription->toPlainText());
    centreOnScreen(comment_);
    comment_->exec();
}

void frmMain::showPicture(const std::string& caption, const std::string& file) {
    frPic& pic = pictureViewer();
    // The window is shown whether or not the picture loaded; the result only decides on the
    // message below. An empty file name means that nothing was extracted, and that stays without a
    // message here.
    const bool shown = pic.showPicture(qs(caption), qs(file));
    showCentred(&pic);
    // An extraction that failed has said why; a file the picture loader does not read is said here.
    if (!shown && !file.empty())
        ui_.showMessage(MessageKind::Warning, msg::kTitle,
                        common::FileNamePart(file) + ": the picture viewer cannot show this file (not a picture "
                                                     "format it reads, or a damaged picture)");
}

namespace {
// Identifies a file's content, so that a save without changes can be told from a real edit. A file
// that cannot be opened gives an empty digest, which offerUpdates takes as "not readable now".
QByteArray digestOf(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result();
}
} // namespace

void frmMain::watchOpenedEntry(const std::string& archive, const std::string& entry, const std::string& file) {
    // The watcher and its timer are made with the first opened entry and then serve all of them.
    if (!watcher_) {
        watcher_ = new QFileSystemWatcher(this);
        settle_ = new QTimer(this);
        settle_->setSingleShot(true);
        settle_->setInterval(300);
        connect(settle_, &QTimer::timeout, this, [this] { offerUpdates(); });
        // Each signal starts the 300 ms again, so a save made in several writes leads to one check
        // after the last of them.
        auto changed = [this](const QString&) { settle_->start(); };
        connect(watcher_, &QFileSystemWatcher::fileChanged, this, changed);
        // Editors that save by writing a new file and renaming it over the old one.
        connect(watcher_, &QFileSystemWatcher::directoryChanged, this, changed);
    }
    const QString path = qs(file);
    // The digest of the file as extracted is the starting point for comparison. Opening the same
    // path again replaces the record with a fresh one.
    opened_[path] = {archive, entry, digestOf(path)};
    watcher_->addPath(path);
    // The folder is watched too, since a file replaced by renaming drops out of the watcher.
    watcher_->addPath(QFileInfo(path).absolutePath());
}

// Looks through the opened entries for changed content and offers to put each changed one back
// into its archive. It examines them all, because the timer does not say which file caused it.
void frmMain::offerUpdates() {
    // The question runs an event loop of its own, in which the timer can fire again; the flag
    // stops a second question from opening over the first. The check is put off, not dropped.
    if (askingUpdate_ || commands_->busy()) {
        settle_->start(); // after the running command or question
        return;
    }
    askingUpdate_ = true;
    for (auto& [path, e] : opened_) {
        // A file that is missing at the moment is passed over but stays recorded, so it is looked
        // at again when it returns.
        if (!QFileInfo::exists(path)) continue;
        if (!watcher_->files().contains(path)) watcher_->addPath(path); // a file replaced by rename
        const QByteArray now = digestOf(path);
        // An empty digest means the file could not be read, perhaps during a save; the old digest
        // is kept and a later signal checks it again.
        if (now.isEmpty() || now == e.digest) continue;
        // Stored before the question, so answering No is remembered: the same content does not ask
        // again, but the next edit does.
        e.digest = now; // asked once for each content
        if (e.archive != model_.txt) continue; // that archive is no longer shown: nothing to update
        if (ui_.ask(MessageKind::Question, msg::kTitle, Commands::updateQuestion(e.entry, e.archive),
                    common::Buttons::YesNo) != common::Answer::Yes)
            continue;
        const std::string archive = e.archive, entry = e.entry, file = ss(path);
        // Goes through run() like a menu command, so the list shows the updated entry afterwards.
        run([&] { return commands_->updateEntry(archive, entry, file); });
    }
    askingUpdate_ = false;
}

bool frmMain::showsPictureExtension(const std::string& extension) const {
    // Qt lists its formats in lower case and without a dot, so "JPG" matches "jpg" while ".jpg"
    // would not. The answer depends on the image plugins installed.
    const QByteArray wanted = QByteArray::fromStdString(extension).toLower();
    const auto formats = QImageReader::supportedImageFormats();
    return std::find(formats.begin(), formats.end(), wanted) != formats.end();
}

void frmMain::showTextViewer() {
    frViewer& v = viewer();
    // The text and caption must be in model_.viewer before this call; the viewer is filled from
    // there each time.
    v.fill(model_.viewer);
    showCentred(&v);
}

void frmMain::showAbout() {
    if (!about_) about_ = new frmAbout(this);
    centreOnScreen(about_);
    about_->exec();
}

void frmMain::showNewArchiveDialog(NewArchiveModel& dialog, bool modeless) {
    auto* d = new NewArchiveDialog(dialog, *commands_, this);
    // The dialog deletes itself when closed, so `d` must not be used after exec() returns.
    d->setAttribute(Qt::WA_DeleteOnClose);
    // The only refresh a modeless dialog gets, as this function has long returned by the time it
    // closes.
    connect(d, &QDialog::finished, this, [this] { showModel(); });
    if (modeless) {
        d->show();
        return;
    }
    d->exec();
    showModel();
}

void frmMain::closeMainWindow() { close(); }

// ---- Setting menu ----

void frmMain::showOptions() {
    platform::RegistryStore store;
    // The stored settings and file associations are read afresh before the form opens, so it
    // starts from what is saved and not from what the window last showed.
    ApplyViewSettings(model_, store);
    appearance::SkinKeeper::instance().applyColours(store);
    const auto program = shell::programFile();
    layers_->associations = shell::ReadAssociationState(store, program);
    // The form is given the window's model and a callback to showModel, so it can have its changes
    // displayed while it is still open.
    shell::Form1 form({model_, [this] { showModel(); }, cmdOpen, program, shell::desktopFolders()},
                      layers_->associations, this);
    form.exec();
    // The form may have stored another comment mode; Timer3 works from this copy, so it is read
    // again.
    commentMode_ = store.readTextOrEmpty(kSettingsKey, "DESKRIPSI");
    showModel();
}

void frmMain::showSkinChooser() {
    appearance::frmSkin chooser(ui_, cmdOpen, this);
    chooser.exec();
}

void frmMain::refreshList() {
    showModel();
    // Lets the window repaint in the middle of a command. User input stays queued meanwhile, so no
    // click or key can act on the half-finished state.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace window
