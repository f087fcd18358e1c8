// The scan windows offscreen, driven from the main window's Tool menu as a user does.
#include "scan/external.h"
#include "scan/scanner.h"
#include "scan/ui/scan_windows.h"
#include "scan_fixtures.h"
#include "window/ui/frm_main.h"
#include "window/ui/viewers.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QSet>
#include <QTimer>

using scan_test::eicar;
using testing_support::writeFile;
namespace fs = std::filesystem;

// The desktop libraries keep a few allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus\n"; }

namespace {

// Opens the scan windows through the main window's menu actions and checks the message boxes, the
// list and the model afterwards. A modal window keeps trigger() from returning, so a ModalDriver
// has to exist before the call: its timers fire inside the window's own event loop and pass the
// window to the test's handler, which clicks and checks there. The fixture gives each test a
// scratch place and a main window. The application object is made once, on first use, and shared
// by all tests.
QApplication& app() {
    // Static, because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "scan_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

/// Answers modal windows as they come up: each handler gets the modal widget and says whether it
/// dealt with it. Message boxes are recorded and closed. Every poll is a timer of its own, so the
/// polls go on inside the nested event loops of the windows it drives.
class ModalDriver {
public:
    explicit ModalDriver(std::function<bool(QWidget*)> handler) : handler_(std::move(handler)) { poll(); }
    // One "title: text" for each message box, in the order they came up.
    QStringList messages;

private:
    void poll() {
        // With context_ as receiver, a timer still pending when the driver goes away is dropped
        // and can't call into a dead object.
        QTimer::singleShot(20, &context_, [this] {
            // The next poll is set up before anything is handled. A handler may block in a click
            // that ends in a message box, and only a later poll can close that box.
            poll();
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || handled_.contains(modal)) return;
            // Marked before it is handled, since the polls that run during the handler see the
            // same window again.
            handled_.insert(modal);
            // A later window may be allocated at the same address; without this it would be taken
            // for one already handled.
            QObject::connect(modal, &QObject::destroyed, &context_, [this, modal] { handled_.remove(modal); });
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                messages << box->windowTitle() + QStringLiteral(": ") + box->text();
                box->accept();
            } else if (handler_) {
                // A window is offered once, whatever the handler returns.
                handler_(modal);
            }
        });
    }
    std::function<bool(QWidget*)> handler_;
    QObject context_;
    QSet<QWidget*> handled_;
};

class ScanWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Widgets can't be created before the application object exists.
        app();
        main = std::make_unique<window::frmMain>(window::makeEngines(), std::make_unique<window::ProgramLayers>());
    }
    void TearDown() override { main.reset(); }
    // Finds the action by its object name, and gives null if there is none.
    QAction* action(const char* name) { return main->findChild<QAction*>(QString::fromLatin1(name)); }
    fs::path archive(bool dun = false) {
        kel_test::Archive a;
        a.dun = dun;
        // The order counts: the tests expect the EICAR file in row 0 and the harmless one in row
        // 1.
        a.entries = {{"docs\\eicar.com", eicar()}, {"readme.txt", "hello\n"}};
        const fs::path path = place / (dun ? "sample.dun" : "sample.kel");
        writeFile(path, a.bytes());
        return path;
    }
    // Constructed before SetUp runs, so the working and configuration folders are in place when
    // the main window is made.
    scan_test::Place place;
    std::unique_ptr<window::frmMain> main;
};

} // namespace

TEST_F(ScanWindowTest, MenuItemsRefuseWithoutAnOwnFormatArchive) {
    main->load("");
    // An empty handler is enough where only message boxes come up.
    ModalDriver driver({});
    action("mnAntivirus")->trigger();
    action("mnScanAv")->trigger();
    EXPECT_EQ(driver.messages, (QStringList{QStringLiteral("Open First: Please Open Archive First....!!!"),
                                            QStringLiteral("Open First: Please open archive first....!!!")}));
}

