/*
 * Builds the fixed-size main window and its about box, and runs the archive component SevenZip1
 * from them. A button slot gathers its input, stores it in the component's fields and runs one
 * operation between setBusy(true) and setBusy(false). Meanwhile the component's callbacks hand
 * their display work to post(), which keeps it in order and on the window's thread, to fill the
 * list, the bars and the log. The operation slots end with drain(), so work queued by other
 * threads is shown before they return. bindEvents() has to run before the first operation.
 */
#include "plugin/ui/form1.h"

#include "common/crc32.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QThread>
#include <QTreeWidget>

#include <cmath>
#include <limits>

namespace hatch::ui {

namespace {

constexpr int kClientWidth = 793, kClientHeight = 408;
// The form as laid out reaches below the client area (Cancel, the two conversions, the note).
constexpr int kFaceHeight = 650;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Names and positions a widget and returns the same pointer with its own type, so creation and
// placement fit in one expression. Only width is tested: leave out both sizes to get the widget's
// natural size, or give both.
template <class T>
T* place(T* widget, const char* name, int left, int top, int width = -1, int height = -1) {
    widget->setObjectName(QString::fromLatin1(name));
    if (width < 0) {
        widget->adjustSize();
        widget->move(left, top);
    } else {
        widget->setGeometry(left, top, width, height);
    }
    return widget;
}

// A TDateTime counts days from 30 December 1899, with the time of day as the fraction. For 2.25,
// days is 2 and msecs is 0.25 * 86400000 = 21600000, which gives 1 January 1900, 06:00. Zero
// stands for no date and leaves the column empty.
QString dateTimeColumn(TDateTime value) {
    if (value == 0) return {};
    const double days = std::floor(value);
    const auto msecs = static_cast<qint64>(std::llround((value - days) * 86400000.0));
    const QDateTime dt(QDate(1899, 12, 30).addDays(static_cast<qint64>(days)), QTime(0, 0).addMSecs(static_cast<int>(msecs)));
    const QLocale locale;
    return locale.toString(dt.date(), QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(dt.time(), QLocale::LongFormat);
}

} // namespace

// Everything scales with the height, so one routine serves the window icon and both pictures. The
// letters take two fifths of it but at least 8 pixels: height 73 gives 29, height 33 gives 13.
QPixmap logoPixmap(int width, int height) {
    QPixmap pixmap(width, height);
    // A new pixmap has undefined contents; without this the corners outside the rounded rectangle
    // would show them.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(0x2d, 0x5a, 0x27));
    g.setColorAt(1, QColor(0x8f, 0xbf, 0x5a));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 1, width - 2, height - 2), height / 6.0, height / 6.0);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(std::max(8, height * 2 / 5));
    p.setFont(font);
    p.drawText(QRect(0, 0, width, height), Qt::AlignCenter, QStringLiteral("7z"));
    return pixmap;
}

// ============================== dialogs ==============================

