// The Configuration window offscreen: on its own over a window model, and opened from the main
// window's "Options".
#include "shell/ui/form1.h"
#include "shell_fixture.h"
#include "window/ui/frm_main.h"

#include "support/qt_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

using namespace shell;
using shell_tests::ShellTest;


// The desktop libraries keep a few allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus\n"; }

namespace {

// The test support owns the application object; going through one function lets tests and fixture
// share it.
QApplication& app() { return testing_support::qtApp(); }

// Sends a real press and release, so the button's own handlers run just as for a user.
void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

// Holds what the main window would supply: a window model, a button to copy the look from, and a
// callback counted in `shown`. Each form is built over these, without a main window.
class Form1Test : public ShellTest {
protected:
    // Distinct values, so the test on the look can tell copied settings from any others.
    void SetUp() override {
        look.setButtonType(5);
        look.setBackColor(QColor(10, 20, 30));
        look.setBackOver(QColor(200, 100, 50));
    }
    // The callback captures the fixture, so a form must not outlive its test. The forms write into
    // `model`, where the tests read the result.
    ConfigurationHost host() {
        return {model, [this] { ++shown; }, &look, program, desktopFolders()};
    }
    // Reads the associations from a new store each time. A reopened form therefore shows what was
    // saved, not what an earlier form held in memory.
    std::unique_ptr<Form1> open() {
        platform::RegistryStore store;
        return std::make_unique<Form1>(host(), ReadAssociationState(store, program));
    }
    // The raw text of the store file, or an empty string when nothing was written yet, so that
    // "unchanged" also covers "still not created".
    std::string storeText() {
        platform::RegistryStore store;
        return std::filesystem::exists(store.file()) ? testing_support::readFile(store.file()) : std::string();
    }

    QApplication& application = app(); // before the first widget
    common::WindowModel model;
    int shown = 0;
    // Members are built in the order of declaration, so this has to stay below `application`.
    appearance::chameleonButton look;
    std::filesystem::path program = "/usr/bin/bramble";
};

} // namespace

// Opens the form twice: over an empty store, to see the defaults, and over stored settings, to see
// them reach both controls and model.
TEST_F(Form1Test, LoadingShowsTheStoredSettingsAndTheMainWindowsLook) {
    {
        auto form = open(); // nothing stored: the window's own defaults
        EXPECT_TRUE(form->optReport->isChecked());
        EXPECT_TRUE(form->optAuto->isChecked());
        EXPECT_FALSE(form->Check1->isChecked());
        EXPECT_TRUE(form->optLarge->isHidden());
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Configuration"));
        // The designed size, wider where the font needs it for the context-menu captions to show whole.
        EXPECT_GE(form->width(), 398);
        EXPECT_EQ(form->height(), 303);
        for (QCheckBox* caption : {form->chkExtract, form->chkAddKel, form->chkAddDun}) {
            // Compares with the size hint because the needed width depends on the font of the
            // machine running the test.
            EXPECT_GE(caption->width(), caption->sizeHint().width()) << caption->text().toStdString();
            EXPECT_LE(caption->geometry().right(), caption->parentWidget()->contentsRect().right());
        }
        EXPECT_LE(form->findChild<QGroupBox*>(QStringLiteral("Frame2"))->geometry().right(), form->width());
        EXPECT_LE(form->cmdClose->geometry().right(), form->width());
        // These belong to the program itself and cannot be switched off: shown checked, but
        // disabled.
        for (QCheckBox* always : {form->chkKEL, form->chkDUN, form->chkExtract, form->chkAddKel, form->chkAddDun}) {
            EXPECT_TRUE(always->isChecked());
            EXPECT_FALSE(always->isEnabled());
        }
        EXPECT_EQ(form->chkExtract->text(), QStringLiteral("Extract With Bramble (KeL && DuN)"));
        EXPECT_EQ(form->findChild<QGroupBox*>(QStringLiteral("Frame1"))->title(), QStringLiteral("Associate for  :"));
    }
    platform::RegistryStore store;
    // Each setting is a separate text value. "icon" set to Y selects the large icons, and
    // "DESKRIPSI" set to T selects hiding.
    store.writeText(kSettingsKey, "icon", "Y");
    store.writeText(kSettingsKey, "LINE", "Y");
    store.writeText(kSettingsKey, "DESKRIPSI", "T");
    auto form = open();
    EXPECT_TRUE(form->optLarge->isChecked()); // the hidden option
    EXPECT_TRUE(form->Check1->isChecked());
    EXPECT_TRUE(form->optHide->isChecked());
    EXPECT_EQ(model.listView, kLargeIcons);
    EXPECT_TRUE(model.gridLines);
    // Loading alone must already tell the main window to redraw itself with the stored view.
    EXPECT_GE(shown, 1);
    for (auto* b : {form->cmdOK, form->cmdClose}) {
        EXPECT_EQ(b->ButtonType(), 5);
        EXPECT_EQ(b->BackColor(), QColor(10, 20, 30));
        EXPECT_EQ(b->BackOver(), QColor(200, 100, 50));
    }
}

