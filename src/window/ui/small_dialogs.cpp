/*
 * Builds the small fixed-size dialogs from child widgets at fixed pixel positions, without
 * layouts, and holds the centring helper and the program icon. Each constructor makes all its
 * widgets once, with Qt parents that delete them; afterwards the setters and fill() change only
 * texts, colours and bar widths, so one instance can be shown many times. The busy window only
 * records a Cancel press and leaves it to the running work to ask for it, while the password
 * prompt runs its own modal loop and hands back the typed text.
 */
#include "window/ui/small_dialogs.h"

#include "platform/platform.h"
#include "rar/qikxwv.h"
#include "window/ui/qt_text.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace window {

namespace {

/// Fixed dialog frame without a control box, not in the taskbar.
constexpr Qt::WindowFlags kFixedNoControlBox =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint;

// With no width given the label shrinks to its text and is then moved to x, y; with a width it
// takes exactly the given rectangle.
QLabel* label(QWidget* parent, const QString& text, int x, int y, int w = -1, int h = -1,
              const QFont* font = nullptr) {
    auto* l = new QLabel(text, parent);
    // The font has to be set before adjustSize(), which measures the text with it. A caption in a
    // larger or bold font set afterwards would be cut off, so callers that set the font later pass
    // a fixed size.
    if (font) l->setFont(*font);
    if (w > 0) l->setGeometry(x, y, w, h);
    else {
        l->adjustSize();
        l->move(x, y);
    }
    return l;
}

QFrame* line(QWidget* parent, int y, int width) {
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Sunken);
    f->setGeometry(0, y, width, 2);
    return f;
}

} // namespace

