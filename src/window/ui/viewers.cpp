/*
 * Shows a text or a picture in two separate top-level windows. The text window is filled from a
 * ready-made state and stays read-only until the user unlocks it for editing and saving. The
 * picture window keeps an offset in twips, 15 to the pixel, and a fitted or custom mode; moves,
 * mode changes and newly loaded pictures all go through place(), which turns them into the label's
 * rectangle. Closing either window puts it back to its starting state, so a later showing does not
 * inherit the last one's mode.
 */
#include "window/ui/viewers.h"

#include "window/ui/small_dialogs.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>

#include <cmath>

namespace window {

namespace {

QString fromModel(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

/// A label that reports clicks (the picture viewer's placeholder acts like the mode button).
class ClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    // May stay empty; clicks then do nothing.
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && onClick) onClick();
    }
};

} // namespace

// ---- frViewer ----

frViewer::frViewer(QWidget* owner) : QMainWindow(owner, Qt::Window) {
    setObjectName(QStringLiteral("frViewer"));
    setWindowTitle(QStringLiteral("BRAMBLE"));
    setWindowIcon(programIcon());
    resize(623, 549);
    txtUtama = new QTextEdit(this);
    txtUtama->setObjectName(QStringLiteral("txtUtama"));
    // Pasted text loses its formatting, which saveTo() could not keep anyway.
    txtUtama->setAcceptRichText(false);
    txtUtama->setReadOnly(true);
    QFont f(QStringLiteral("System"));
    f.setStyleHint(QFont::System);
    f.setPointSizeF(9.75);
    f.setBold(true);
    txtUtama->setFont(f);
    setCentralWidget(txtUtama);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* save = file->addAction(QStringLiteral("&Save As . . "));
    save->setObjectName(QStringLiteral("mnSave"));
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("Exit"));
    exit->setObjectName(QStringLiteral("mnExit"));
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    dataFile = edit->addAction(QStringLiteral("Data File"));
    dataFile->setObjectName(QStringLiteral("mnData"));
    dataFile->setCheckable(true);
    // The item's check mark follows the text's state, not the click.
    connect(dataFile, &QAction::triggered, this, [this] { toggleDataFile(); });
    connect(save, &QAction::triggered, this, &frViewer::saveAs);
    connect(exit, &QAction::triggered, this, &QWidget::close);

    statusPanel = new QLabel(this);
    statusPanel->setFont(tahoma(8.25));
    statusBar()->addWidget(statusPanel, 1);
}

// Replaces the whole text, which works on a read-only field too, and leaves the read-only state
// alone.
void frViewer::fill(const common::ViewerState& state) {
    setWindowTitle(fromModel(state.caption));
    statusPanel->setText(fromModel(state.statusPanel1));
    txtUtama->setPlainText(fromModel(state.text));
}

// An existing file is emptied on opening. The text goes out as UTF-8 with plain newline line ends,
// and the result is false if the file cannot be opened or takes fewer bytes than given.
bool frViewer::saveTo(const QString& path) const {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray bytes = txtUtama->toPlainText().toUtf8();
    return out.write(bytes) == bytes.size();
}

void frViewer::saveAs() {
    const QString path = QFileDialog::getSaveFileName(this);
    if (path.isEmpty()) return;
    saveTo(path); // a file that cannot be written is left alone, without a message
}

// Qt has already flipped the check mark when this runs, so both branches set it to match the
// field. setChecked() does not emit triggered, so this causes no second call.
void frViewer::toggleDataFile() {
    if (txtUtama->isReadOnly()) {
        txtUtama->setReadOnly(false);
        dataFile->setChecked(true);
        QMessageBox box(QMessageBox::Information, QStringLiteral("Bramble"),
                        QStringLiteral("Now , You Can Change Or Edit File And Save It!"), QMessageBox::Ok, this);
        box.exec();
    } else {
        makeReadOnly();
    }
}

// Changes the field and the menu's check mark together, so the two cannot drift apart; used by the
// menu item and on closing.
void frViewer::makeReadOnly() {
    txtUtama->setReadOnly(true);
    dataFile->setChecked(false);
}

void frViewer::closeEvent(QCloseEvent* event) {
    makeReadOnly();
    QMainWindow::closeEvent(event);
}

// ---- frPic ----