// Takes the way through OK: the choice has to reach the model, the store, the desktop's list and
// the next form.
TEST_F(Form1Test, ZipCheckedThenOkIsCheckedWhenReopened) {
    auto form = open();
    EXPECT_FALSE(form->zip->isChecked());
    form->zip->setChecked(true);
    form->optList->setChecked(true);
    click(form->cmdOK);
    // The form was never run as a modal dialog, yet the click on OK still sets its result.
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(model.listView, kList);

    platform::RegistryStore store;
    EXPECT_EQ(store.readTextOrEmpty(kSettingsKey, "LIST"), "Y");
    // The view is stored as one Y among several N, so choosing a new one must also clear the
    // others; two Y values would leave the view ambiguous.
    for (const char* other : {"REPORT", "icon", "iconBESAR"}) EXPECT_EQ(store.readTextOrEmpty(kSettingsKey, other), "N");
    EXPECT_EQ(store.readTextOrEmpty(kSettingsKey, "DESKRIPSI"), "N");

    auto again = open();
    EXPECT_TRUE(again->zip->isChecked());
    EXPECT_FALSE(again->gz->isChecked());
    EXPECT_TRUE(again->optList->isChecked());
    // Checks that OK wrote the desktop's side as well, not just the registry store.
    const std::string list = testing_support::readFile(desktopFolders().configHome / "mimeapps.list");
    EXPECT_NE(list.find("application/zip=bramble-zip.desktop;"), std::string::npos) << list;
}

// Close must discard every pending choice. Grid lines are the exception: they change the running
// window at once, but are not saved.
TEST_F(Form1Test, CloseChangesNothingButTheGridLinesStayUntilTheEnd) {
    const std::string before = storeText();
    auto form = open();
    form->zip->setChecked(true);
    form->rar->setChecked(true);
    form->optSmall->setChecked(true);
    form->optShow->setChecked(true);
    // Taken just before the click, so the rise in the count is owed to `Check1` and not to loading
    // the form.
    const int shownBefore = shown;
    click(form->Check1); // acts at once
    EXPECT_TRUE(model.gridLines);
    EXPECT_GT(shown, shownBefore);
    click(form->cmdClose);
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_EQ(storeText(), before);
    EXPECT_TRUE(model.gridLines);
    EXPECT_EQ(model.listView, kReport);
    // The zip and rar boxes were checked but not confirmed, so nothing may have reached the
    // desktop's list.
    EXPECT_FALSE(std::filesystem::exists(desktopFolders().configHome / "mimeapps.list"));
    auto again = open();
    EXPECT_FALSE(again->zip->isChecked());
    // The model still has grid lines on, but a new form goes by the store, where they were not
    // written.
    EXPECT_FALSE(again->Check1->isChecked());
}

TEST_F(Form1Test, OptionsOfTheMainWindowOpensItAndOkChangesTheList) {
    window::frmMain main(window::makeEngines(), std::make_unique<window::ProgramLayers>());
    main.load("");
    EXPECT_FALSE(main.lvList->isHidden());
    bool seen = false;
    // Must be queued before the action is triggered. `trigger()` does not return while the modal
    // form is open, so the form's own event loop runs this function and operates the form from
    // within.
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<Form1*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        seen = true;
        EXPECT_EQ(form->cmdOK->ButtonType(), main.cmdOpen->ButtonType());
        form->optList->setChecked(true);
        form->optShow->setChecked(true);
        click(form->cmdOK);
    });
    main.findChild<QAction*>(QStringLiteral("mnOptions"))->trigger();
    // Guards against a form that did not open, in which case the function above would have found
    // nothing to operate.
    EXPECT_TRUE(seen);
    EXPECT_EQ(main.model().listView, kList);
    // The report list gives way to the icon view, which also serves the plain list through its
    // list mode.
    EXPECT_TRUE(main.lvList->isHidden());
    EXPECT_FALSE(main.lvIcons->isHidden());
    EXPECT_EQ(main.lvIcons->viewMode(), QListView::ListMode);
    EXPECT_FALSE(main.TxtDescription->isHidden());
    EXPECT_FALSE(main.alex->isActive());

    // A new start keeps it.
    window::frmMain restarted(window::makeEngines(), std::make_unique<window::ProgramLayers>());
    // A second window has its own model, so it can know the choice only from the store.
    restarted.load("");
    EXPECT_EQ(restarted.model().listView, kList);
    EXPECT_FALSE(restarted.TxtDescription->isHidden());
}

// Starts the main window twice, with the stored picture present and then gone.
TEST_F(Form1Test, BackgroundPictureComesBackAndADeletedOneGivesAPlainStrip) {
    const auto picture = dir / "strip.png";
    QPixmap pm(40, 20);
    pm.fill(Qt::darkGreen);
    ASSERT_TRUE(pm.save(QString::fromStdString(picture.string()), "PNG"));
    {
        // The inner scope ends the store's life before a main window reads the same settings.
        platform::RegistryStore store;
        SaveBackgroundPicture(store, picture.string());
    }
    {
        window::frmMain main(window::makeEngines(), std::make_unique<window::ProgramLayers>());
        main.load("");
        EXPECT_EQ(main.model().backgroundPicture, picture.string());
    }
    std::filesystem::remove(picture);
    window::frmMain main(window::makeEngines(), std::make_unique<window::ProgramLayers>());
    main.load(""); // no message box: it would stop the test here
    // The missing file's path is dropped from the model, so the strip is painted without a
    // texture.
    EXPECT_EQ(main.model().backgroundPicture, "");
    EXPECT_TRUE(main.Picture1->palette().brush(QPalette::Window).texture().isNull());
}
