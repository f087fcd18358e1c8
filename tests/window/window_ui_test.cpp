// The Qt windows under the offscreen platform: the skinnable button, the main window built from the
// model, the viewers and the small dialogs.
#include "appearance/ui/chameleon_button.h"
#include "platform/platform.h"
#include "rar/qikxwv.h"
#include "window/ui/frm_main.h"
#include "window/ui/new_archive_dialog.h"
#include "window/ui/qt_interaction.h"
#include "window/ui/small_dialogs.h"
#include "window/ui/viewers.h"
#include "ui_fixtures.h"
#include "window_fixtures.h"
#include "ui_actions.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <sys/stat.h>
#include <set>

using appearance::chameleonButton;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// The desktop libraries keep a few allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus\n"; }

namespace {

using window_tests::ui_actions::answerFolderChooser;

using window_tests::app;

// grab() renders the button through its own paint code into a pixmap, so comparing two results
// compares what the user would see in the two states. The size follows the button's current size,
// so images being compared must come from a button that was not resized in between.
QImage faceOf(chameleonButton& b) { return b.grab().toImage(); }

// A Qt mouse event carries both the button that caused it and the set still held down. On release
// the held set is empty, because the causing button has just gone up. The default point (10, 10)
// lies inside the smallest button used here, 80 by 30.
QMouseEvent mouse(QEvent::Type type, Qt::MouseButton button, QPoint at = {10, 10}) {
    return QMouseEvent(type, QPointF(at), QPointF(at), button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                       Qt::NoModifier);
}

} // namespace

// ---- chameleonButton ----

TEST(ChameleonButton, NewButtonDefaults) {
    // This comes first because Qt cannot construct a widget before a QApplication exists.
    app();
    chameleonButton b;
    EXPECT_EQ(b.ButtonType(), 2);
    EXPECT_EQ(b.ColorScheme(), 1);
    EXPECT_TRUE(b.ShowFocusRect());
    // 12632256 is 192 + 256 * 192 + 65536 * 192, a light grey with equal red, green and blue.
    EXPECT_EQ(b.MaskColor(), appearance::colorFromNumber(12632256));
    EXPECT_TRUE(b.UseMaskColor());
    EXPECT_FALSE(b.CheckBoxBehaviour());
    EXPECT_FALSE(b.Value());
    EXPECT_EQ(b.BackOver(), b.BackColor());
    b.setButtonType(15); // out of range: ignored
    EXPECT_EQ(b.ButtonType(), 2);
}

// The third argument of copyLook decides how much is taken: left out, the type and the colours are
// copied; passed as true, the type of the target stays as it was and the colours still move over.
TEST(ChameleonButton, CopyLookTakesTypeAndBothColours) {
    app();
    chameleonButton open, copy, coloursOnly;
    open.setButtonType(5);
    // 255 is pure red and 65280, which is 256 * 255, is pure green. Two different colours make a
    // copy that swaps or reuses one of them show up in the comparisons.
    open.setBackColor(appearance::colorFromNumber(255));
    open.setBackOver(appearance::colorFromNumber(65280));
    appearance::copyLook(open, copy);
    EXPECT_EQ(copy.ButtonType(), 5);
    EXPECT_EQ(copy.BackColor(), open.BackColor());
    EXPECT_EQ(copy.BackOver(), open.BackOver());
    appearance::copyLook(open, coloursOnly, true);
    EXPECT_EQ(coloursOnly.ButtonType(), 2);
    EXPECT_EQ(coloursOnly.BackOver(), open.BackOver());
}

TEST(ChameleonButton, ColourNumbersAndShading) {
    app();
    // Red sits in the lowest byte, then green, then blue: 255 + 32768 + 65536 = 98559 becomes
    // (255, 128, 1). The next check runs the same number the other way, so the two functions must
    // stay inverses for plain colours.
    EXPECT_EQ(appearance::colorFromNumber(255 + 256 * 128 + 65536 * 1), QColor(255, 128, 1));
    EXPECT_EQ(appearance::numberFromColor(QColor(255, 128, 1)), 255u + 256u * 128u + 65536u);
    // With the top bit set, the number is not a packed colour. It selects a system colour instead,
    // and here the low part 0x0F must follow the palette's button colour, whatever the current
    // style makes that.
    EXPECT_EQ(appearance::colorFromNumber(0x8000000F), QApplication::palette().color(QPalette::Button));
    EXPECT_EQ(appearance::shade(QColor(250, 10, 100), 10), QColor(255, 20, 110));
    EXPECT_EQ(appearance::shade(QColor(5, 10, 100), -10), QColor(0, 0, 90));
}

TEST(ChameleonButton, FourteenLooksEachWithNormalHotAndPressedFaces) {
    app();
    QWidget container;
    container.resize(200, 100);
    // The container is the parent and deletes the button when it goes out of scope, so there is no
    // delete here.
    auto* b = new chameleonButton(QStringLiteral("Button"), &container);
    b->setGeometry(10, 10, 120, 40);
    container.show();
    // Holds the raw pixels of the normal faces. A set drops duplicates, so its size at the end is
    // the number of looks that really differ.
    std::set<QByteArray> normals;
    for (int type = 1; type <= 14; ++type) {
        SCOPED_TRACE(type);
        b->setButtonType(type);
        // QImage has no ordering and so cannot be a set key; the pixel bytes can. The QByteArray
        // takes a copy, so the key outlives the image.
        auto bytes = [](const QImage& i) { return QByteArray(reinterpret_cast<const char*>(i.constBits()), i.sizeInBytes()); };
        const QImage normal = faceOf(*b);
        // The event is made by hand because no real cursor moves over the button. The three points
        // are the local, scene and global positions.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(b, &enter);
        ASSERT_TRUE(b->isHot());
        const QImage hot = faceOf(*b);
        // The press is sent while the button is still hot, as with a real mouse, so the pressed
        // face has to differ from the hot face as well as from the normal one.
        auto press = mouse(QEvent::MouseButtonPress, Qt::LeftButton);
        QApplication::sendEvent(b, &press);
        const QImage pressed = faceOf(*b);
        // Release and leave put the button back to rest. Without them the next round would take
        // its "normal" picture from a pressed or hot button.
        auto release = mouse(QEvent::MouseButtonRelease, Qt::LeftButton);
        QApplication::sendEvent(b, &release);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(b, &leave);
        EXPECT_NE(normal, hot);
        EXPECT_NE(normal, pressed);
        EXPECT_NE(hot, pressed);
        if (type != 8) normals.insert(bytes(normal)); // 8 is drawn like 7
    }
    // Fourteen types less type 8 leave 13. Any two looks that painted alike would collapse into
    // one set entry and lower the count.
    EXPECT_EQ(normals.size(), 13u);
}