TEST_F(ScanWindowTest, ScanNowMarksTheEicarRowRed) {
    for (bool dun : {false, true}) {
        SCOPED_TRACE(dun ? "DUN" : "KEL");
        // The switch goes with the format: "/O" for DUN, "/U" for KEL.
        main->load((dun ? "/O " : "/U ") + archive(dun).string());
        main->show();
        QStringList progress;
        int windows = 0;
        ModalDriver driver([&](QWidget* modal) {
            auto* w = qobject_cast<scan::ScanWindow*>(modal);
            if (!w) return false;
            ++windows;
            EXPECT_EQ(w->windowTitle(), QStringLiteral("Bramble AntiVirus (Powered By Vigil)"));
            EXPECT_EQ(w->width(), 375);
            EXPECT_EQ(w->cbPath->currentText(), QString::fromStdString(main->model().txt));
            EXPECT_EQ(w->cmdScan->ButtonType(), main->cmdOpen->ButtonType());
            EXPECT_EQ(w->cmdScan->BackColor(), main->cmdOpen->BackColor());
            // The tab strip reaches the options; all are set.
            w->tabs->setCurrentIndex(1);
            EXPECT_TRUE(w->configPanel->isVisible());
            EXPECT_FALSE(w->scanPanel->isVisible());
            for (QCheckBox* c : {w->ckFilter, w->ckUnknown, w->ckDoc, w->ckExe, w->ckExternal}) EXPECT_TRUE(c->isChecked());
            EXPECT_EQ(w->ckFilter->text(), QStringLiteral("Enable filtering file  [<10mb]"));
            w->tabs->setCurrentIndex(2);
            EXPECT_TRUE(w->aboutPanel->isVisible());
            w->tabs->setCurrentIndex(0);
            QObject::connect(w->pbProgress, &QProgressBar::valueChanged, [&](int value) {
                // Skips a reset of the bar to 0. The label is read at the moment the bar moves, so
                // it has to be updated before the bar. With two entries the steps are 50 and 100
                // percent.
                if (value > 0) progress << w->lbProgress->text();
            });
            // The whole scan runs inside this click, together with the box that reports its end.
            QTest::mouseClick(w->cmdScan, Qt::LeftButton);
            return true;
        });
        action("mnAntivirus")->trigger();
        EXPECT_EQ(windows, 1);
        EXPECT_EQ(driver.messages, QStringList{QStringLiteral("Bramble: Scan Finished , Please View in Right ListView ")})
            << driver.messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(progress, (QStringList{QStringLiteral("Progress . . [ 50 % ]"), QStringLiteral("Progress . . [ 100 % ]")}));

        auto* list = main->lvList->model();
        // ASSERT, because the checks below read column 7, the last of the eight.
        ASSERT_EQ(list->columnCount(), 8);
        EXPECT_EQ(list->headerData(7, Qt::Horizontal).toString(), QStringLiteral("Virus"));
        EXPECT_EQ(list->index(0, 7).data().toString(), QStringLiteral("EICAR-Test-File"));
        EXPECT_EQ(list->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
        EXPECT_EQ(list->index(1, 7).data().toString(), QStringLiteral("None"));
        // No colour at all is set for a clean row, so the view uses its default.
        EXPECT_FALSE(list->index(1, 0).data(Qt::ForegroundRole).isValid());
        // The scan has to remove whatever it put into the working folder.
        EXPECT_EQ(place.leftovers(), 0u);

        // Scanning again keeps one "Virus" column.
        ModalDriver again([](QWidget* modal) {
            auto* w = qobject_cast<scan::ScanWindow*>(modal);
            if (w) QTest::mouseClick(w->cmdScan, Qt::LeftButton);
            return w != nullptr;
        });
        action("mnAntivirus")->trigger();
        EXPECT_EQ(list->columnCount(), 8);
        EXPECT_EQ(list->index(0, 7).data().toString(), QStringLiteral("EICAR-Test-File"));
    }
}

TEST_F(ScanWindowTest, ExternalScanShowsTheClamscanReportInTheTextViewer) {
    auto clamscan = scan::defaultAntivirus();
    if (!clamscan) GTEST_SKIP() << "clamscan (package clamav) is not installed";
    main->load("/U " + archive().string());
    main->show();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    const std::string content = eicar();
    EVP_Digest(content.data(), content.size(), md, &n, EVP_md5(), nullptr);
    // The space in the name makes the quotes around the path in the parameter necessary.
    const fs::path database = place / "eicar db.hdb";
    // A line of a .hdb database is MD5, size and name; 68 is the length of the test file. The test
    // thus depends on no installed signatures.
    writeFile(database, kel_test::hex(md, n, false) + ":68:Bramble.Test.EICAR\n");

    bool shown = false;
    ModalDriver driver([&](QWidget* modal) {
        auto* w = qobject_cast<scan::ExternalScanWindow*>(modal);
        if (!w) return false;
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Scan Archive"));
        EXPECT_EQ(w->size(), QSize(360, 151));
        EXPECT_EQ(w->txtProgram->text(), QString::fromStdString(clamscan->string())) << "clamscan offered first";
        EXPECT_EQ(w->txtParameter->text(), QStringLiteral("\"%f\""));
        // "-r" makes clamscan go down into subfolders, where the file is: docs/eicar.com.
        w->txtParameter->setText(QStringLiteral("-d '") + QString::fromStdString(database.string()) +
                                 QStringLiteral("' \"%f\" -r"));
        w->setUseTerminal(false);
        // Connected before the click that starts the scan. The wait below runs the event loop for
        // up to 60 seconds, so the driver's polls go on meanwhile.
        QSignalSpy reported(w, &scan::ExternalScanWindow::reportShown);
        QTest::mouseClick(w->cmdScan, Qt::LeftButton);
        shown = reported.wait(60000);
        // Ends the modal loop, so that trigger() returns to the test.
        w->reject();
        return true;
    });
    action("mnScanAv")->trigger();
    ASSERT_TRUE(shown);
    EXPECT_EQ(driver.messages, QStringList{QStringLiteral("Bramble: All files sucess extract!!")});
    const QString report = main->viewer().txtUtama->toPlainText();
    // clamscan adds ".UNOFFICIAL" to names from databases that are not signed by ClamAV.
    const QString found = QString::fromStdString((place.work() / "sample" / "docs" / "eicar.com").string()) +
                          QStringLiteral(": Bramble.Test.EICAR.UNOFFICIAL FOUND");
    EXPECT_TRUE(report.contains(found)) << report.toStdString();
    EXPECT_TRUE(main->viewer().windowTitle().contains(QStringLiteral("clamscan")));

    // The window stays with its program and parameter for the next opening.
    auto* kept = main->findChild<scan::ExternalScanWindow*>();
    // Closing only hides the window; it remains a child of the main window, which is how it is
    // found here.
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->txtParameter->text().startsWith(QStringLiteral("-d '")));
}

