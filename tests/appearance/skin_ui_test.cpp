// Skins on real windows offscreen: the stored style and colours at start and on windows opened
// later, and the skin chooser.
#include "appearance/ui/frm_skin.h"
#include "appearance/ui/skin_keeper.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "window/ui/frm_main.h"
#include "window/ui/new_archive_dialog.h"
#include "window/ui/qt_interaction.h"
#include "window/ui/small_dialogs.h"
#include "window/ui/viewers.h"

#include "support/qt_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cstdlib>

using appearance::chameleonButton;
using appearance::frmSkin;
using appearance::SkinKeeper;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;


// The desktop libraries keep a few allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus\n"; }

namespace {

// Shows real windows and checks which skin their buttons wear. A test first stores a style in
// Data.drX or colours under this key, then start() builds and loads a main window, and windows
// opened later must match it. SkinKeeper is one object shared by the whole process, so it is reset
// wherever a test needs a fresh program start. The chooser is driven by mouse clicks and row
// selections, with a scripted interaction that records its messages, except in the last test,
// where the main window's own dialogs run.
constexpr std::string_view kKey = "HKEY_CLASSES_ROOT\\Tessmar\\Data";

QApplication& app() { return testing_support::qtApp(); }

class SkinTest : public ::testing::Test {
protected:
    // The application object has to exist before any widget. BRAMBLE_HOME is set before the keeper
    // is reset, so that whatever is read from then on comes from this test's folder and not from
    // the previous test's.
    void SetUp() override {
        app();
        ::setenv("BRAMBLE_HOME", (dir / "home").c_str(), 1);
        std::filesystem::create_directories(dir / "home");
        SkinKeeper::instance().reset();
    }
    void TearDown() override { ::unsetenv("BRAMBLE_HOME"); }

    // Anything the window should find at start must be stored before this call.
    std::unique_ptr<window::frmMain> start() {
        auto main = std::make_unique<window::frmMain>(window::makeEngines(), std::make_unique<window::ProgramLayers>());
        main->load("");
        return main;
    }
    // The toolbar buttons that follow the skin. cmdBackground is left out because it keeps its own
    // look.
    static std::vector<chameleonButton*> toolbar(window::frmMain& m) {
        return {m.cmdOpen, m.cmdMakeKel, m.cmdMakeDun, m.cmdExtractSelected, m.cmdExtractAll, m.cmdInfo, m.cmdAbout};
    }

    TempDir dir;
};

} // namespace

TEST_F(SkinTest, StoredStyleAndColoursReachEverySkinnedWindow) {
    writeFile(dir / "home" / "Data.drX", "[HProcess]\nBox2=KDE 2\n"); // not offered by the chooser, still applied
    platform::RegistryStore store;
    store.writeText(kKey, "WarnaCOLOR", "255");
    store.writeText(kKey, "WarnaOVER", "abc"); // not a number: the hover colour stays as designed
    auto main = start();
    // A button fresh from its constructor gives the designed colour, so the test does not depend
    // on its value.
    const QColor designedHover = chameleonButton().BackOver();
    for (auto* b : toolbar(*main)) {
        EXPECT_EQ(b->ButtonType(), 14) << b->objectName().toStdString();
        // Colour numbers hold red in the lowest byte, so the stored 255 is pure red.
        EXPECT_EQ(b->BackColor(), QColor(255, 0, 0));
        EXPECT_EQ(b->BackOver(), designedHover);
        EXPECT_EQ(b->ColorScheme(), 2); // drawn in the skin's colours
    }
    EXPECT_EQ(main->cmdBackground->ButtonType(), 7); // not a skinned button

    // Windows made later wear it when they first show.
    window::frPic& pic = main->pictureViewer();
    pic.show();
    for (auto* b : {pic.cmdMode, pic.cmdDown, pic.cmdRight, pic.cmdUp, pic.cmdLeft}) {
        EXPECT_EQ(b->ButtonType(), 14);
        EXPECT_EQ(b->BackColor(), QColor(255, 0, 0));
    }
    // The dialog is built for both archive kinds, since each must be skinned when it shows.
    for (bool dun : {false, true}) {
        window::NewArchiveDialog d(window::NewArchiveModel(dun), main->commands(), main.get());
        d.show();
        for (auto* b : {d.cmdOK, d.cmdCancel, d.cmdBrowse, d.cmdReset, d.cmdAdd, d.cmdLoad})
            EXPECT_EQ(b->ButtonType(), 14) << dun << b->objectName().toStdString();
    }
    // show() does not wait for an answer, so the prompt can be examined without anyone typing a
    // password.
    window::frProcess& prompt = main->interaction().passwordPrompt();
    prompt.show();
    EXPECT_EQ(prompt.cmdOK->ButtonType(), 14);
    EXPECT_EQ(prompt.cmdCancel->BackColor(), QColor(255, 0, 0));
    window::frmAbout about(main.get());
    about.show();
    EXPECT_EQ(about.cmdClose->ButtonType(), 14);
}