TEST(ChameleonButton, ClicksTogglesAndTheRightButton) {
    app();
    chameleonButton b(QStringLiteral("&Go"));
    b.resize(80, 30);
    // The spy counts from here on, and the later checks use the running total: 0 after the right
    // button, 1 and 2 after the two left clicks, 3 after Space.
    QSignalSpy clicks(&b, &chameleonButton::Click);
    auto rightPress = mouse(QEvent::MouseButtonPress, Qt::RightButton);
    QApplication::sendEvent(&b, &rightPress);
    EXPECT_EQ(b.state(), chameleonButton::State::Normal);
    auto rightRelease = mouse(QEvent::MouseButtonRelease, Qt::RightButton);
    QApplication::sendEvent(&b, &rightRelease);
    EXPECT_EQ(clicks.count(), 0);

    // As a check box, the button latches: the first click sets Value to true and leaves the face
    // pressed after the release, and the second click lets both go again.
    b.setCheckBoxBehaviour(true);
    for (int i = 1; i <= 2; ++i) {
        auto press = mouse(QEvent::MouseButtonPress, Qt::LeftButton);
        QApplication::sendEvent(&b, &press);
        EXPECT_EQ(b.state(), chameleonButton::State::Pressed);
        auto release = mouse(QEvent::MouseButtonRelease, Qt::LeftButton);
        QApplication::sendEvent(&b, &release);
        EXPECT_EQ(clicks.count(), i);
        EXPECT_EQ(b.Value(), i == 1);
        EXPECT_EQ(b.state(), i == 1 ? chameleonButton::State::Pressed : chameleonButton::State::Normal);
    }

    // Space: pressed on key down, a click on key up.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // The two clicks above left the button unlatched and Normal, so a Pressed state here can come
    // only from the key.
    QApplication::sendEvent(&b, &down);
    EXPECT_EQ(b.state(), chameleonButton::State::Pressed);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(&b, &up);
    EXPECT_EQ(clicks.count(), 3);

    // The events are sent straight to the button, past the usual window delivery, and still must
    // not count: QWidget drops mouse events while disabled, so the total stays at 3.
    b.setEnabled(false);
    auto press = mouse(QEvent::MouseButtonPress, Qt::LeftButton);
    QApplication::sendEvent(&b, &press);
    auto release = mouse(QEvent::MouseButtonRelease, Qt::LeftButton);
    QApplication::sendEvent(&b, &release);
    EXPECT_EQ(clicks.count(), 3);
}

TEST(ChameleonButton, HoverRaisesOverAndOutAndSchemeTwoUsesTheHoverColour) {
    app();
    chameleonButton b(QStringLiteral("Hover"));
    b.resize(80, 30);
    // Under scheme 2 the face colour depends on the hover state: BackColor at rest, BackOver while
    // hot. The two colours below differ in each channel, so the checks on colors().face show which
    // one is in use.
    b.setColorScheme(2);
    b.setBackColor(QColor(10, 20, 30));
    b.setBackOver(QColor(200, 100, 0));
    EXPECT_EQ(b.BackOver(), QColor(200, 100, 0)); // not reset by the base colour at run time
    QSignalSpy over(&b, &chameleonButton::MouseOver);
    QSignalSpy out(&b, &chameleonButton::MouseOut);
    EXPECT_EQ(b.colors().face, QColor(10, 20, 30));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&b, &enter);
    EXPECT_EQ(over.count(), 1);
    EXPECT_EQ(b.colors().face, QColor(200, 100, 0));
    // The cursor is not over the button (it is not even shown): the hover timer lets go.
    for (int i = 0; i < 300 && out.count() == 0; ++i) QTest::qWait(10);
    // The loop above waits at most 300 times 10 ms, about three seconds, and leaves early once the
    // signal comes. qWait keeps the event loop running, which the hover timer needs in order to
    // fire; a plain sleep would block it.
    EXPECT_EQ(out.count(), 1);
    EXPECT_FALSE(b.isHot());
}

// ---- the main window ----

namespace {

using MainWindowTest = window_tests::MainWindowTest;

// Gives the entries in menu order as "text", a tab and the shortcut, or the text alone when there
// is no shortcut. Separators are left out but hidden actions are kept, so the lists compared
// against it describe the whole menu and not what is visible at the moment.
QStringList menuTexts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) out << a->text() + (a->shortcut().isEmpty() ? QString() : QLatin1Char('\t') + a->shortcut().toString());
    return out;
}

} // namespace