void centreOnScreen(QWidget* window) {
    // The parent's screen comes first, so with several monitors a dialog opens on the one its
    // owner is on.
    QScreen* screen = window->parentWidget() ? window->parentWidget()->screen() : window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    // Without any screen the window stays where it is.
    if (!screen) return;
    // Before the first showing the frame's size is not known yet; the window's own is near enough.
    const QSize size = window->isVisible() ? window->frameGeometry().size() : window->size();
    const QRect area = screen->availableGeometry();
    // Adding the area's own corner matters on a second monitor and beside a taskbar. For an area
    // of 1920 by 1040 at 0, 0 a window of 330 by 200 lands at 795, 420.
    window->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

// Drawn on the first call and kept for the rest of the run. A QPixmap needs the application
// object, so the first call must come after that exists. The returned copy shares its data.
QIcon programIcon() {
    static const QIcon icon = [] {
        QPixmap pm(32, 32);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // A bramble berry: drupelets in a cluster, a green leaf on top.
        const QPointF dots[] = {{11, 14}, {19, 14}, {15, 19}, {9, 21}, {21, 21}, {15, 25}, {15, 12}};
        for (const auto& d : dots) {
            // The gradient's bright centre lies 1.5 pixels up and left of the dot's own, which
            // makes each dot look round and lit from that side.
            QRadialGradient g(d - QPointF(1.5, 1.5), 5);
            g.setColorAt(0, QColor(170, 90, 190));
            g.setColorAt(1, QColor(70, 10, 90));
            p.setBrush(g);
            p.setPen(Qt::NoPen);
            p.drawEllipse(d, 4.5, 4.5);
        }
        QPainterPath leaf;
        leaf.moveTo(15, 8);
        // One curve runs from 15, 8 to the tip at 28, 4 and the second runs back, closing the
        // shape. It gets no outline because the pen is still off from the dots.
        leaf.cubicTo(18, 1, 26, 2, 28, 4);
        leaf.cubicTo(24, 8, 19, 9, 15, 8);
        p.setBrush(QColor(60, 150, 60));
        p.drawPath(leaf);
        return QIcon(pm);
    }();
    return icon;
}

// ---- frBusy ----

frBusy::frBusy(QWidget* owner) : QDialog(owner, kFixedNoControlBox) {
    setObjectName(QStringLiteral("frBusy"));
    setWindowTitle(QStringLiteral("Please Wait..."));
    setFixedSize(330, 200);
    auto* top = new QGroupBox(this);
    top->setGeometry(0, 8, 329, 73);
    auto* bottom = new QGroupBox(this);
    bottom->setGeometry(0, 88, 329, 73);
    const QFont bold = tahoma(8.25, true);
    label(this, QStringLiteral("File Name :"), 144, 8, -1, -1, &bold);
    lblFile = label(this, QString(), 8, 32, 313, 41);
    lblFile->setObjectName(QStringLiteral("lblFile"));
    lblFile->setFont(tahoma(8.25, true));
    // The label is 41 pixels high, so a long name can wrap instead of running out of the window.
    lblFile->setWordWrap(true);
    lblFile->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label(this, QStringLiteral("Progress"), 144, 96, -1, -1, &bold);
    pb1 = new QProgressBar(this);
    pb1->setObjectName(QStringLiteral("pb1"));
    pb1->setGeometry(8, 120, 313, 33);
    pb1->setRange(0, 100);
    pb1->setValue(0);
    // Below the visible area, as it always was; callers still set it.
    lblStat = label(this, QStringLiteral("Status"), 8, 170, 313, 17);
    lblStat->setObjectName(QStringLiteral("lblStat"));
    lblStat->hide();
    // Stops the operation at its next piece (entry or chunk); it removes what it left half made.
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(124, 166, 81, 27);
    // The flag is set before the signal goes out, so a slot that asks cancelled() already gets
    // true. Disabling the button limits this to one signal until resetCancel().
    connect(cmdCancel, &QPushButton::clicked, this, [this] {
        cancelled_ = true;
        cmdCancel->setEnabled(false);
        emit cancelRequested();
    });
}

// Undoes both things the click handler did. A window reused without this call would report the old
// Cancel at once and offer no way to press it again.
void frBusy::resetCancel() {
    cancelled_ = false;
    cmdCancel->setEnabled(true);
}

void frBusy::keyPressEvent(QKeyEvent* event) {
    // Escape is the Cancel button, never a way to close the window under running work.
    if (event->key() == Qt::Key_Escape) {
        if (cmdCancel->isEnabled()) cmdCancel->click();
        // Returns also when the button is already disabled, because QDialog would answer Escape by
        // hiding the window.
        return;
    }
    QDialog::keyPressEvent(event);
}

void frBusy::setFileLine(const QString& text) { lblFile->setText(text); }
void frBusy::setStatus(const QString& text) { lblStat->setText(text); }
// A range of 0 to 0 would turn the bar into Qt's endless busy animation, so the maximum is at
// least 1.
void frBusy::setMaximum(int maximum) { pb1->setMaximum(std::max(1, maximum)); }
// QProgressBar ignores a value outside its range, so 120 of 100 is cut to 100 and shows as full.
// The limit is the bar's current maximum, so setMaximum() belongs before this.
void frBusy::setValue(int value) { pb1->setValue(std::clamp(value, 0, pb1->maximum())); }

// ---- frProcess ----

frProcess::frProcess(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("frProcess"));
    setWindowTitle(QStringLiteral("Enter Password"));
    setFixedSize(343, 121);
    auto* l = label(this,
                    QStringLiteral("Archive has been passworded . Please enter valid password to open archive"),
                    8, 8, 329, 33);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setFont(tahoma(8.25, true));
    txtPass = new QLineEdit(this);
    txtPass->setObjectName(QStringLiteral("txtPass"));
    txtPass->setGeometry(24, 48, 305, 21);
    txtPass->setEchoMode(QLineEdit::Password);
    showPassword = new QCheckBox(QStringLiteral("Show Password"), this);
    showPassword->setObjectName(QStringLiteral("ckShow"));
    showPassword->setFont(tahoma(8.25, true));
    showPassword->setGeometry(8, 88, 150, 17);
    cmdCancel = skinnedButton(this, "Cancel", "cmdCancel", QRect(168, 80, 81, 33));
    cmdOK = skinnedButton(this, "OK", "cmdOK", QRect(256, 80, 81, 33));
    // Giving the focus back to the field lets the user go on typing after ticking the box.
    connect(showPassword, &QCheckBox::toggled, this, [this](bool on) {
        txtPass->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
        txtPass->setFocus();
    });
    // Enter in the field accepts just as the OK button does.
    connect(txtPass, &QLineEdit::returnPressed, this, &QDialog::accept);
    connect(cmdOK, &appearance::chameleonButton::Click, this, &QDialog::accept);
    connect(cmdCancel, &appearance::chameleonButton::Click, this, &QDialog::reject);
}