QStringList HatchDialogs::filesToAdd(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Select Files to add :"), QString(), QStringLiteral("*.* (*)"));
    // ExistingFiles allows several files to be chosen but no name that does not exist.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(true);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

QString HatchDialogs::saveName(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Save archive :"), QString(), QStringLiteral("7zip archive (*.7z)"));
    // Without this mode the dialog would ask for an existing file to open.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The window asks itself, also for the volume files the name stands for.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.selectFile(QStringLiteral("*.7z"));
    // front() is not allowed on an empty list, hence the second test.
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                  : QString();
}

QString HatchDialogs::archiveToOpen(QWidget* parent) {
    // Archives are the user's files: the dialog starts in the home folder (not the drive root).
    return QFileDialog::getOpenFileName(parent, QString(), QDir::homePath(),
                                        QStringLiteral("*.7z;*.exe;*.001 (*.7z *.exe *.001);;*.exe (*.exe)"));
}

std::optional<QString> HatchDialogs::folder(QWidget* parent) {
    const QString chosen = QFileDialog::getExistingDirectory(parent, QStringLiteral("Select Folder"));
    // Qt returns an empty string when the chooser is cancelled; callers get nullopt instead.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

void HatchDialogs::error(QWidget* parent, const QString& text) { QMessageBox::critical(parent, QString(), text); }

// No is the default button, so pressing Enter without thought keeps the file, and anything other
// than Yes counts as a refusal.
bool HatchDialogs::confirmReplace(QWidget* parent, const QString& path) {
    return QMessageBox::question(parent, QStringLiteral("Bramble 7zip plugin"),
                                 QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(path),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

// ============================== about ==============================

namespace {
/// Keeps a label's text whole within `width` x `height` at the window's designed size, whatever
/// font the desktop gives for the designed one: one line when it fits, two when wrapping fits,
/// else the font a quarter point smaller at a time.
void fitText(QLabel* label, int width, int height) {
    label->resize(width, height);
    QFont font = label->font();
    // An 8-point font is tried at 8, 7.75 and so on down to 6. If nothing fits, the last size
    // tried stays. A font set in pixels reports -1 here, so the loop is skipped and only the
    // label's size changes.
    for (double points = font.pointSizeF(); points >= 6.0; points -= 0.25) {
        font.setPointSizeF(points);
        label->setFont(font);
        const QSize line = label->fontMetrics().size(0, label->text());
        // Decided anew for each size, since a smaller font may bring wrapped text back to one
        // line.
        label->setWordWrap(line.width() > width);
        // For a single line the width has just been checked, so the height is enough; wrapped text
        // needs the height Qt computes for this width.
        if (!label->wordWrap() ? line.height() <= height : label->heightForWidth(width) <= height) return;
    }
}
} // namespace

// Lays out a small fixed dialog by hand. Its child widgets have the dialog as parent, so Qt
// deletes them with it.
TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(209, 179);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    auto* picture = place(new QLabel(this), "Image1", 8, 8, 49, 33);
    picture->setPixmap(logoPixmap(49, 33));
    auto* title = place(new QLabel(QStringLiteral("Bramble 7zip Plugin"), this), "Label1", 64, 8);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->adjustSize();
    // The label starts at x = 64 and keeps a margin of 8 on the right, leaving 209 - 64 - 8 = 137
    // pixels. The bold font must be set before, because fitText measures with the label's current
    // font.
    fitText(title, 209 - 64 - 8, 18);
    auto* subtitle = place(new QLabel(QStringLiteral("This plugin for Bramble Archiver"), this), "Label2", 64, 28);
    fitText(subtitle, 209 - 64 - 8, 26);
    const char* credits[] = {"Written by the Bramble team", "7z support through the 7-Zip library",
                             "7-Zip (c) Igor Pavlov", "https://www.7-zip.org"};
    for (int i = 0; i < 4; ++i) {
        auto* line = new QLabel(QString::fromUtf8(credits[i]), this);
        // The lines become Label3 to Label6, at y = 56, 76, 96 and 116. The temporary name string
        // lives until place() returns, and place() has copied it by then.
        place(line, ("Label" + std::to_string(3 + i)).c_str(), 8, 56 + i * 20, 193, 17);
        fitText(line, 193, 17);
    }
    auto* ok = place(new QPushButton(QStringLiteral("OK"), this), "Button1", 8, 144, 193, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// ============================== main window ==============================

TForm1::TForm1(std::unique_ptr<HatchDialogs> dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs ? std::move(dialogs) : std::make_unique<HatchDialogs>()), interaction_(this) {
    // The component gets a pointer to interaction_, which is therefore declared before SevenZip1
    // in the class: it is built earlier and destroyed later.
    SevenZip1 = std::make_unique<hatch::TSevenZip>(&interaction_);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Bramble 7zip plugin"));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(logoPixmap(32, 32)));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    // The form is laid out on a face taller than the client area; the client area shows its top
    // 408 pixels and a scroll bar leads down to the controls below.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("Client"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    face_ = new QWidget;
    face_->setObjectName(QStringLiteral("Face"));
    face_->setFixedSize(kClientWidth, kFaceHeight);
    // The scroll area takes ownership of the face, and through it of the controls placed on the
    // face.
    scroll_->setWidget(face_);
    // The bar's width is added to the window, so that the bar does not cover part of the 793
    // pixels of the face.
    const int barWidth = scroll_->verticalScrollBar()->sizeHint().width();
    setFixedSize(kClientWidth + barWidth, kClientHeight);
    scroll_->setGeometry(0, 0, kClientWidth + barWidth, kClientHeight);

    QWidget* f = face_;
    Image1 = place(new QLabel(f), "Image1", 8, 8, 129, 73);
    Image1->setPixmap(logoPixmap(129, 73));
    Image1->setScaledContents(true);
    newarchive = place(new QPushButton(QStringLiteral("New archive"), f), "newarchive", 8, 80, 137, 33);
    Label7 = place(new QLabel(QStringLiteral("Volume Size :"), f), "Label7", 8, 128);
    volsize = place(new QLineEdit(QStringLiteral("0"), f), "volsize", 96, 120, 49, 21);
    Label6 = place(new QLabel(QStringLiteral("Password"), f), "Label6", 8, 146);
    Password7z = place(new QLineEdit(f), "Password7z", 64, 144, 81, 21);
    Password7z->setEchoMode(QLineEdit::Password);
    listarchive = place(new QPushButton(QStringLiteral("Open archive"), f), "listarchive", 8, 208, 137, 33);
    extractarchive = place(new QPushButton(QStringLiteral("Extract Selected"), f), "extractarchive", 8, 248, 137, 33);
    Button3 = place(new QPushButton(QStringLiteral("About"), f), "Button3", 8, 288, 137, 33);
    Label2 = place(new QLabel(QStringLiteral("File Progress"), f), "Label2", 152, 16);
    ProgressBar2 = place(new QProgressBar(f), "ProgressBar2", 240, 16, 545, 17);
    Label3 = place(new QLabel(QStringLiteral("Total Progress"), f), "Label3", 152, 45);
    ProgressBar1 = place(new QProgressBar(f), "ProgressBar1", 240, 40, 545, 25);
    // The range of 0 to 100 is just a start; setBar() replaces it once real sizes are known.
    for (auto* bar : {ProgressBar1, ProgressBar2}) {
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
    }
    ListView1 = place(new QTreeWidget(f), "ListView1", 152, 72, 633, 249);
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setUniformRowHeights(true);
    struct Column {
        const char* title;
        int width;
        bool right;
    };
    // The order is shared with OnListfile, which fills columns 0 to 8 by number, and with
    // extractarchiveClick, which reads the ID from column 7. Moving a column means changing those
    // places and the counts of 9 below.
    static constexpr Column kColumns[] = {{"Filename", 130, false}, {"Dir", 110, false},   {"Attr", 30, false},
                                          {"FS Packed", 80, true},  {"FS Unpacked", 80, true}, {"CRC", 70, true},
                                          {"Method", 60, false},    {"ID", 30, false},      {"Date-Time", 120, false}};
    ListView1->setColumnCount(9);
    auto* header = new QTreeWidgetItem;
    for (int i = 0; i < 9; ++i) {
        header->setText(i, QString::fromLatin1(kColumns[i].title));
        header->setTextAlignment(i, kColumns[i].right ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
    }
    // The tree takes ownership of the header item. The widths are set afterwards, when the columns
    // have their final header.
    ListView1->setHeaderItem(header);
    for (int i = 0; i < 9; ++i) ListView1->setColumnWidth(i, kColumns[i].width);
    Memo1 = place(new QPlainTextEdit(f), "Memo1", 8, 328, 777, 73);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFont(QFont(QStringLiteral("Courier")));
    Cancelop = place(new QPushButton(QStringLiteral("Cancel"), f), "Cancelop", 544, 464, 129, 25);
    Button2 = place(new QPushButton(QStringLiteral("Convert 7z to SFX"), f), "Button2", 416, 584, 129, 25);
    Button1 = place(new QPushButton(QStringLiteral("Convert SXF to 7z"), f), "Button1", 568, 576, 129, 25);
    Label5 = place(new QLabel(QStringLiteral("Volumesize in bytes (leave 0 for disable multivolume)"), f), "Label5",
                   496, 584, 361, 65);
    Label5->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label5->setWordWrap(true);
    // The note's rectangle overlaps both conversion buttons and was created after them, so it
    // would lie on top and take their clicks. Lowering it puts it behind.
    Label5->lower();

    // Made once and reused each time About is pressed; as a child of this window it is deleted
    // with it.
    Form2 = new TForm2(this);

    connect(newarchive, &QPushButton::clicked, this, &TForm1::newarchiveClick);
    connect(listarchive, &QPushButton::clicked, this, &TForm1::listarchiveClick);
    connect(extractarchive, &QPushButton::clicked, this, &TForm1::extractarchiveClick);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Cancelop, &QPushButton::clicked, this, &TForm1::CancelopClick);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    // Escape cancels too, without scrolling down to the button.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &TForm1::CancelopClick);

    // Component settings of the window.
    SevenZip1->AddOptions = hatch::AddRecurseDirs;
    SevenZip1->LZMACompressType = hatch::TCompressType::LZMA;
    SevenZip1->LZMACompressStrength = hatch::TCompressStrength::ULTRA;
    SevenZip1->LZMAStrength = 0;
    SevenZip1->LPPMDmem = 0;
    SevenZip1->LPPMDsize = 0;
    SevenZip1->SetVolumeSize(0);
    bindEvents();

    // Centres the window by subtracting its own middle from the screen's, which needs the fixed
    // size set above. Without a screen the position is left to the system.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
}

// Members go in reverse order of declaration, so SevenZip1 is gone before the interaction_ it
// points to. The child widgets follow later, in the base class destructor.
TForm1::~TForm1() = default;

QString TForm1::logText() const { return Memo1->toPlainText(); }

// Touches a widget, so it must run on the window's thread; the component's callbacks reach it
// through post().
void TForm1::log(const QString& line) { Memo1->appendPlainText(line); }

// On the window's thread, work runs before post() returns, but after anything other threads queued
// earlier; this keeps event order. From another thread it is only queued, and the caller does not
// wait.
void TForm1::post(std::function<void()> work) {
    if (QThread::currentThread() == thread()) {
        drain();
        work();
        return;
    }
    {
        QMutexLocker lock(&pendingMutex_);
        pending_.push_back(std::move(work));
    }
    // Qt runs this when the window's event loop next turns. If an earlier drain() has already
    // taken the work, it finds an empty queue and does nothing.
    QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
}

// Takes one item at a time until the queue is empty. Must be called on the window's thread, since
// the items change widgets.
void TForm1::drain() {
    for (;;) {
        std::function<void()> next;
        {
            QMutexLocker lock(&pendingMutex_);
            if (pending_.empty()) return;
            next = std::move(pending_.front());
            pending_.pop_front();
        }
        // Runs with the mutex released. The mutex is not recursive, so an item that calls post()
        // or drain() itself would otherwise lock up.
        next();
    }
}

// Call with maximum set first: that call picks the shift which later positions of the same bar
// reuse.
void TForm1::setBar(QProgressBar* bar, std::int64_t value, bool maximum) {
    // Bars count in int; larger sizes are scaled down (one shift per bar, chosen by its maximum).
    std::int64_t& shift = scaleShift_[bar == ProgressBar1 ? 0 : 1];
    if (maximum) {
        // For a size of 5000000000, one shift leaves 2500000000, still above the int limit of
        // 2147483647; two leave 1250000000, so shift is 2. A position of 4000000000 then shows as
        // 1000000000.
        shift = 0;
        while ((value >> shift) > std::numeric_limits<int>::max()) ++shift;
        bar->setRange(0, static_cast<int>(value >> shift));
    } else {
        // Capping comes before the cast, so the value fits an int. QProgressBar also ignores
        // values above its maximum, which would leave the bar standing short of the end.
        bar->setValue(static_cast<int>(std::min<std::int64_t>(value >> shift, bar->maximum())));
    }
}

// Connects the component's callbacks to the window. They may arrive on other threads, so whatever
// touches a widget goes through post().
void TForm1::bindEvents() {
    using hatch::TSevenZip;
    SevenZip1->OnListfile = [this](TSevenZip&, const std::string& name, std::int64_t index, std::int64_t sizeU,
                                   std::int64_t sizeP, std::int64_t attr, std::int64_t crc, const std::string& method,
                                   TDateTime time) {
        // Captures copies, because the name and method references may no longer be valid when
        // queued work runs.
        post([=, this] {
            // Plain folders are not shown. Archives made on Linux keep the Unix mode in the high word
            // (flag 0x8000): the Windows attributes are the rest.
            const std::int64_t windowsAttr = (attr & 0x8000) != 0 ? (attr & 0x7FFF) : attr;
            // 16 is the Windows directory attribute. For 0x41ED8010 the flag 0x8000 is set, the
            // mask leaves 0x10, and the row is skipped.
            if (windowsAttr == 16) return;
            const QString path = qs(name);
            // Accepts both kinds of slash. "docs/a.txt" has cut 4 and splits into "a.txt" and
            // "docs/". Without a slash cut is -1, so the whole name goes to the first column and
            // the folder stays empty.
            const auto cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
            auto* row = new QTreeWidgetItem;
            row->setText(0, path.mid(cut + 1));
            row->setText(1, path.left(cut + 1));
            // Shows the value as the component reported it, Unix bits included, not the masked
            // one.
            row->setText(2, QString::number(attr));
            row->setText(3, QString::number(sizeP));
            row->setText(4, QString::number(sizeU));
            row->setText(5, qs(common::crcText(static_cast<std::uint32_t>(crc))));
            row->setText(6, qs(method));
            // The entry's index is stored as text; extractarchiveClick hands it back to the
            // component to identify the entry.
            row->setText(7, QString::number(index));
            row->setText(8, dateTimeColumn(time));
            for (int c : {3, 4, 5}) row->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
            ListView1->addTopLevelItem(row);
        });
    };
    SevenZip1->OnPreProgress = [this](TSevenZip&, std::int64_t total) {
        post([=, this] {
            // A total of zero or less leaves the bar's range and scale as they were.
            if (total > 0) setBar(ProgressBar1, total, true);
        });
    };
    SevenZip1->OnProgress = [this](TSevenZip&, const std::string&, std::int64_t posArc, std::int64_t posFile) {
        post([=, this] {
            setBar(ProgressBar1, posArc, false);
            setBar(ProgressBar2, posFile, false);
        });
        // The operation blocks the window's event loop, so events are handled here to repaint and
        // to let Cancel through. Other slots can be entered this way too, which is why they test
        // busy_ first.
        if (QThread::currentThread() == thread()) QCoreApplication::processEvents();
    };
    SevenZip1->OnAddfile = [this](TSevenZip&, const std::string& name, std::int64_t size) {
        post([=, this] {
            log(qs(name) + QLatin1Char(' ') + QString::number(size));
            // The file's size must be set before its first position arrives, as it also sets the
            // scale. The bar then goes back to zero, or it would keep the previous file's
            // position.
            setBar(ProgressBar2, size, true);
            ProgressBar2->setValue(0);
        });
    };
    SevenZip1->OnExtractfile = [this](TSevenZip&, const std::string& name, std::int64_t size) {
        post([=, this] {
            log(qs(name));
            setBar(ProgressBar2, size, true);
            ProgressBar2->setValue(0);
        });
    };
    SevenZip1->OnMessage = [this](TSevenZip&, int, const std::string& message, const std::string& file) {
        post([=, this] { log(qs(message) + QStringLiteral(" - ") + qs(file)); });
    };
    // Existing files are replaced during extraction without a question to the user.
    SevenZip1->OnExtractOverwrite = [](TSevenZip&, const std::string&, bool& doOverwrite) { doOverwrite = true; };
    SevenZip1->OnOpenVolume = [this](TSevenZip&, std::string& name, bool, bool& cancel) {
        // Logs the volume name as it was asked for: the copy is taken before name may be changed
        // below.
        post([=, this] { log(qs(name)); });
        // Asks the user for the volume; cancelling the dialog ends the retry.
        const std::string stem = QFileInfo(qs(name)).completeBaseName().toStdString();
        interaction_.setStartFolder(std::filesystem::path(name).parent_path());
        // Not posted like the log line, because the component reads the answer from name or cancel
        // when this callback returns. For "x.7z.001" the stem is "x.7z", so the filter shows files
        // matching "x.7z.*".
        auto chosen = interaction_.chooseFile("Select volume", stem + "-volumes (" + stem + ".*)", false);
        if (chosen) name = chosen->string();
        else cancel = true;
    };
}

// Sets the flag that the slots test and greys out the controls that could start or alter an
// operation. Cancel and About stay enabled. It is a plain flag, not a counter, so calls must not
// be nested.
void TForm1::setBusy(bool busy) {
    busy_ = busy;
    for (QWidget* w : std::initializer_list<QWidget*>{newarchive, listarchive, extractarchive, Button2, Button1,
                                                      volsize, Password7z})
        w->setEnabled(!busy);
}

// Starts with the first file's folder and shortens it until each further folder begins with it. An
// empty list gives "/".
QString TForm1::commonFolder(const QStringList& files) {
    QString common;
    for (const QString& file : files) {
        const QString folder = QFileInfo(file).absolutePath();
        // The closing slash makes the comparison work on whole folder names: "/data/doc/" is no
        // prefix of "/data/docs/", though "/data/doc" would be.
        QString withSlash = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        if (common.isNull()) {
            common = withSlash;
            continue;
        }
        // Shorten to the longest whole-folder prefix both share.
        while (!withSlash.startsWith(common)) {
            // Searching from size - 2 skips the closing slash. With "/data/docs/" against
            // "/data/pics/" it finds the slash at 5, and common becomes "/data/".
            const auto cut = common.lastIndexOf(QLatin1Char('/'), common.size() - 2);
            common = cut < 0 ? QStringLiteral("/") : common.left(cut + 1);
            if (common == QStringLiteral("/")) break;
        }
    }
    return common.isNull() ? QStringLiteral("/") : common;
}

void TForm1::newarchiveClick() {
    if (busy_) return;
    const QStringList files = dialogs_->filesToAdd(this);
    if (files.isEmpty()) return;
    const QString saveName = dialogs_->saveName(this);
    if (saveName.isEmpty()) return;
    SevenZip1->SZFileName = saveName.toStdString();
    bool ok = false;
    // The text must be a whole number that fits an int; an empty box fails as well and leads to
    // the error box.
    const int volume = volsize->text().trimmed().toInt(&ok);
    if (!ok) {
        dialogs_->error(this, QStringLiteral("'%1' is not a valid integer value").arg(volsize->text()));
        return;
    }
    // A new archive replaces what has the name: only when the user says so.
    const QString firstFile = volume > 0 ? saveName + QStringLiteral(".001") : saveName;
    // The save dialog has its own overwrite question switched off, so this is where it is asked.
    // With volumes the first file carries ".001": for "a.7z" the test looks at "a.7z.001".
    if (QFileInfo::exists(firstFile) && !dialogs_->confirmReplace(this, firstFile)) return;
    SevenZip1->keepExistingEntries = false;
    SevenZip1->SetVolumeSize(volume);
    // Names relative to the folder the files were chosen from, as 7z stores them.
    SevenZip1->AddRootDir = commonFolder(files).toStdString();
    takePassword();
    // Files is shared with extraction, which fills it with entry indexes; those must go before
    // paths are added.
    SevenZip1->Files.Clear();
    for (const QString& file : files) SevenZip1->Files.Add(QFileInfo(file).absoluteFilePath().toStdString());
    setBusy(true);
    SevenZip1->Add();
    setBusy(false);
    // Shows what other threads queued during the operation, so the closing line comes after their
    // messages in the log.
    drain();
    log(QStringLiteral("Archive has been created in ") + saveName);
}

void TForm1::listarchiveClick() {
    if (busy_) return;
    // Cleared before the dialog opens, so cancelling leaves an empty log but keeps the list.
    Memo1->clear();
    const QString name = dialogs_->archiveToOpen(this);
    if (name.isEmpty()) return;
    openArchive(name);
}

void TForm1::openArchive(const QString& name) {
    // Tested again here because this slot is public and can be called without the button.
    if (busy_) return;
    // OnListfile only appends rows, so the previous archive's entries must be removed first.
    ListView1->clear();
    SevenZip1->SZFileName = name.toStdString();
    takePassword();
    setBusy(true);
    SevenZip1->List();
    setBusy(false);
    drain();
}

void TForm1::extractarchiveClick() {
    if (busy_) return;
    if (auto chosen = dialogs_->folder(this)) SevenZip1->ExtrBaseDir = chosen->toStdString();
    // Added with |=, so other extract options stay as they are.
    SevenZip1->ExtractOptions |= hatch::ExtractOverwrite;
    SevenZip1->Files.Clear();
    // Passes the index from column 7 rather than the name, so two entries with equal names stay
    // distinct.
    for (QTreeWidgetItem* row : ListView1->selectedItems()) SevenZip1->Files.Add(row->text(7).toStdString());
    takePassword();
    setBusy(true);
    SevenZip1->Extract(false);
    setBusy(false);
    drain();
}

void TForm1::takePassword() {
    // An empty box keeps the last password; the component asks when the archive wants another.
    if (!Password7z->text().isEmpty()) SevenZip1->Password = Password7z->text().toStdString();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Closing in the middle of an operation stops it first; the window closes once it has ended.
    if (busy_) {
        SevenZip1->Cancel();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// Shows the about box modally; exec() returns when it is closed, and the same dialog is used again
// next time.
void TForm1::Button3Click() { Form2->exec(); }

// Has no busy_ test, since it is meant to be called during an operation, when OnProgress lets the
// click or the Escape key through.
void TForm1::CancelopClick() { SevenZip1->Cancel(); }

// Asks for no file: it works on the name in SZFileName, as last set by New archive or by opening
// one.
void TForm1::Button2Click() {
    if (busy_) return;
    setBusy(true);
    SevenZip1->ConvertToSFX(SevenZip1->SZFileName);
    setBusy(false);
    drain();
}

// Runs the opposite conversion in the same way, again on the archive named by SZFileName.
void TForm1::Button1Click() {
    if (busy_) return;
    setBusy(true);
    SevenZip1->ConvertSFXTo7z(SevenZip1->SZFileName);
    setBusy(false);
    drain();
}

} // namespace hatch::ui