TEST_F(ScanWindowTest, ForeignArchivesAreRefused) {
    main->load("");
    // The model is set by hand. The path names a real KEL file, so the refusal rests on this type
    // alone.
    main->model().TF = "ZIP";
    main->model().txt = archive().string();
    ModalDriver driver({});
    action("mnAntivirus")->trigger();
    action("mnScanAv")->trigger();
    EXPECT_EQ(driver.messages, (QStringList{QStringLiteral("Not Support: This feature for KeL or DuN Archive only!!!"),
                                            QStringLiteral("Not Support: This feature for KeL or DuN Archive only!!!")}));
}

TEST_F(ScanWindowTest, CancelStopsTheScanAndKeepsTheWindowForAnother) {
    kel_test::Archive a;
    // Enough entries that many are still waiting when the first progress arrives.
    for (int i = 0; i < 600; ++i) a.entries.push_back({"file" + std::to_string(i) + ".txt", std::string(4000, char('a' + i % 26))});
    const fs::path path = place / "many.kel";
    writeFile(path, a.bytes());
    main->load("/U " + path.string());
    main->show();
    bool stoppedSeen = false;
    ModalDriver driver([&](QWidget* modal) {
        auto* w = qobject_cast<scan::ScanWindow*>(modal);
        if (!w) return false;
        QObject::connect(w->pbProgress, &QProgressBar::valueChanged, w, [w](int value) {
            // "Cancel" shows beside "Scan Now" while the scan runs; pressed at the first progress.
            if (value > 0 && w->cmdStop->isVisible()) {
                EXPECT_FALSE(w->cmdScan->isEnabled());
                // Pressed from within the progress signal, so the stop request arrives while the
                // scan is still on the call stack.
                QTest::mouseClick(w->cmdStop, Qt::LeftButton);
            }
        });
        QTest::mouseClick(w->cmdScan, Qt::LeftButton);
        // Can be read straight after the click, which returns only when the scan has ended.
        stoppedSeen = w->stopped();
        EXPECT_FALSE(w->cmdStop->isVisible());
        EXPECT_TRUE(w->cmdScan->isEnabled());
        EXPECT_TRUE(w->isVisible()); // the window stays for another scan
        w->reject();
        return true;
    });
    action("mnAntivirus")->trigger();
    EXPECT_TRUE(stoppedSeen);
    // ASSERT, because the next line reads the first message.
    ASSERT_EQ(driver.messages.size(), 1);
    EXPECT_TRUE(driver.messages[0].contains(QStringLiteral("The scan was stopped")));
    // Rows after the stop were not checked: no result in their virus column.
    const auto& rows = main->model().rows;
    ASSERT_EQ(rows.size(), 600u);
    std::size_t unchecked = 0;
    // A row may have no text for this column at all or an empty one. The size is tested first, so
    // the index stays in range.
    for (const auto& r : rows)
        if (r.texts.size() <= scan::kVirusColumn || r.texts[scan::kVirusColumn].empty()) ++unchecked;
    // How many rows were done before the stop is not fixed, so the test asks only that some are
    // left.
    EXPECT_GT(unchecked, 0u);
}
