/*
 * Builds the fixed-size MSI extraction dialog and carries a package from choice to report.
 * Choosing a package fills both path boxes and, through the text change signal, enables the other
 * two buttons. Extraction then passes the two box texts to tools::extractNow and shows the result.
 * The file and folder choosers are callbacks given by the owner, so the window opens no chooser
 * itself.
 */
#include "tools/ui/msi_extractor_window.h"

#include "tools/msi_extractor.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

namespace tools {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

void setBase(QLineEdit* box, const QColor& colour) {
    // Starts from the box's present palette, so only the background colour changes.
    QPalette pal = box->palette();
    pal.setColor(QPalette::Base, colour);
    box->setPalette(pal);
}

/// What the installer printed, in a plain read-only text window.
void showOutput(QWidget* owner, const QString& title, const QString& text) {
    // The dialog lives on the stack and exec() blocks until it is closed; the layout and text box
    // are its children and are destroyed with it.
    QDialog viewer(owner);
    viewer.setWindowTitle(title);
    viewer.resize(560, 360);
    auto* layout = new QVBoxLayout(&viewer);
    auto* box = new QPlainTextEdit(text, &viewer);
    box->setReadOnly(true);
    layout->addWidget(box);
    viewer.exec();
}

} // namespace

MsiExtractorWindow::MsiExtractorWindow(QWidget* owner, const appearance::chameleonButton* look, Choosers choosers)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      choosers_(std::move(choosers)) {
    setObjectName(QStringLiteral("frmMsi"));
    setWindowTitle(QStringLiteral("MSI EXTRACTOR"));
    // Must come before the logo below, which draws its pixmap from this window's icon.
    if (owner) setWindowIcon(owner->windowIcon());
    setFixedSize(358, 294);

    auto* band = new QLabel(this);
    band->setObjectName(QStringLiteral("Picture1"));
    band->setGeometry(0, 0, 358, 57);
    band->setAutoFillBackground(true);
    QPalette white = band->palette();
    white.setColor(QPalette::Window, Qt::white);
    band->setPalette(white);
    auto* logo = new QLabel(band);
    logo->setObjectName(QStringLiteral("Image1"));
    logo->setGeometry(8, 8, 40, 40);
    logo->setPixmap(windowIcon().pixmap(32, 32));
    logo->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("Bramble MSI Extractor"), band);
    title->setObjectName(QStringLiteral("Label1"));
    QFont verdana(QStringLiteral("Verdana"));
    verdana.setPointSize(18);
    verdana.setBold(true);
    title->setGeometry(48, 8, 306, 41);
    // Verdana is rare on Linux desktops: a wider stand-in steps down until the title fits.
    while (QFontMetrics(verdana).horizontalAdvance(title->text()) > title->width() && verdana.pointSize() > 10)
        verdana.setPointSize(verdana.pointSize() - 1);
    // Shrinking stops at 10 points even if the title is still too wide, so the loop ends with any
    // font.
    title->setFont(verdana);
    title->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);

    const QFont small = appearance::tahoma(8, true);
    auto label = [&](const char* text, const char* name, int y) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setObjectName(QString::fromLatin1(name));
        l->setFont(small);
        l->setGeometry(8, y, 340, 17);
    };
    label("Select File MSI for Extract :", "Label2", 68);
    txtPackage = new QLineEdit(this);
    txtPackage->setObjectName(QStringLiteral("Text1"));
    txtPackage->setReadOnly(true);
    txtPackage->setGeometry(8, 88, 250, 25);
    cmdBrowseFile = appearance::skinnedButton(this, "Browse File", "cmdBrowseFile", QRect(264, 84, 89, 33));

    label("Select Folder to location extract :", "Label3", 128);
    txtFolder = new QLineEdit(this);
    txtFolder->setObjectName(QStringLiteral("Text2"));
    txtFolder->setReadOnly(true);
    txtFolder->setGeometry(8, 148, 250, 25);
    // Button grey marks the folder box as inactive until a package is chosen; packageChanged()
    // turns it white.
    setBase(txtFolder, palette().color(QPalette::Button));
    cmdBrowseFolder = appearance::skinnedButton(this, "Browse Folder", "cmdBrowseFolder", QRect(264, 144, 89, 33));
    cmdExtract = appearance::skinnedButton(this, "Extract Now", "cmdExtract", QRect(8, 196, 345, 57));
    for (auto* b : {cmdBrowseFile, cmdBrowseFolder, cmdExtract}) {
        b->setFont(small);
        if (look) appearance::copyLook(*look, *b);
    }
    cmdBrowseFolder->setEnabled(false);
    cmdExtract->setEnabled(false);

    connect(cmdBrowseFile, &appearance::chameleonButton::Click, this, &MsiExtractorWindow::browseFile);
    connect(cmdBrowseFolder, &appearance::chameleonButton::Click, this, &MsiExtractorWindow::browseFolder);
    connect(cmdExtract, &appearance::chameleonButton::Click, this, &MsiExtractorWindow::extractNow);
    // Connected to the text rather than to the browse button, so setting txtPackage from code
    // enables the controls too.
    connect(txtPackage, &QLineEdit::textChanged, this, &MsiExtractorWindow::packageChanged);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void MsiExtractorWindow::packageChanged() {
    // The enabled state of cmdExtract serves as the "already done" flag: the change happens once
    // and is never undone here, so later package choices return at this line.
    if (cmdExtract->isEnabled()) return;
    cmdExtract->setEnabled(true);
    cmdBrowseFolder->setEnabled(true);
    setBase(txtFolder, Qt::white);
}

void MsiExtractorWindow::browseFile() {
    // A chooser that was not supplied counts as a cancelled one, and both leave the boxes
    // untouched.
    const auto chosen = choosers_.packageFile ? choosers_.packageFile() : std::nullopt;
    if (!chosen || chosen->isEmpty()) return;
    txtPackage->setText(*chosen);
    // Each new package replaces the folder, including one picked by hand for the previous package.
    txtFolder->setText(qs(outputFolderFor(chosen->toStdString())));
}

void MsiExtractorWindow::browseFolder() {
    const auto chosen = choosers_.folder ? choosers_.folder() : std::nullopt;
    if (!chosen || chosen->isEmpty()) return;
    txtFolder->setText(qs(withTrailingSlash(chosen->toStdString())));
}

void MsiExtractorWindow::extractNow() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The qualification is needed: a plain extractNow would find this member function instead. The
    // call blocks the window until the installer ends. An empty package box gives NoPackage, which
    // shows nothing below, and neither does a success without output.
    const MsiResult result = tools::extractNow(txtPackage->text().toStdString(), txtFolder->text().toStdString());
    QApplication::restoreOverrideCursor();
    // The installer has no window of its own here: its report is the only one the user gets.
    if (result.outcome == MsiResult::Outcome::Failed || result.outcome == MsiResult::Outcome::NoInstaller)
        QMessageBox::critical(this, QStringLiteral("MSI EXTRACTOR"), qs(failureText(result)));
    else if (result.outcome == MsiResult::Outcome::Succeeded && !result.output.empty())
        showOutput(this, QStringLiteral("MSI EXTRACTOR - ") + qs(result.program), qs(result.output));
}

} // namespace tools