TEST_F(MainWindowTest, IdleWindowLayoutAndMenus) {
    // An empty command line opens no archive, which gives the idle state checked below.
    main->load("");
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Bramble"));
    EXPECT_EQ(main->txt->text(), QStringLiteral("Bramble Simple Archiver >>> Oakhurst"));
    EXPECT_EQ(main->lvList->geometry(), QRect(0, 96, 681, 433));
    EXPECT_EQ(main->Picture1->geometry(), QRect(0, 0, 681, 65));
    EXPECT_EQ(main->findChild<chameleonButton*>(QStringLiteral("cmdExtractSelected"))->geometry(),
              QRect(288, 8, 97, 49));
    const auto* header = main->lvList->header();
    ASSERT_EQ(main->lvList->model()->columnCount(), 7);
    // The designed widths; the view fits them to the list and the font (main_window_view_test.cpp).
    const int widths[] = {267, 73, 123, 67, 47, 67, 73};
    // The model must keep the designed widths exactly, while the header sections need only be
    // wider than zero, since their real size depends on the font and the list.
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(main->model().columns[static_cast<std::size_t>(c)].width, widths[c]) << c;
        EXPECT_GT(header->sectionSize(c), 0) << c;
    }
    EXPECT_EQ(main->lvList->model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Atributes"));

    EXPECT_EQ(menuTexts(main->mnFile),
              (QStringList{QStringLiteral("&Open Archive\tCtrl+O"), QStringLiteral("&Make Archive (KEL)\tCtrl+N"),
                           QStringLiteral("&Make Archive (DUN)\tCtrl+R"), QStringLiteral("&Exit\tCtrl+X")}));
    EXPECT_EQ(menuTexts(main->mnExtract),
              (QStringList{QStringLiteral("&Extract Selected...\tCtrl+E"), QStringLiteral("E&xtract All..\tCtrl+A"),
                           QStringLiteral("Extra&ct Selected [Beside archive]"),
                           QStringLiteral("Extrac&t All [Beside archive]")}));
    EXPECT_EQ(menuTexts(main->MenuKLIK),
              (QStringList{QStringLiteral("View in Text"), QStringLiteral("View with Notepad"),
                           QStringLiteral("Preview (Pictures Only)"), QStringLiteral("Extract Selected"),
                           QStringLiteral("Extract All"), QStringLiteral("Add Files"), QStringLiteral("Delete Selected")}));
    // A QMenu is a popup and counts as hidden until it is opened. Its menuAction is the entry in
    // the menu bar, so that is what tells whether the menu is offered.
    EXPECT_FALSE(main->mnDUN->menuAction()->isVisible());
    EXPECT_FALSE(main->mnRar->menuAction()->isVisible());
    EXPECT_FALSE(main->zipa->menuAction()->isVisible());
    EXPECT_FALSE(main->TxtDescription->isVisible());
}