TEST_F(SkinTest, NoStyleFileLeavesTheDesignedLook) {
    platform::RegistryStore store;
    store.writeText(kKey, "WarnaCOLOR", "abc");
    auto main = start();
    // An untouched button is the measure for the whole toolbar.
    const chameleonButton designed;
    for (auto* b : toolbar(*main)) {
        EXPECT_EQ(b->ButtonType(), designed.ButtonType());
        EXPECT_EQ(b->ColorScheme(), designed.ColorScheme());
        EXPECT_EQ(b->BackColor(), designed.BackColor());
    }
    // With no file the style name read is a path, which is not in the table, so the keeper holds
    // no type at all instead of some default.
    EXPECT_EQ(SkinKeeper::instance().buttonType(), std::nullopt);
}

TEST_F(SkinTest, ChooserOkWithoutAStyleDoesNothingThenSavesTheChoice) {
    auto main = start();
    // Values unlike the designed ones, so the checks below can tell that the chooser copied them
    // from this button.
    main->cmdOpen->setButtonType(4);
    main->cmdOpen->setBackColor(QColor(1, 2, 3));
    main->cmdOpen->setBackOver(QColor(4, 5, 6));
    common::ScriptedInteraction ui;
    frmSkin chooser(ui, main->cmdOpen, main.get());
    EXPECT_EQ(chooser.windowTitle(), QStringLiteral("Skin for Bramble "));
    EXPECT_EQ(chooser.List1->count(), 11);
    EXPECT_TRUE(chooser.List1->findItems(QStringLiteral("KDE 2"), Qt::MatchExactly).isEmpty());
    EXPECT_EQ(chooser.cmdOK->text(), QStringLiteral("OK "));
    EXPECT_EQ(chooser.cmdOK->ButtonType(), 4); // the look of "Open"
    // Red is the low byte: 1 + 256 * 2 + 65536 * 3 = 197121, which is 0x030201. The hover colour
    // follows the same rule.
    EXPECT_EQ(chooser.buttonColour(), 0x030201u);
    EXPECT_EQ(chooser.hoverColour(), 0x060504u);
    chooser.show();

    // No style is selected yet, so OK must leave the chooser open, say nothing and create no file.
    QTest::mouseClick(chooser.cmdOK, Qt::LeftButton);
    EXPECT_TRUE(chooser.isVisible());
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "home" / "Data.drX"));

    // A style clicked shows on the example; "Default" puts the button face in both swatches,
    // which the example takes within 100 ms.
    auto* oval = chooser.List1->findItems(QStringLiteral("Oval Flat"), Qt::MatchExactly).at(0);
    // A list widget takes its mouse events on the viewport, and visualItemRect() gives the item's
    // place in the viewport's coordinates. The chooser has been shown by now, so its rows are laid
    // out.
    QTest::mouseClick(chooser.List1->viewport(), Qt::LeftButton, {}, chooser.List1->visualItemRect(oval).center());
    EXPECT_EQ(chooser.cmdExample->ButtonType(), 13);
    chooser.chkDefault->setChecked(true);
    EXPECT_EQ(chooser.buttonColour(), appearance::kButtonFace);
    // qWait() keeps the event loop running, which the delayed update needs; a plain sleep would
    // hold it back. 250 ms leaves room over the 100.
    QTest::qWait(250);
    EXPECT_EQ(chooser.cmdExample->BackColor(), appearance::colorFromNumber(appearance::kButtonFace));

    QTest::mouseClick(chooser.cmdOK, Qt::LeftButton);
    EXPECT_EQ(chooser.result(), QDialog::Accepted);
    EXPECT_FALSE(chooser.isVisible());
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], (common::ScriptedInteraction::Message{common::MessageKind::Information, "BERHASIL",
                                                                     "Silahkan restart Bramble untuk memperbarui pengaturan!!!",
                                                                     false}));
    // There was no file before, so it holds the one section and nothing else.
    EXPECT_EQ(readFile(dir / "home" / "Data.drX"), "[HProcess]\nBox2=Oval Flat\n");
    platform::RegistryStore store;
    // "Default" set both swatches, so both values hold the button face, written as an unsigned
    // decimal.
    EXPECT_EQ(store.readTextOrEmpty(kKey, "WarnaCOLOR"), "2147483663");
    EXPECT_EQ(store.readTextOrEmpty(kKey, "WarnaOVER"), "2147483663");
    // The message asks for a restart, yet the open window already wears the new style.
    for (auto* b : toolbar(*main)) EXPECT_EQ(b->ButtonType(), 13); // at once

    // The next start wears it.
    SkinKeeper::instance().reset();
    auto restarted = start();
    EXPECT_EQ(restarted->cmdExtractAll->ButtonType(), 13);
    EXPECT_EQ(restarted->cmdExtractAll->BackColor(), appearance::colorFromNumber(appearance::kButtonFace));
}