frPic::frPic(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("frPic"));
    setWindowTitle(QStringLiteral("Bramble Image Viewer"));
    setWindowIcon(programIcon());
    resize(530, 467);
    auto button = [this](const char* caption, const char* name, int x, int w) {
        return skinnedButton(this, caption, name, QRect(x, 4, w, 25));
    };
    cmdLeft = button("<", "cmdLeft", 8, 65);
    cmdUp = button("^", "cmdUp", 80, 65);
    cmdRight = button(">", "cmdRight", 152, 65);
    cmdDown = button("Down", "cmdDown", 224, 73);
    cmdMode = button("Mode : Normal", "cmdMode", 304, 225);

    auto* area = new QFrame(this);
    area->setFrameShape(QFrame::Box);
    area->setGeometry(8, 32, 521, 433);
    gambar = new QLabel(this);
    gambar->setObjectName(QStringLiteral("gambar"));
    // The label stretches its picture to its own size, so place() can zoom just by setting the
    // geometry.
    gambar->setScaledContents(true);
    gambar->setFrameShape(QFrame::Box);
    gambar->setGeometry(8, 32, 521, 433);
    // Covers the same area as the picture and stays hidden until a picture fails to load.
    auto* ph = new ClickLabel(QStringLiteral("Bramble Image Viewer"), this);
    ph->setObjectName(QStringLiteral("lblPlaceholder"));
    ph->setGeometry(8, 32, 521, 433);
    ph->setWordWrap(true);
    ph->setAlignment(Qt::AlignCenter);
    QFont big = tahoma(72);
    ph->setFont(big);
    ph->setStyleSheet(QStringLiteral("color: grey;"));
    ph->hide();
    ph->onClick = [this] { toggleMode(); };
    placeholder = ph;

    connect(cmdLeft, &appearance::chameleonButton::Click, this, [this] { move(-10, 0); });
    connect(cmdRight, &appearance::chameleonButton::Click, this, [this] { move(10, 0); });
    connect(cmdUp, &appearance::chameleonButton::Click, this, [this] { move(0, -10); });
    connect(cmdDown, &appearance::chameleonButton::Click, this, [this] { move(0, 10); });
    connect(cmdMode, &appearance::chameleonButton::Click, this, &frPic::toggleMode);
}

// An empty path or an unreadable file shows the placeholder and returns false; the caption is set
// either way.
bool frPic::showPicture(const QString& caption, const QString& file) {
    setWindowTitle(caption);
    QImageReader reader(file);
    // Turns a photo upright according to the orientation stored in the file.
    reader.setAutoTransform(true);
    const QImage image = file.isEmpty() ? QImage() : reader.read();
    if (image.isNull()) {
        // Dropping the old picture keeps place() from working with its size.
        picture_ = QPixmap();
        gambar->clear();
        gambar->hide();
        placeholder->show();
        placeholder->raise();
        return false;
    }
    picture_ = QPixmap::fromImage(image);
    gambar->setPixmap(picture_);
    placeholder->hide();
    gambar->show();
    place();
    return true;
}

// Hides QWidget::move(), so inside this class the name shifts the picture and not the window. A
// step of 10 twips is less than a pixel, so the offset is kept in twips: from 120, three steps
// right give 130, 140 and 150, drawn at pixels 9, 9 and 10.
void frPic::move(int dxTwips, int dyTwips) {
    xTwips_ += dxTwips;
    yTwips_ += dyTwips;
    place();
}

// Entering custom mode keeps the current offset; leaving it returns the picture to pixel 8, 32,
// the corner of the framed area.
void frPic::toggleMode() {
    if (!custom_) {
        custom_ = true;
        cmdMode->setCaption(QStringLiteral("Mode : Custom"));
    } else {
        custom_ = false;
        xTwips_ = 8 * 15.0;
        yTwips_ = 32 * 15.0;
        cmdMode->setCaption(QStringLiteral("Mode : Normal"));
    }
    place();
}

void frPic::closeEvent(QCloseEvent* event) {
    if (custom_) toggleMode();
    // Repeated outside toggleMode() because the arrow buttons shift the picture in normal mode
    // too.
    xTwips_ = 8 * 15.0;
    yTwips_ = 32 * 15.0;
    place();
    QWidget::closeEvent(event);
}

void frPic::place() {
    const int x = static_cast<int>(std::lround(xTwips_ / 15.0));
    const int y = static_cast<int>(std::lround(yTwips_ / 15.0));
    // Custom mode shows the picture at its own size, without scaling. With no picture loaded the
    // label takes the whole area below.
    if (custom_ && !picture_.isNull()) {
        gambar->setGeometry(x, y, picture_.width(), picture_.height());
        return;
    }
    // Fitted: as large as the area allows without changing the picture's proportions, centred.
    QRect area(x, y, 521, 433);
    if (!picture_.isNull()) {
        // A picture of 1000 by 500 becomes 521 by 260 and, from y 32, sits 86 pixels lower at 118.
        // Small pictures are enlarged the same way.
        const QSize fitted = picture_.size().scaled(area.size(), Qt::KeepAspectRatio);
        area = QRect(QPoint(x + (area.width() - fitted.width()) / 2, y + (area.height() - fitted.height()) / 2), fitted);
    }
    gambar->setGeometry(area);
}

} // namespace window