TEST_F(MainWindowTest, SwitchUShowsEntriesCaptionAndEditMenu) {
    // Two entries, one of them inside a folder, and the archive comment "note", which must turn up
    // in the description box below.
    const auto archive = window_tests::makeArchive(dir / "src", dir / "shown.kel",
                                                   {{"docs/readme", "r"}, {"a.txt", "hello"}}, false, {}, "note");
    // The switch and the path travel in one string, separated by a blank. The outcome tells the
    // caller whether a window should appear or the work ended with the command line.
    EXPECT_EQ(main->load("/U " + archive.string()), window::SwitchOutcome::ShowWindow);
    main->show();
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Bramble >>>> ") + QString::fromStdString(archive.string()));
    auto* list = main->lvList->model();
    ASSERT_EQ(list->rowCount(), 2);
    // Names are stored with forward slashes and listed with backslashes.
    EXPECT_EQ(list->index(0, 0).data().toString(), QStringLiteral("docs\\readme"));
    // Column 1 holds the size, 5 for the five bytes of "hello", and column 5 holds a kind made
    // from the extension: "txt" gives "txt file".
    EXPECT_EQ(list->index(1, 1).data().toString(), QStringLiteral("5"));
    EXPECT_EQ(list->index(1, 5).data().toString(), QStringLiteral("txt file"));
    EXPECT_FALSE(list->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_TRUE(main->mnDUN->menuAction()->isVisible());
    EXPECT_EQ(main->TxtDescription->toPlainText(), QStringLiteral("note"));
    // The total is written when Timer2 fires. Shortening the interval to 1 ms lets the 20 ms wait
    // cover it without slowing the test down.
    main->Timer2->setInterval(1);
    main->Timer2->start();
    QTest::qWait(20);
    EXPECT_EQ(main->Text2->text(), QStringLiteral("Total Files In Archive : 2"));

    // The selection of the view reaches the commands.
    main->lvList->selectionModel()->select(list->index(1, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Qt keeps the current row apart from the selection. The selection becomes the selected flags
    // of the model rows and the current row becomes focusedRow, so the test sets both.
    main->lvList->setCurrentIndex(list->index(1, 0));
    // Copies the view's state into the model. The checks read the model, so they hold only after
    // this call.
    main->takeSelection();
    EXPECT_TRUE(main->model().rows[1].selected);
    EXPECT_FALSE(main->model().rows[0].selected);
    EXPECT_EQ(main->model().focusedRow, 1);
}

TEST_F(MainWindowTest, ClosingSavesPlacementUnlessMinimised) {
    main->load("");
    main->show();
    main->close();
    // Checks that closing stored a width, not which one, because the value depends on the window's
    // size at the time.
    EXPECT_FALSE(platform::getSetting("bramble", "Settings", "MainWidth").empty());
}

namespace {
/// Closes the next modal window once it shows, recording its title, object name and text.
struct ModalSeen {
    // title and name are filled for whatever modal window shows, while text stays empty unless
    // that window is a QMessageBox.
    QString title, name, text;
};
// Call this before the action that opens the window. The action blocks in the window's own event
// loop, and the queued callback runs inside that loop. The function itself returns at once, so the
// object behind seen must stay alive until a modal window has shown and been closed.
void closeNextModal(ModalSeen* seen) {
    QTimer::singleShot(0, [seen] {
        QWidget* modal = QApplication::activeModalWidget();
        // No modal window is up yet, so the callback queues itself again and looks once more on
        // the next pass of the event loop.
        if (!modal) return closeNextModal(seen);
        seen->title = modal->windowTitle();
        seen->name = modal->objectName();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) seen->text = box->text();
        // Closing ends the modal loop and lets the triggering code go on, perhaps destroying the
        // window, so the three fields are read before this.
        modal->close();
    });
}
} // namespace

TEST_F(MainWindowTest, ToolMenuItemsStartTheirToolsOrSayWhatIsMissing) {
    main->load("");
    namespace fs = std::filesystem;
    const fs::path program = dir / "program folder";
    fs::create_directories(program);
    // Points the program folder at an empty directory, and PATH below at a directory that was not
    // created, so that external tools are found in neither place and the error messages appear.
    platform::setProgramFolderForTesting(program);
    // The value is copied into a string because setenv may invalidate the pointer that getenv
    // returned. An unset PATH becomes an empty string.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir / "nothing").c_str(), 1);
    // Arms the closer, then triggers the action. trigger() does not return until the modal window
    // has been closed, so seen is complete when it is handed back.
    auto trigger = [&](const char* action) {
        ModalSeen seen;
        closeNextModal(&seen);
        auto* item = main->findChild<QAction*>(QString::fromLatin1(action));
        EXPECT_NE(item, nullptr) << action;
        if (item) item->trigger();
        return seen;
    };
    auto seen = trigger("mnZipEditor");
    EXPECT_EQ(seen.title, QStringLiteral("ERROR"));
    EXPECT_TRUE(seen.text.startsWith(QStringLiteral("Error occured : "))) << seen.text.toStdString();
    seen = trigger("mnExtractor");
    EXPECT_EQ(seen.title, QStringLiteral("Bramble"));
    EXPECT_TRUE(seen.text.startsWith(QStringLiteral("Error : "))) << seen.text.toStdString();
    seen = trigger("mnHatch");
    EXPECT_EQ(seen.title, QStringLiteral("ERROR"));
    // This item opens a dialog instead of a message box, so it is recognised by its object name
    // and title and not by a text.
    seen = trigger("mnMsi");
    EXPECT_EQ(seen.name, QStringLiteral("frmMsi"));
    EXPECT_EQ(seen.title, QStringLiteral("MSI EXTRACTOR"));
    seen = trigger("mnClearTemp");
    EXPECT_EQ(seen.title, QStringLiteral("CLEAR"));
    EXPECT_EQ(seen.text, QStringLiteral("Sucess Clear Temporary Folder"));
    // Clearing removes the contents, but the working folder itself must exist afterwards.
    EXPECT_TRUE(fs::is_directory(platform::workingFolder()));
    ::setenv("PATH", oldPath.c_str(), 1);
    // PATH and the program folder hold for the whole process, so both are reset here for the tests
    // that run later.
    platform::setProgramFolderForTesting({});
}

// ---- viewers and dialogs ----

TEST(Viewers, TextViewerSavesTheEditedTextWhole) {
    app();
    TempDir dir;
    window::frViewer viewer;
    common::ViewerState state{"Bramble >>>> [ a.txt ]", "5 bytes", "short", true};
    viewer.fill(state);
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("Bramble >>>> [ a.txt ]"));
    EXPECT_TRUE(viewer.txtUtama->isReadOnly());
    // toggleDataFile blocks in a dialog, so the answer has to be queued first. The callback then
    // runs inside the dialog's loop and accepts the visible dialogs; the visibility check passes
    // over those that merely exist.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QDialog*>(w); box && box->isVisible()) box->accept();
    });
    viewer.toggleDataFile();
    EXPECT_FALSE(viewer.txtUtama->isReadOnly());
    EXPECT_TRUE(viewer.dataFile->isChecked());
    viewer.txtUtama->setPlainText(QStringLiteral("edited"));
    // The old file has 25 characters and the new text 6. A save that overwrote without truncating
    // would leave the old tail behind, and the check on the whole content would fail.
    writeFile(dir / "out.txt", "a much longer old content");
    EXPECT_TRUE(viewer.saveTo(QString::fromStdString((dir / "out.txt").string())));
    EXPECT_EQ(readFile(dir / "out.txt"), "edited");
    viewer.show();
    viewer.close(); // read-only again for the next showing
    EXPECT_TRUE(viewer.txtUtama->isReadOnly());
    EXPECT_FALSE(viewer.dataFile->isChecked());
}

