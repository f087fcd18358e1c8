/*
 * Drives the extractor window without a user: the file and folder pickers are passed in as
 * callbacks, and modal boxes are closed by a timer queued beforehand. Each test calls app() first,
 * because widgets need a QApplication. Picking a package fills both boxes and unlocks extraction,
 * which then ends in a modal window on success and failure alike.
 */
#include "tools/ui/msi_extractor_window.h"

#include "tools_support.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace tools_test;
using testing_support::TempDir;

QApplication& app() {
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
    // static too.
    static int argc = 1;
    static char name[] = "tools_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}

/// Closes the next modal window (message box or viewer) and records its title.
void closeNextModal(QString* title) {
    // Fires once the event loop runs again, which is inside the modal window's own loop, so it
    // must be queued before the call that blocks. The title is left alone if no modal window is
    // up, and the pointer must stay valid until then.
    QTimer::singleShot(0, [title] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            *title = modal->windowTitle();
            modal->close();
        }
    });
}

TEST(MsiExtractorWindow, LayoutAndTheLookOfTheOpenButton) {
    app();
    appearance::chameleonButton open;
    // Type 6 and green are set on this button alone, so finding them on the window's three buttons
    // shows that the look was taken over.
    open.setButtonType(6);
    open.setBackColor(appearance::colorFromNumber(0x00FF00));
    tools::MsiExtractorWindow w(nullptr, &open, {});
    EXPECT_EQ(w.windowTitle(), QStringLiteral("MSI EXTRACTOR"));
    EXPECT_EQ(w.size(), QSize(358, 294));
    EXPECT_TRUE(w.txtPackage->isReadOnly());
    EXPECT_TRUE(w.txtFolder->isReadOnly());
    for (auto* b : {w.cmdBrowseFile, w.cmdBrowseFolder, w.cmdExtract}) {
        EXPECT_EQ(b->ButtonType(), 6);
        EXPECT_EQ(b->BackColor(), open.BackColor());
        // The caption fits its button.
        EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->Caption()), b->width()) << b->Caption().toStdString();
    }
    EXPECT_FALSE(w.cmdExtract->isEnabled());
    EXPECT_FALSE(w.cmdBrowseFolder->isEnabled());
    for (const char* text : {"Bramble MSI Extractor", "Select File MSI for Extract :", "Select Folder to location extract :"}) {
        // Without this flag a missing label would pass, as the width check would never run.
        bool found = false;
        for (auto* label : w.findChildren<QLabel*>())
            if (label->text() == QString::fromUtf8(text)) {
                found = true;
                EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width()) << text;
            }
        EXPECT_TRUE(found) << text;
    }
}

TEST(MsiExtractorWindow, BrowseFillsBothBoxesEnablesAndExtractNowUnpacks) {
    app();
    TempDir dir;
    const fs::path package = makePackage(dir / "my setups");
    if (package.empty()) GTEST_SKIP() << "wixl is not installed";
    // Captured by reference, so the folder picker can change from cancel to an answer between two
    // calls.
    bool folderCancelled = true;
    tools::MsiExtractorWindow::Choosers choosers;
    choosers.packageFile = [&] { return std::optional<QString>(QString::fromStdString(package.string())); };
    choosers.folder = [&]() -> std::optional<QString> {
        if (folderCancelled) return std::nullopt;
        return QString::fromStdString((dir / "chosen").string());
    };
    tools::MsiExtractorWindow w(nullptr, nullptr, choosers);
    const QColor faceBefore = w.txtFolder->palette().color(QPalette::Base);
    w.browseFile();
    EXPECT_EQ(w.txtPackage->text().toStdString(), package.string());
    EXPECT_EQ(w.txtFolder->text().toStdString(), (dir / "my setups" / "tiny tool/").string());
    EXPECT_TRUE(w.cmdExtract->isEnabled());
    EXPECT_TRUE(w.cmdBrowseFolder->isEnabled());
    EXPECT_EQ(w.txtFolder->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_NE(faceBefore, QColor(Qt::white));

    w.browseFolder(); // cancelled: the box keeps its text
    EXPECT_EQ(w.txtFolder->text().toStdString(), (dir / "my setups" / "tiny tool/").string());
    folderCancelled = false;
    w.browseFolder();
    // The picker's answer has no final slash; the window adds it.
    EXPECT_EQ(w.txtFolder->text().toStdString(), (dir / "chosen/").string());

    QString shown;
    closeNextModal(&shown); // msiextract's list of files
    w.extractNow();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("MSI EXTRACTOR"))) << shown.toStdString();
    for (const auto& [name, content] : packageFiles()) EXPECT_EQ(readFile(dir / "chosen" / name), content) << name;
}

TEST(MsiExtractorWindow, AFailedRunIsShownNotSwallowed) {
    app();
    TempDir dir;
    // Exits with status 2 without needing p.msi, which is never created.
    makeRecordingProgram(dir / "bin", "msiextract", 2);
    PathGuard path(dir / "bin", true);
    tools::MsiExtractorWindow::Choosers choosers;
    choosers.packageFile = [&] { return std::optional<QString>(QString::fromStdString((dir / "p.msi").string())); };
    tools::MsiExtractorWindow w(nullptr, nullptr, choosers);
    w.browseFile();
    QString shown;
    closeNextModal(&shown);
    w.extractNow();
    EXPECT_EQ(shown, QStringLiteral("MSI EXTRACTOR"));
}

} // namespace