// Blocks in exec() until the prompt is closed. Cancel and OK on an empty field give the same
// result, an empty text.
QString frProcess::askPassword() {
    // Centred on the screen, also at start-up when the main window is not shown yet.
    centreOnScreen(this);
    // The window is reused, so the field is emptied before each showing.
    txtPass->clear();
    txtPass->setFocus();
    const bool ok = exec() == QDialog::Accepted;
    // The text has to be taken before the field is cleared below; the clearing keeps the password
    // from staying in the hidden window.
    QString typed = ok ? txtPass->text() : QString();
    txtPass->clear();
    return typed;
}

// ---- frInfo ----

frInfo::frInfo(QWidget* owner) : QDialog(owner, kFixedNoControlBox) {
    setObjectName(QStringLiteral("frInfo"));
    setWindowTitle(QStringLiteral("Archive Information"));
    setFixedSize(297, 206);
    // This panel covers the whole window and is the parent of everything that follows, so the
    // labels take over its white background and black text. Without the auto fill the palette's
    // window colour would not be painted.
    panel_ = new QWidget(this);
    panel_->setGeometry(0, 0, 297, 206);
    panel_->setAutoFillBackground(true);
    QPalette pal = panel_->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    panel_->setPalette(pal);
    // The button sits 4 pixels from the right edge: 297 - 33 - 4 puts it at x 260.
    auto* close = skinnedButton(panel_, "X", "cmdX", QRect(297 - 33 - 4, 4, 33, 17));
    close->setButtonType(7);
    connect(close, &appearance::chameleonButton::Click, this, &QDialog::hide);
    auto* title = label(panel_, QStringLiteral("Archive Information"), 48, 8, 201, 20);
    title->setAlignment(Qt::AlignHCenter);
    title->setFont(tahoma(9.75, true));
    label(panel_, QStringLiteral("Archive Version : 1.2"), 16, 32);
    line(panel_, 48, 297);
    // Makes one line of the table: a caption at x 16 and an empty value label at x 128, which is
    // returned so that fill() can set its text.
    auto row = [this](const char* caption, int y, const char* name) {
        label(panel_, QString::fromLatin1(caption), 16, y);
        QLabel* value = label(panel_, QString(), 128, y, 160, 16);
        value->setObjectName(QString::fromLatin1(name));
        return value;
    };
    lbFile = row("Total File", 56, "lbFile");
    lbSize = row("Total Size", 72, "lbSize");
    lbSizePack = row("Size After Packed", 88, "lbSizePack");
    lbRatio = row("Pack Ratio", 104, "lbRatio");
    line(panel_, 120, 297);
    // The blue bar stands for the unpacked size and keeps its 241 pixels; only the red one
    // changes.
    auto* blue = new QWidget(panel_);
    blue->setGeometry(16, 128, 241, 25);
    blue->setAutoFillBackground(true);
    QPalette bp = blue->palette();
    bp.setColor(QPalette::Window, QColor(0, 0, 255));
    blue->setPalette(bp);
    // Made after the blue bar and at the same corner, so it lies on top: red shows the packed
    // share and the blue left visible is what packing saved. Its width here only holds until
    // fill().
    redBar = new QWidget(panel_);
    redBar->setObjectName(QStringLiteral("sp1"));
    redBar->setGeometry(16, 128, 240, 25);
    redBar->setAutoFillBackground(true);
    QPalette rp = redBar->palette();
    rp.setColor(QPalette::Window, QColor(255, 0, 0));
    redBar->setPalette(rp);
    // One legend entry: a 9 pixel square with its small caption starting 13 pixels to the right of
    // the square's left edge.
    auto square = [this](int x, const QColor& c, const char* text) {
        auto* s = new QWidget(panel_);
        s->setGeometry(x, 170, 9, 9);
        s->setAutoFillBackground(true);
        QPalette p = s->palette();
        p.setColor(QPalette::Window, c);
        s->setPalette(p);
        const QFont small = tahoma(7);
        label(panel_, QString::fromLatin1(text), x + 13, 168, -1, -1, &small);
    };
    square(16, QColor(0, 0, 255), "Before Packed");
    square(120, QColor(255, 0, 0), "After Packed");
    lbPer = label(panel_, QStringLiteral("00 %"), 216, 168, 65, 16);
    lbPer->setObjectName(QStringLiteral("lbPer"));
    lbPer->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbPer->setFont(tahoma(8.25, true));
}