TEST(Viewers, PictureViewerModesMovesAndPlaceholder) {
    app();
    TempDir dir;
    // 40 by 30 is a 4:3 picture, smaller than the viewing area in both directions, so the fitted
    // mode has to enlarge it.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString((dir / "p.png").string())));
    window::frPic pic;
    EXPECT_TRUE(pic.showPicture(QStringLiteral("Bramble Picture Viewer - [p.png]"),
                                QString::fromStdString((dir / "p.png").string())));
    // Fitted: as wide as the area, its 4:3 kept, centred in the height.
    EXPECT_EQ(pic.gambar->geometry(), QRect(8, 53, 521, 390));
    pic.toggleMode();
    EXPECT_EQ(pic.cmdMode->Caption(), QStringLiteral("Mode : Custom"));
    // The custom mode drops the fitting and shows the picture at its own pixel size.
    EXPECT_EQ(pic.gambar->size(), QSize(40, 30));
    for (int i = 0; i < 3; ++i) pic.cmdRight->Click();
    // At 15 twips to a pixel, three steps of 10 twips move x from 8 to 10. The position has to be
    // accumulated in twips: rounding each step to whole pixels would move it by 3, and truncating
    // would not move it at all.
    EXPECT_EQ(pic.gambar->pos(), QPoint(10, 32)); // 30 twips: two pixels
    pic.toggleMode();
    EXPECT_EQ(pic.cmdMode->Caption(), QStringLiteral("Mode : Normal"));
    // Going back to the normal mode fits the picture afresh, so the moves made in custom mode are
    // gone.
    EXPECT_EQ(pic.gambar->geometry(), QRect(8, 53, 521, 390));

    // A tall picture is fitted to the height instead.
    QImage tall(30, 120, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    ASSERT_TRUE(tall.save(QString::fromStdString((dir / "tall.png").string())));
    EXPECT_TRUE(pic.showPicture(QStringLiteral("t"), QString::fromStdString((dir / "tall.png").string())));
    const QRect fitted = pic.gambar->geometry();
    // 30 by 120 is 1:4, so the full height of 433 gives a width of about 108. Fitting to the width
    // would need 2084 pixels of height. The tolerance of 1 below allows for rounding in the width
    // and the centre.
    EXPECT_EQ(fitted.height(), 433);
    EXPECT_EQ(fitted.y(), 32);
    EXPECT_NEAR(fitted.width(), 433 / 4, 1);
    EXPECT_NEAR(fitted.center().x(), 8 + 521 / 2, 1);

    writeFile(dir / "bad.tif", "not a picture");
    EXPECT_FALSE(pic.showPicture(QStringLiteral("x"), QString::fromStdString((dir / "bad.tif").string())));
    // The viewer window is not shown in this test, and isVisible() is false for children of a
    // hidden window. isHidden() looks at the label's own flag and so still gives a useful answer.
    EXPECT_FALSE(pic.placeholder->isHidden());
}

TEST(SmallDialogs, PasswordPromptEnterAndCancel) {
    app();
    window::frProcess prompt;
    EXPECT_EQ(prompt.windowTitle(), QStringLiteral("Enter Password"));
    // askPassword blocks until the prompt is answered, so the typing is queued beforehand and runs
    // inside its loop. Passing the prompt as context drops the callback if the prompt is destroyed
    // first.
    QTimer::singleShot(0, &prompt, [&] {
        prompt.txtPass->setText(QStringLiteral("s3cret"));
        QTest::keyClick(prompt.txtPass, Qt::Key_Return);
    });
    EXPECT_EQ(prompt.askPassword(), QStringLiteral("s3cret"));
    // The field is emptied once the password has been returned, so it does not reappear at the
    // next prompt.
    EXPECT_TRUE(prompt.txtPass->text().isEmpty());
    QTimer::singleShot(0, &prompt, [&] {
        prompt.txtPass->setText(QStringLiteral("typed"));
        prompt.cmdCancel->Click();
    });
    // Cancel discards what was typed and gives an empty string. A null and an empty QString
    // compare equal, so the caller cannot tell Cancel from an empty entry with this comparison.
    EXPECT_EQ(prompt.askPassword(), QString());
}

TEST(SmallDialogs, InformationWindowAndBusyWindow) {
    app();
    window::frInfo info;
    common::InfoFields f;
    f.caption = "Info - [a.kel]";
    f.lbFile = ": 3 file(s)";
    f.lbPer = "40 %";
    f.barWidthTwips = 2160;
    info.fill(f);
    EXPECT_EQ(info.windowTitle(), QStringLiteral("Info - [a.kel]"));
    EXPECT_EQ(info.lbFile->text(), QStringLiteral(": 3 file(s)"));
    // 2160 twips at 15 to a pixel are 144 pixels.
    EXPECT_EQ(info.redBar->width(), 144);
    EXPECT_EQ(info.size(), QSize(297, 206));

    window::QtInteraction ui;
    ui.busyShow({});
    EXPECT_EQ(ui.busyWindow().windowTitle(), QStringLiteral("Please Wait..."));
    ui.busyMaximum(1000);
    ui.busyProgress(250);
    // The bar counts in percent, whatever maximum was announced: 250 of 1000 shows as 25.
    EXPECT_EQ(ui.busyWindow().pb1->value(), 25);
    ui.busyFile("/x/y.txt");
    EXPECT_EQ(ui.busyWindow().lblFile->text(), QStringLiteral("/x/y.txt"));
    ui.busyHide();
    // Hiding a busy window that is already hidden must do no harm, so callers need not pair their
    // calls exactly.
    ui.busyHide();
    EXPECT_FALSE(ui.busyWindow().isVisible());

    // The part before the bar becomes the label, and the semicolons between the patterns become
    // blanks inside the brackets.
    EXPECT_EQ(window::qtFilter("All Archive|*.kel;*.dun"), QStringLiteral("All Archive (*.kel *.dun)"));
    // The blanks around the bar are trimmed, and "*.*" becomes "*", because as a plain wildcard
    // the former wants a dot and would miss names such as "README".
    EXPECT_EQ(window::qtFilter("All Files | *.*"), QStringLiteral("All Files (*)"));
}

TEST(SmallDialogs, NewArchiveDialogShowsItsModel) {
    app();
    // Commands receives the model, the interaction, the engines and the surface, so these are
    // declared before it and are destroyed after it and the dialog.
    common::WindowModel model;
    common::ScriptedInteraction ui;
    auto engines = window::makeEngines();
    window_tests::RecordingSurface surface;
    window::Commands commands(model, ui, *engines, surface);
    window::NewArchiveModel m(false);
    m.lstDirAdd = {"a.txt"};
    m.txtPath = "/tmp/x.kel";
    window::NewArchiveDialog dialog(m, commands, nullptr);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("frArchive2"));
    EXPECT_EQ(dialog.size(), QSize(592, 356));
    EXPECT_EQ(dialog.tabs->tabText(0), QStringLiteral("Archive"));
    EXPECT_EQ(dialog.tabs->tabText(1), QStringLiteral("Comment"));
    EXPECT_EQ(dialog.lstDirAdd->count(), 1);
    EXPECT_EQ(dialog.txtPath->currentText(), QStringLiteral("/tmp/x.kel"));
    EXPECT_EQ(dialog.cbComp->currentText(), QStringLiteral("Standard"));
    // The combo box has an edit field, but text typed into it does not stick: the previous choice
    // stays in force.
    dialog.cbComp->setEditText(QStringLiteral("Fast"));
    EXPECT_EQ(dialog.cbComp->currentText(), QStringLiteral("Standard"));
    EXPECT_FALSE(dialog.passwordFrame->isEnabled());
    dialog.ckPwd->setChecked(true);
    EXPECT_TRUE(dialog.passwordFrame->isEnabled());
    // The strength label follows the text as it changes; these ten letters rate as Good.
    dialog.txtPass->setText(QStringLiteral("abcdefghij"));
    EXPECT_EQ(dialog.lblStat->text(), QStringLiteral("[-] Good"));
    dialog.ckPwd->setChecked(false);
    // Unticking the box clears the password too, so one entered earlier cannot linger unseen in
    // the disabled frame.
    EXPECT_TRUE(dialog.txtPass->text().isEmpty());
    EXPECT_EQ(dialog.convert->text(), QStringLiteral("Convert Archive to KeL Installer"));
    EXPECT_EQ(dialog.singleFile->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Insert));
}