TEST_F(SkinTest, ColourDialogFillsItsSwatchAndCancelSavesNothing) {
    auto main = start();
    common::ScriptedInteraction ui;
    frmSkin chooser(ui, main->cmdOpen, main.get());
    // pickColour stands between the buttons and the colour dialog. Replacing it gives a fixed
    // answer, where a real modal dialog would wait for a user.
    chooser.pickColour = [](const QColor&, QWidget*) { return QColor(10, 20, 30); };
    QTest::mouseClick(chooser.cmdOver, Qt::LeftButton);
    // Red in the low byte again: 10 + 5120 + 1966080 = 1971210.
    EXPECT_EQ(chooser.hoverColour(), 10u + 256u * 20u + 65536u * 30u);
    // A default QColor is invalid, which is also what Qt's colour dialog returns when it is
    // cancelled, so the swatch must keep its colour.
    chooser.pickColour = [](const QColor&, QWidget*) { return QColor(); }; // cancelled
    const auto before = chooser.buttonColour();
    QTest::mouseClick(chooser.cmdColor, Qt::LeftButton);
    EXPECT_EQ(chooser.buttonColour(), before);

    // A style is selected and a colour changed, so Cancel has something to throw away.
    chooser.List1->setCurrentRow(0);
    QTest::mouseClick(chooser.cmdCancel, Qt::LeftButton);
    EXPECT_EQ(chooser.result(), QDialog::Rejected);
    EXPECT_FALSE(std::filesystem::exists(dir / "home" / "Data.drX"));
    EXPECT_EQ(platform::RegistryStore().readTextOrEmpty(kKey, "WarnaOVER"), "");
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(SkinTest, ChangeSkinMenuOpensTheChooserOverTheMainWindow) {
    auto main = start();
    bool seen = false;
    // The chooser is modal, so trigger() below does not return until it closes. The timer is
    // therefore set first and fires inside the chooser's own event loop.
    QTimer::singleShot(0, [&] {
        auto* chooser = qobject_cast<frmSkin*>(QApplication::activeModalWidget());
        // A failed ASSERT leaves the lambda and not the test; seen then stays false and is checked
        // after the menu action returns.
        ASSERT_NE(chooser, nullptr);
        seen = true;
        EXPECT_EQ(chooser->parentWidget(), main.get());
        chooser->List1->setCurrentRow(5); // "Java Metal"
        // The same order again: the click on OK blocks while the message box is open, so the step
        // that closes the box has to be queued before the click.
        QTimer::singleShot(0, [&] { // the restart message, shown by the main window's own dialogs
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("BERHASIL"));
            EXPECT_EQ(box->text(), QStringLiteral("Silahkan restart Bramble untuk memperbarui pengaturan!!!"));
            box->accept();
        });
        QTest::mouseClick(chooser->cmdOK, Qt::LeftButton);
    });
    main->findChild<QAction*>(QStringLiteral("mnSkin"))->trigger();
    EXPECT_TRUE(seen);
    // "Java Metal" is type 5 in the style table.
    EXPECT_EQ(main->cmdInfo->ButtonType(), 5);
    EXPECT_EQ(appearance::readStyleName(), "Java Metal");
}