void frInfo::fill(const common::InfoFields& info) {
    setWindowTitle(qs(info.caption));
    lbFile->setText(qs(info.lbFile));
    lbSize->setText(qs(info.lbSize));
    lbSizePack->setText(qs(info.lbSizePack));
    lbRatio->setText(qs(info.lbRatio));
    lbPer->setText(qs(info.lbPer));
    // 1/1440 inch to pixels at 96 dots per inch; the bar may not leave the blue one.
    const int width = std::clamp(info.barWidthTwips / 15, 0, 241);
    // Only the width varies. 1800 twips give 120 pixels, about half the blue bar; 6000 would give
    // 400 and are cut to 241, and a negative width becomes 0.
    redBar->setGeometry(16, 128, width, 25);
}

// ---- Form2 ----

Form2::Form2(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("Form2"));
    setFixedSize(601, 465);
    text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("Text1"));
    text->setGeometry(8, 8, 585, 449);
    text->setReadOnly(true);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Without wrapping the comment keeps its own line breaks and columns, and long lines are
    // reached with the horizontal scroll bar.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
}

void Form2::fill(const QString& archivePath, const QString& comment) {
    setWindowTitle(QStringLiteral("Comment >>>> ") + archivePath);
    // Set as plain text, so markup in a comment shows as typed. An empty comment gets a notice
    // instead of a blank window.
    text->setPlainText(comment.isEmpty() ? QStringLiteral("Comment Not Found..") : comment);
}

// ---- frmAbout ----

namespace {
// Worked out anew on each call; the label, the tool tip and the click all use it and so agree on
// the target.
QString aboutLink() { return QUrl::fromLocalFile(qs(platform::documentationFile().string())).toString(); }
}

frmAbout::frmAbout(QWidget* owner) : QDialog(owner, kFixedNoControlBox) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About bramble"));
    setFixedSize(380, 290);
    auto* icon = new QLabel(this);
    icon->setPixmap(programIcon().pixmap(32, 32));
    icon->setGeometry(16, 16, 32, 32);
    const QFont titleFont = tahoma(12, true);
    label(this, QStringLiteral("bramble Simple Archiver 1.8"), 60, 22, -1, -1, &titleFont);
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Picture1"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setGeometry(16, 60, 348, 170);
    // Needed for the white background below to be painted.
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    panel->setPalette(pal);
    auto* credits = new QLabel(panel);
    credits->setObjectName(QStringLiteral("lblCredits"));
    credits->setGeometry(10, 8, 328, 128);
    credits->setWordWrap(true);
    credits->setText(QStringLiteral(
                         "Bramble makes and opens KEL and DUN archives, lists and extracts ZIP, GZIP, TAR and RAR "
                         "archives and lists ARJ, LZH, ARC and Cabinet archives.\n\n"
                         "Packing by zlib. Passwords by OpenSSL. Windows by Qt.\nRAR by ") +
                     QString::fromStdString(rar::rarLibraryDescription()) +
                     QStringLiteral(".\nWritten by Oakhurst."));
    panel->installEventFilter(this);
    link = new QLabel(panel);
    link->setObjectName(QStringLiteral("lblLink"));
    link->setGeometry(10, 142, 328, 18);
    link->setCursor(Qt::CrossCursor);
    link->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
    // A long address is shortened in the middle to fit the panel; the tool tip and the click have it whole.
    link->ensurePolished();
    // Cutting needs the final width and font, so the geometry and the style have to be settled
    // before this line.
    link->setText(link->fontMetrics().elidedText(aboutLink(), Qt::ElideMiddle, link->width()));
    link->setToolTip(aboutLink());
    // The link and the panel around it share one filter, which tells them apart by the watched
    // object.
    link->installEventFilter(this);
    cmdClose = skinnedButton(this, "Close", "cmdClose", QRect(284, 242, 81, 33));
    // Hiding keeps the window and its contents for the next showing.
    connect(cmdClose, &appearance::chameleonButton::Click, this, &QDialog::hide);
}

// The link turns red when the pointer enters it and blue again when the pointer leaves it or moves
// on the panel. Releasing a mouse button on it opens the documentation with the desktop's own
// handler. Each event still goes on to the base class, so the widgets keep their normal behaviour.
bool frmAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == link && event->type() == QEvent::Enter)
        link->setStyleSheet(QStringLiteral("color: red; text-decoration: underline;"));
    else if (watched != link && event->type() == QEvent::MouseMove)
        link->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
    else if (watched == link && event->type() == QEvent::Leave)
        link->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
    else if (watched == link && event->type() == QEvent::MouseButtonRelease)
        QDesktopServices::openUrl(QUrl(aboutLink()));
    return QDialog::eventFilter(watched, event);
}

} // namespace window