namespace {

} // namespace

TEST_F(MainWindowTest, ArjArchiveExtractsSelectedRowFromButtonAndPopup) {
    if (!testing_support::haveProgram("arj")) GTEST_SKIP() << "arj missing";
    writeFile(dir / "in/a.txt", "alpha");
    writeFile(dir / "in/b.txt", "beta");
    std::string output;
    // arj runs inside the "in" folder so that the entries are stored as plain a.txt and b.txt,
    // without a leading folder.
    ASSERT_EQ(testing_support::run("arj", {"a", "-y", (dir / "w.arj").string(), "a.txt", "b.txt"}, &output, dir / "in"), 0)
        << output;
    main->load("/F " + (dir / "w.arj").string());
    main->show();
    auto* list = main->lvList->model();
    ASSERT_EQ(list->rowCount(), 2);
    auto* button = main->findChild<chameleonButton*>(QStringLiteral("cmdExtractSelected"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(main->zipa->menuAction()->isVisible());

    // The button: the second row only.
    main->lvList->selectionModel()->select(list->index(1, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    std::filesystem::create_directories(dir / "one");
    // The answer is set up before the click, because the click does not return until the folder
    // chooser has been dealt with.
    answerFolderChooser(dir / "one");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(readFile(dir / "one/b.txt"), "beta");
    // Selecting row 1 alone must leave row 0 unextracted, so the absence of the first file matters
    // as much as the presence of the second.
    EXPECT_FALSE(std::filesystem::exists(dir / "one/a.txt"));

    // The pop-up menu offers the two extractions only; its Extract Selected takes the first row.
    main->lvList->selectionModel()->select(list->index(0, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // An item view receives its mouse events on the viewport, not on the outer widget, so the
    // right button is released there to bring up the menu.
    auto release = mouse(QEvent::MouseButtonRelease, Qt::RightButton);
    QApplication::sendEvent(main->lvList->viewport(), &release);
    QStringList shown;
    for (QAction* a : main->MenuKLIK->actions())
        if (a->isVisible() && !a->isSeparator()) shown << a->text();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Extract Selected"), QStringLiteral("Extract All")}));
    std::filesystem::create_directories(dir / "two");
    answerFolderChooser(dir / "two");
    // The action is triggered directly, which does not dismiss the popup as a real click would;
    // hence the explicit close in the next line.
    main->MenuKLIK->findChild<QAction*>(QStringLiteral("mnPopExtractSelected"))->trigger();
    main->MenuKLIK->close();
    EXPECT_EQ(readFile(dir / "two/a.txt"), "alpha");
    EXPECT_FALSE(std::filesystem::exists(dir / "two/b.txt"));
}

TEST(SmallDialogs, AboutWindowNamesTheRarLibraryInUse) {
    app();
    window::frmAbout about;
    // Showing the window first gives the label its final size, which the height check at the end
    // relies on.
    about.show();
    auto* credits = about.findChild<QLabel*>(QStringLiteral("lblCredits"));
    ASSERT_NE(credits, nullptr);
    // The expected text is asked from the library itself, so the check holds whichever RAR library
    // is in use.
    EXPECT_TRUE(credits->text().contains(QStringLiteral("RAR by ") +
                                         QString::fromStdString(rar::rarLibraryDescription())))
        << credits->text().toStdString();
    // The credits still fit their panel.
    EXPECT_LE(credits->heightForWidth(credits->width()), credits->height());
}

namespace {

/// Answers every message box that shows while it lives: No to a question, OK to the others, and
/// keeps their texts in order.
class BoxAnswerer {
public:
    // The state is shared with the timer callbacks, so a callback that is still queued when this
    // object is destroyed has valid memory to look at.
    BoxAnswerer() : state_(std::make_shared<State>()) { poll(state_); }
    // Nothing is cancelled here. The flag makes the pending callback return without queueing
    // another, which ends the chain.
    ~BoxAnswerer() { state_->done = true; }
    // A copy would share the same state, and the first of the two to be destroyed would stop the
    // polling for both.
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;
    const QStringList& texts() const { return state_->texts; }

private:
    struct State {
        QStringList texts;
        bool done = false;
    };
    // Static, with the state passed by value, so that no callback depends on the object itself.
    // Each run answers at most one box and then queues the next look 20 ms later; the boxes run
    // event loops of their own, so the chain goes on while one is open.
    static void poll(std::shared_ptr<State> state) {
        QTimer::singleShot(20, [state] {
            if (state->done) return;
            // The cast lets other modal windows pass, such as the folder chooser, which is
            // answered elsewhere.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                state->texts << box->text();
                // The text is stored before the click, because the click finishes the box. No is
                // tried first: a question has such a button, a plain message does not and falls
                // through to OK, and a box with neither is just closed.
                if (QAbstractButton* no = box->button(QMessageBox::No)) no->click();
                else if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
                else box->close();
            }
            poll(state);
        });
    }
    std::shared_ptr<State> state_;
};

} // namespace

TEST_F(MainWindowTest, ExtractAllAnsweredNoEverywhereSaysNothingWasExtracted) {
    namespace fs = std::filesystem;
    // For the .kel archive, Extract All makes a subfolder named after the archive, so its earlier
    // files lie in "pack". The other kinds unpack straight into the chosen folder and leave
    // existing empty.
    struct Case {
        std::string archive;
        fs::path existing; // below the chosen folder
        const char* opens; // the switch that opens it
    };
    std::vector<Case> cases;
    // This also leaves a.txt and b.txt in the "src" folder, where zip and rar pick them up below,
    // so it has to run first.
    window_tests::makeArchive(dir / "src", dir / "pack.kel", {{"a.txt", "archived a"}, {"b.txt", "archived b"}});
    cases.push_back({"pack.kel", "pack", "/U "});
    // The zip and rar cases join only where the tool is installed; the .kel case runs in any
    // event.
    if (testing_support::haveProgram("zip")) {
        std::string output;
        ASSERT_EQ(testing_support::run("zip", {"-q", (dir / "z.zip").string(), "a.txt", "b.txt"}, &output, dir / "src"),
                  0)
            << output;
        cases.push_back({"z.zip", "", "/F "});
    }
    if (testing_support::haveProgram("rar")) {
        std::string output;
        ASSERT_EQ(testing_support::run("rar", {"a", "-inul", (dir / "r.rar").string(), "a.txt", "b.txt"}, &output,
                                       dir / "src"),
                  0)
            << output;
        cases.push_back({"r.rar", "", "/G "});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const fs::path out = dir / ("out-" + c.archive);
        // An empty existing adds no level to the path, so the file then lands directly in the
        // output folder. The contents differ from the archived ones, which makes an overwrite
        // detectable.
        writeFile(out / c.existing / "a.txt", "mine a");
        writeFile(out / c.existing / "b.txt", "mine b");
        main->load(c.opens + (dir / c.archive).string());
        main->show();
        QStringList seen;
        {
            // The answerer lives just as long as the extraction. trigger() returns when all boxes
            // have been answered, and the texts are copied out before the scope ends.
            BoxAnswerer answers;
            answerFolderChooser(out);
            main->findChild<QAction*>(QStringLiteral("mnExtractAll"))->trigger();
            seen = answers.texts();
        }
        // Two overwrite questions and one closing message. This stops the test on any other count,
        // since the lines below index the list.
        ASSERT_EQ(seen.size(), 3) << seen.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(seen[0].contains(QStringLiteral("a.txt] is already exist !. Do you want to overwrite ?")));
        EXPECT_TRUE(seen[1].contains(QStringLiteral("b.txt] is already exist !. Do you want to overwrite ?")));
        EXPECT_EQ(seen[2], QStringLiteral("No files were extracted."));
        // Answering No must leave the user's own files untouched, not merely produce the right
        // message.
        EXPECT_EQ(readFile(out / c.existing / "a.txt"), "mine a");
        EXPECT_EQ(readFile(out / c.existing / "b.txt"), "mine b");
    }
}

TEST(SmallDialogs, NewArchiveDialogKeepsTheCommentThroughBrowse) {
    app();
    TempDir dir;
    writeFile(dir / "a.txt", "alpha");
    common::WindowModel model;
    common::ScriptedInteraction ui;
    auto engines = window::makeEngines();
    window_tests::RecordingSurface surface;
    window::Commands commands(model, ui, *engines, surface);
    window::NewArchiveModel m(false);
    // The first file goes in through the model, before the dialog exists; the second is added
    // later through the dialog, so both ways end in the same list.
    ASSERT_TRUE(m.addSingleFilePath((dir / "a.txt").string(), ui));
    window::NewArchiveDialog dialog(m, commands, nullptr);
    dialog.show();
    // The comment first, then the save path through Browse, then a file more: nothing typed is lost.
    dialog.tabs->setCurrentIndex(1);
    QTest::keyClicks(dialog.txtDest, QStringLiteral("made on Linux"));
    dialog.tabs->setCurrentIndex(0);
    // The scripted interaction hands out queued paths in place of a file dialog, so each path has
    // to be queued before the control that asks for it.
    ui.files.push_back(dir / "pack");
    QTest::mouseClick(dialog.cmdBrowse, Qt::LeftButton);
    // The answer was "pack" without an extension, and the dialog completes it to "pack.kel".
    EXPECT_EQ(dialog.txtPath->currentText(), QString::fromStdString((dir / "pack.kel").string()));
    EXPECT_EQ(dialog.txtDest->toPlainText(), QStringLiteral("made on Linux"));
    writeFile(dir / "b.txt", "bravo");
    ui.files.push_back(dir / "b.txt");
    dialog.singleFile->trigger();
    EXPECT_EQ(dialog.lstDirAdd->count(), 2);
    EXPECT_EQ(dialog.txtDest->toPlainText(), QStringLiteral("made on Linux"));
    // ok() carries the dialog's input over to the window model: the archive path lands in txt and
    // the comment in comment.
    EXPECT_TRUE(dialog.ok());
    EXPECT_EQ(model.txt, (dir / "pack.kel").string());
    EXPECT_EQ(model.comment, "made on Linux");
}

TEST_F(MainWindowTest, CompressedTarListsItsTreeAndExtractAllWritesItAsTarDoes) {
    if (!testing_support::haveProgram("tar") || !testing_support::haveProgram("xz")) GTEST_SKIP() << "tar or xz missing";
    writeFile(dir / "in/src/a.txt", "alpha\n");
    // 100000 bytes span many 512-byte tar blocks, so the extraction has to read on across blocks
    // and not just return the first one.
    writeFile(dir / "in/src/deep/b.txt", std::string(100000, 'b'));
    std::string output;
    ASSERT_EQ(testing_support::run("tar", {"-cJf", (dir / "t.tar.xz").string(), "src"}, &output, dir / "in"), 0) << output;
    ASSERT_TRUE(main->commands().openPath((dir / "t.tar.xz").string()));
    main->show();
    // The archive was opened through the commands and not through load, so the rows are brought
    // into the view by this call.
    main->showModel();
    // One row per TAR entry: src/, src/a.txt, src/deep/, src/deep/b.txt (tar's order).
    EXPECT_EQ(main->lvList->model()->rowCount(), 4);
    auto* button = main->findChild<chameleonButton*>(QStringLiteral("cmdExtractAll"));
    ASSERT_TRUE(button->isEnabled());
    std::filesystem::create_directories(dir / "out");
    answerFolderChooser(dir / "out");
    // Declared before the click so that it is polling while the extraction runs. Nothing exists in
    // the target folder, so no question may come up and the list must stay empty.
    BoxAnswerer boxes;
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(readFile(dir / "out/src/a.txt"), "alpha\n");
    EXPECT_EQ(readFile(dir / "out/src/deep/b.txt"), std::string(100000, 'b'));
}

TEST_F(MainWindowTest, ArchivesOfTheLibraryKindsOpenFromTheCommandLineAndExtractAll) {
    // `bramble FILE`, as a file manager starts it, for a cpio archive, an ISO image and a 7z
    // archive: the tree listed, Extract All writes it as the kind's own tool does.
    struct Kind {
        const char* program;
        const char* file;
        const char* make; // from in/ (holding src/)
    };
    // The ISO image is made from "." while the others name src, because an image's root is the
    // packed folder itself. Packing src directly would drop that level and the paths checked below
    // would not match.
    const Kind kinds[] = {
        {"cpio", "t.cpio", "find src | cpio -o -H newc > ../t.cpio 2>/dev/null"},
        {"xorriso", "t.iso", "xorriso -as mkisofs -quiet -R -J -o ../t.iso . 2>/dev/null"},
        {"7z", "t.7z", "7z a ../t.7z src >/dev/null"},
    };
    writeFile(dir / "in/src/a.txt", "alpha\n");
    writeFile(dir / "in/src/deep/b.txt", std::string(100000, 'b'));
    ::chmod((dir / "in/src/a.txt").c_str(), 0750);
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.file);
        // A missing tool skips its own kind and lets the others run, where GTEST_SKIP would end
        // the whole test.
        if (!testing_support::haveProgram(kind.program)) continue;
        if (std::string(kind.program) == "7z" && !std::filesystem::exists("/usr/lib/p7zip/7z.so")) continue;
        std::string output;
        ASSERT_EQ(testing_support::run("sh", {"-c", kind.make}, &output, dir / "in"), 0) << output;
        // The path comes without a switch, so the kind of archive has to be recognised from the
        // file.
        main->load((dir / kind.file).string());
        main->show();
        main->showModel();
        // src/, src/a.txt, src/deep/, src/deep/b.txt in some order.
        EXPECT_EQ(main->lvList->model()->rowCount(), 4);
        auto* button = main->findChild<chameleonButton*>(QStringLiteral("cmdExtractAll"));
        ASSERT_TRUE(button->isEnabled());
        const auto out = dir / ("out-" + std::string(kind.file));
        std::filesystem::create_directories(out);
        answerFolderChooser(out);
        BoxAnswerer boxes;
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QStringLiteral("; ")).toStdString();
        EXPECT_EQ(readFile(out / "src/a.txt"), "alpha\n");
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 100000
        // characters.
        EXPECT_TRUE(readFile(out / "src/deep/b.txt") == std::string(100000, 'b'));
        struct stat st {};
        ASSERT_EQ(::stat((out / "src/a.txt").c_str(), &st), 0);
        // The mask strips the file type bits from st_mode. 0750 is set on the source file before
        // packing and differs from the usual modes of new files, so it has to come from the
        // archive.
        EXPECT_EQ(st.st_mode & 0777, 0750u);
    }
}

TEST_F(MainWindowTest, TarExtractAllKeepsModesLinksAndTimes) {
    if (!testing_support::haveProgram("tar")) GTEST_SKIP() << "tar missing";
    writeFile(dir / "in/tree/run.sh", "#!/bin/sh\n");
    ::chmod((dir / "in/tree/run.sh").c_str(), 0755);
    writeFile(dir / "in/tree/sub/a.txt", "alpha");
    // The link target is relative to the link's own folder, so it stays valid wherever the tree is
    // unpacked.
    std::filesystem::create_symlink("sub/a.txt", dir / "in/tree/link");
    std::filesystem::create_hard_link(dir / "in/tree/sub/a.txt", dir / "in/tree/hard");
    std::string output;
    // The half second is there to show whether fractions of a second survive the round trip.
    ASSERT_EQ(testing_support::run("touch", {"-d", "2022-02-03 04:05:06.5", "tree/sub", "tree/run.sh"}, &output, dir / "in"), 0)
        << output;
    // The pax format can store fractions of a second; the older tar headers hold whole seconds.
    ASSERT_EQ(testing_support::run("tar", {"--format=pax", "-cf", (dir / "t.tar").string(), "tree"}, &output, dir / "in"), 0)
        << output;
    main->load("/F " + (dir / "t.tar").string());
    main->show();
    // The six entries are tree/, run.sh, sub/, sub/a.txt, link and hard. Tar lists a hard link as
    // an entry of its own.
    ASSERT_EQ(main->lvList->model()->rowCount(), 6);
    // Whatever the window says at the end is answered.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->accept();
    });
    // The timer also fires inside the event loop of an open message box, which is how a box opened
    // during the click below gets accepted.
    closer.start(50);
    std::filesystem::create_directories(dir / "out");
    answerFolderChooser(dir / "out");
    QTest::mouseClick(main->findChild<chameleonButton*>(QStringLiteral("cmdExtractAll")), Qt::LeftButton);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/tree/run.sh").c_str(), &st), 0);
    // The process's creation mask applies as it does for tar: with a mask of 022 the mode stays
    // 0755, with 077 it becomes 0700. The wider 07777 also shows stray set-id or sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0755 & ~platform::fileCreationMask());
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
    // read_symlink returns the stored target unresolved, so this proves that a link was made and
    // not a copy of the file.
    EXPECT_EQ(std::filesystem::read_symlink(dir / "out/tree/link"), "sub/a.txt");
    // A count of 2 means that hard and sub/a.txt are the same file again; two separate copies
    // would each have a count of 1.
    EXPECT_EQ(std::filesystem::hard_link_count(dir / "out/tree/hard"), 2u);
    ASSERT_EQ(::stat((dir / "out/tree/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000); // the folder's own time, set after its content
}
