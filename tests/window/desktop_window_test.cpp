// The main window's desktop habits under the offscreen platform: the folder view, the resizable
// window, the keys, the busy window's Cancel, dragging entries out and dropping files in, and
// updating an archive with an entry edited outside.
#include "platform/platform.h"
#include "platform/registry_store.h"
#include "window/startup.h"
#include "window/ui/frm_main.h"
#include "window/ui/qt_interaction.h"
#include "window/ui/small_dialogs.h"
#include "window/ui/viewers.h"
#include "ui_actions.h"
#include "ui_fixtures.h"
#include "window_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QBuffer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>

using testing_support::readFile;
using testing_support::writeFile;
using window_tests::MainWindowTest;
namespace fs = std::filesystem;

using namespace window_tests::ui_actions;


// Works through one four-entry archive in a fixed order: flat list, folder view, extraction, then
// the stored setting. Later steps rely on the folder the earlier ones left the window in, so
// moving a step changes which rows the indexes below refer to.
TEST_F(MainWindowTest, FolderViewGoesInAndOutAndExtractsWhatIsUnderAFolder) {
    const auto archive = window_tests::makeArchive(
        dir / "src", dir / "tree.kel",
        {{"docs/sub/deep.txt", "deep"}, {"docs/b.txt", "bravo"}, {"top.txt", "top"}, {"docs/sub/more.txt", "more"}});
    main->load("");
    showActive(*main);
    // The flat list stays the default.
    EXPECT_FALSE(main->folderView());
    ASSERT_TRUE(main->commands().openPath(archive.string()));
    // openPath is called on the command object and not through a menu action, so the test itself
    // asks the window to show the new model before it reads the list.
    main->showModel();
    EXPECT_EQ(shownNames(*main).size(), 4);

    main->findChild<QAction*>(QStringLiteral("mnFolders"))->trigger();
    ASSERT_TRUE(main->folderView());
    // The four entries become two rows: three of them share the docs folder and top.txt stands
    // alone.
    EXPECT_EQ(shownNames(*main), (QStringList{QStringLiteral("docs"), QStringLiteral("top.txt")}));
    EXPECT_TRUE(main->lvList->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull() == false);

    // Enter on "docs" goes in; the path box says where.
    selectShown(*main, 0);
    main->lvList->setFocus();
    QTest::keyClick(main->lvList, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(main->currentFolder(), "docs\\");
    // Folders are listed before files: by name alone b.txt would come ahead of sub.
    EXPECT_EQ(shownNames(*main), (QStringList{QStringLiteral("sub"), QStringLiteral("b.txt")}));
    // The current folder is kept with backslashes and a trailing one ("docs\"), while the path box
    // shows it with a slash and no trailing separator ("/docs").
    EXPECT_EQ(main->txt->text(), QString::fromStdString(archive.string()) + QStringLiteral("/docs"));
    main->activateRow(0);
    EXPECT_EQ(main->currentFolder(), "docs\\sub\\");
    EXPECT_EQ(shownNames(*main), (QStringList{QStringLiteral("deep.txt"), QStringLiteral("more.txt")}));

    // Backspace goes out, twice to the top; once more stays there.
    QTest::keyClick(main->lvList, Qt::Key_Backspace);
    EXPECT_EQ(main->currentFolder(), "docs\\");
    QTest::keyClick(main->lvList, Qt::Key_Backspace);
    QTest::keyClick(main->lvList, Qt::Key_Backspace);
    EXPECT_EQ(main->currentFolder(), "");
    EXPECT_EQ(main->txt->text(), QString::fromStdString(archive.string()));

    // Extract Selected of "docs": everything under it, with its folders.
    selectShown(*main, 0);
    fs::create_directories(dir / "out");
    // The chooser's answer is arranged before the trigger, because the files are checked as soon
    // as trigger() returns.
    answerFolderChooser(dir / "out");
    main->findChild<QAction*>(QStringLiteral("mnExtractSelected"))->trigger();
    EXPECT_EQ(readFile(dir / "out/docs/sub/deep.txt"), "deep");
    EXPECT_EQ(readFile(dir / "out/docs/sub/more.txt"), "more");
    EXPECT_EQ(readFile(dir / "out/docs/b.txt"), "bravo");
    EXPECT_FALSE(fs::exists(dir / "out/top.txt"));

    // Inside a folder, a selected file comes out under its own name.
    main->activateRow(0);
    selectShown(*main, 1); // b.txt
    fs::create_directories(dir / "one");
    answerFolderChooser(dir / "one");
    main->findChild<QAction*>(QStringLiteral("mnExtractSelected"))->trigger();
    EXPECT_EQ(readFile(dir / "one/b.txt"), "bravo");

    // Remembered in the settings: the next window starts with the folder view.
    platform::RegistryStore store;
    // The setting is stored as "Y" for on and "T" for off. It is read here while the first window
    // is still open, so it must be written when the view changes and not when the window closes.
    EXPECT_EQ(store.readTextOrEmpty(window::kSettingsKey, window::kFolderViewValue), "Y");
    // This second window has to load before the view is switched off below, while the store still
    // holds "Y". Both the view and the menu's check mark must follow the stored value.
    window::frmMain again(window::makeEngines(), std::make_unique<window::ProgramLayers>());
    again.load("");
    EXPECT_TRUE(again.folderView());
    EXPECT_TRUE(again.findChild<QAction*>(QStringLiteral("mnFolders"))->isChecked());
    main->setFolderView(false);
    // The window was inside docs when the view was switched off; the flat list must still show the
    // four entries of the whole archive, not just that folder's.
    EXPECT_EQ(shownNames(*main).size(), 4);
    EXPECT_EQ(store.readTextOrEmpty(window::kSettingsKey, window::kFolderViewValue), "T");
}

TEST_F(MainWindowTest, WindowResizesAndMaximisesWithTheListFollowing) {
    main->load("");
    main->show();
    QApplication::processEvents();
    // The designed size is where it starts.
    EXPECT_EQ(main->lvList->geometry(), QRect(0, 96, 681, 433));
    EXPECT_TRUE(main->windowFlags() & Qt::WindowMaximizeButtonHint);
    const QSize start = main->size();
    main->resize(start.width() + 300, start.height() + 200);
    QApplication::processEvents();
    // The list takes the whole growth and keeps its top edge: 681 + 300 = 981 wide, 433 + 200 =
    // 633 high, still starting at 96.
    EXPECT_EQ(main->lvList->geometry(), QRect(0, 96, 981, 633));
    EXPECT_EQ(main->Picture1->width(), 981);
    EXPECT_EQ(main->txt->width(), 709);
    // QRect::right() is left + width - 1, so 980 is the last pixel column of a strip 981 wide.
    EXPECT_EQ(main->Text2->geometry().right(), 980);
    // The columns share the wider list; none is cut.
    int total = 0;
    // Adds up the column widths. A total above 700 is more than the designed list width of 681, so
    // the columns must have grown, and the viewport width is the upper limit, which leaves the
    // horizontal scroll bar no range.
    for (int c = 0; c < main->lvList->header()->count(); ++c) total += main->lvList->header()->sectionSize(c);
    EXPECT_GT(total, 700);
    EXPECT_LE(total, main->lvList->viewport()->width());
    EXPECT_EQ(main->lvList->horizontalScrollBar()->maximum(), 0);
    // Never smaller than designed.
    main->resize(300, 200);
    QApplication::processEvents();
    EXPECT_GE(main->centralWidget()->width(), 682);
    EXPECT_GE(main->centralWidget()->height(), 529);
    main->showMaximized();
    QApplication::processEvents();
    // The maximised size depends on the screen, so just a lower bound is checked.
    EXPECT_GE(main->lvList->width(), 681);
}

TEST_F(MainWindowTest, DeleteKeyDeletesTheSelectedEntriesAfterTheQuestion) {
    const auto archive =
        window_tests::makeArchive(dir / "src", dir / "keys.kel", {{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "c"}});
    main->load("");
    showActive(*main);
    ASSERT_TRUE(main->commands().openPath(archive.string()));
    main->showModel();
    EXPECT_EQ(main->mnDUN->title(), QStringLiteral("E&dit"));
    selectShown(*main, 1);
    main->lvList->setFocus();
    {
        // The answerer lives in its own block so that the one saying No is gone before the one
        // saying Yes is made.
        BoxAnswerer no(QMessageBox::No);
        QTest::keyClick(main->lvList, Qt::Key_Delete);
        ASSERT_EQ(no.texts.size(), 1);
    }
    // After No the list must be unchanged. The selection must survive too, since the second Delete
    // key press relies on b.txt still being selected.
    EXPECT_EQ(shownNames(*main).size(), 3);
    {
        BoxAnswerer yes(QMessageBox::Yes);
        QTest::keyClick(main->lvList, Qt::Key_Delete);
        // One box is the question; further messages during the deletion are allowed, hence "at
        // least" here and an exact count in the No case.
        ASSERT_GE(yes.texts.size(), 1);
    }
    EXPECT_EQ(shownNames(*main), (QStringList{QStringLiteral("a.txt"), QStringLiteral("c.txt")}));
    // The Part's shortcuts keep their meaning.
    EXPECT_EQ(main->findChild<QAction*>(QStringLiteral("mnExtractAll"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    EXPECT_EQ(main->findChild<QAction*>(QStringLiteral("mnExit"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_X));
}

TEST_F(MainWindowTest, BusyWindowCancelStopsExtractionLeavingNoHalfFile) {
    ::setenv("BRAMBLE_THREADS", "1", 1);
    std::string big(8u << 20, '\0');
    std::uint32_t seed = 7;
    // Fills the 8 MiB with pseudo-random bytes from a fixed seed, so they are the same on each run
    // and hardly compress. The multiplication wraps modulo 2^32, and the top byte is taken because
    // the low bits of such a generator repeat after short periods.
    for (auto& c : big) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    const auto archive = window_tests::makeArchive(dir / "src", dir / "big.kel", {{"big.bin", big}, {"s.txt", "s"}});
    main->load("");
    main->show();
    ASSERT_TRUE(main->commands().openPath(archive.string()));
    main->showModel();
    fs::create_directories(dir / "out");
    // Cancel is tied to the fourth progress call and not to a delay, so the moment of the stop
    // does not depend on the speed of the machine.
    main->interaction().pressCancelAtProgressCall(4);
    answerFolderChooser(dir / "out");
    main->findChild<QAction*>(QStringLiteral("mnExtractAll"))->trigger();
    ::unsetenv("BRAMBLE_THREADS");
    // isVisibleTo tells whether the button would show if the busy window were shown, so it can be
    // checked although that window is already closed again.
    EXPECT_TRUE(main->interaction().busyWindow().cmdCancel->isVisibleTo(&main->interaction().busyWindow()));
    EXPECT_FALSE(main->interaction().busyWindow().isVisible());
    // Extract All of big.kel writes into out/big, a folder named after the archive, so that is
    // where a half-written file would be.
    EXPECT_FALSE(fs::exists(dir / "out/big/big.bin"));
    // Looks through the whole tree for leftovers with .bramble in their names, which the check for
    // big.bin alone would miss. Whether s.txt was written is left open.
    for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
        EXPECT_EQ(e.path().filename().string().find(".bramble"), std::string::npos) << e.path();
    // The next run is whole.
    main->interaction().pressCancelAtProgressCall(-1);
    answerFolderChooser(dir / "out");
    BoxAnswerer ok(QMessageBox::Ok);
    main->findChild<QAction*>(QStringLiteral("mnExtractAll"))->trigger();
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 8 MiB strings on a mismatch.
    EXPECT_TRUE(readFile(dir / "out/big/big.bin") == big);
}

TEST_F(MainWindowTest, BusyWindowCancelStopsForeignExtractionLeavingNoHalfFile) {
    ::setenv("BRAMBLE_THREADS", "1", 1);
    // Expected content by file name. It serves to judge the files left after a cancelled run and
    // to check that the second run is complete.
    std::map<std::string, std::string> whole;
    for (int i = 0; i < 4; ++i) {
        std::string data(3u << 20, '\0');
        // Seeds 11 to 14 give the four files different content, so one file's data under another's
        // name would be noticed.
        std::uint32_t seed = std::uint32_t(i + 11);
        for (auto& c : data) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
        whole["f" + std::to_string(i) + ".bin"] = data;
        writeFile(dir / "src" / ("f" + std::to_string(i) + ".bin"), data);
    }
    struct Kind {
        const char* program;
        const char* archive;
        std::vector<std::string> args;
    };
    // ARCHIVE stands in for the path, which is known only at run time and is put in by
    // std::replace below. zip's -0 stores the files without compressing them.
    for (const Kind& kind : {Kind{"zip", "set.zip", {"-q", "-0", "ARCHIVE", "f0.bin", "f1.bin", "f2.bin", "f3.bin"}},
                             Kind{"tar", "set.tar.gz", {"czf", "ARCHIVE", "f0.bin", "f1.bin", "f2.bin", "f3.bin"}}}) {
        SCOPED_TRACE(kind.archive);
        // Without the program this kind is skipped, and the test can still pass on the other one.
        if (!testing_support::haveProgram(kind.program)) continue;
        const fs::path archive = dir / kind.archive;
        std::vector<std::string> args = kind.args;
        std::replace(args.begin(), args.end(), std::string("ARCHIVE"), archive.string());
        std::string output;
        // Run from the source folder so that the archive holds bare names such as f0.bin, with no
        // folders in front.
        ASSERT_EQ(testing_support::run(kind.program, args, &output, dir / "src"), 0) << output;
        main->load("");
        main->show();
        ASSERT_TRUE(main->commands().openPath(archive.string()));
        main->showModel();
        const fs::path out = dir / (std::string("out-") + kind.program);
        fs::create_directories(out);
        // The bar moves once the extraction starts and at each entry placed: Cancel after the second.
        main->interaction().pressCancelAtProgressCall(3);
        answerFolderChooser(out);
        // Stays in place for both runs of this kind. After the cancelled run its list must be
        // empty: cancelling shows no message box.
        BoxAnswerer boxes(QMessageBox::Ok);
        main->findChild<QAction*>(QStringLiteral("mnExtractAll"))->trigger();
        // Switches the automatic Cancel off, as the same window is used for the complete run and
        // for the next kind of archive.
        main->interaction().pressCancelAtProgressCall(-1);
        EXPECT_FALSE(main->interaction().busyWindow().isVisible());
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QStringLiteral("; ")).toStdString();
        std::size_t made = 0;
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            const std::string name = e.path().filename().string();
            EXPECT_EQ(name.find(".bramble"), std::string::npos) << e.path();
            // Stops the test on an unexpected name, which whole.at() below would answer with an
            // exception.
            ASSERT_TRUE(whole.count(name)) << name;
            EXPECT_TRUE(readFile(e.path()) == whole.at(name)) << name << " is half made";
            ++made;
        }
        // Fewer than four files proves that Cancel took effect. How many were finished is left
        // open; those present must be whole.
        EXPECT_LT(made, whole.size());
        // The next run is whole.
        answerFolderChooser(out);
        // Extracts into the same folder as the cancelled run, so files finished then may already
        // be there. These files land directly in the target, without a folder named after the
        // archive.
        main->findChild<QAction*>(QStringLiteral("mnExtractAll"))->trigger();
        for (const auto& [name, content] : whole) EXPECT_TRUE(readFile(out / name) == content) << name;
    }
    ::unsetenv("BRAMBLE_THREADS");
}

TEST_F(MainWindowTest, EntriesDraggedOutAreWrittenAndHandedOnAsFiles) {
    const auto archive = window_tests::makeArchive(dir / "src", dir / "drag.kel",
                                                   {{"docs/a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "c"}});
    main->load("");
    showActive(*main);
    ASSERT_TRUE(main->commands().openPath(archive.string()));
    main->showModel();
    auto* model = main->lvList->model();
    EXPECT_TRUE(model->flags(model->index(0, 0)) & Qt::ItemIsDragEnabled);
    // ClearAndSelect drops any earlier selection, and the plain Select on the next line adds the
    // second row to it.
    main->lvList->selectionModel()->select(model->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    main->lvList->selectionModel()->select(model->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Asks the model for the drag data directly, without a mouse drag. The caller owns the
    // returned object, hence the unique_ptr.
    std::unique_ptr<QMimeData> data(model->mimeData(main->lvList->selectionModel()->selectedRows()));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat(QStringLiteral("text/uri-list")));
    ASSERT_EQ(data->urls().size(), 2);
    std::map<std::string, std::string> handed;
    for (const QUrl& url : data->urls()) {
        ASSERT_TRUE(url.isLocalFile());
        const fs::path p = url.toLocalFile().toStdString();
        // Two steps up from the file is the working folder, so the file sits in a sub-folder of
        // it, as in <working folder>/<sub-folder>/a.txt.
        EXPECT_EQ(p.parent_path().parent_path(), platform::workingFolder()); // through the working folder
        handed[p.filename().string()] = readFile(p);
    }
    // docs/a.txt is handed on as plain a.txt, and c.txt, which was not selected, is absent.
    EXPECT_EQ(handed, (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"b.txt", "bravo"}}));

    // Dropped back on the window, our own drag adds nothing.
    const std::string before = readFile(archive);
    QMimeData* again = new QMimeData;
    again->setUrls(data->urls());
    // The URLs are the same real files as before, so this extra format is what marks the drag as
    // the window's own and gets it refused.
    again->setData(QString::fromLatin1(window::EntryListModel::kOwnDragFormat), "1");
    EXPECT_FALSE(dropOn(main->lvList->viewport(), again));
    delete again;
    EXPECT_TRUE(readFile(archive) == before);

    // In the folder view a folder goes out whole, as a folder.
    main->setFolderView(true);
    selectShown(*main, 0); // docs
    std::unique_ptr<QMimeData> folder(model->mimeData(main->lvList->selectionModel()->selectedRows()));
    ASSERT_TRUE(folder);
    // A folder is handed on as a single URL to the folder itself, with its files inside it.
    ASSERT_EQ(folder->urls().size(), 1);
    const fs::path docs = folder->urls().front().toLocalFile().toStdString();
    EXPECT_EQ(docs.filename(), "docs");
    EXPECT_EQ(readFile(docs / "a.txt"), "alpha");
}

TEST_F(MainWindowTest, FilesDroppedOnAnEditableArchiveAreAddedAndAnArchiveDroppedOpens) {
    const auto archive = window_tests::makeArchive(dir / "src", dir / "drop.kel", {{"a.txt", "alpha"}});
    const auto other = window_tests::makeArchive(dir / "src2", dir / "other.dun", {{"o.txt", "other"}}, true);
    writeFile(dir / "new1.txt", "first");
    writeFile(dir / "new2.txt", "second");
    main->load("");
    showActive(*main);

    // Nothing open: the archive dropped opens.
    QMimeData* one = filesData({other});
    // Aimed at the viewport because that is the widget of an item view that receives drops.
    EXPECT_TRUE(dropOn(main->lvList->viewport(), one));
    delete one;
    EXPECT_EQ(main->model().txt, other.string());
    // No showModel() call is needed here: the drop itself must bring the list up to date.
    EXPECT_EQ(shownNames(*main), (QStringList{QStringLiteral("o.txt")}));

    // An own archive open: the files dropped (on the list or the toolbar) are added in one rewrite.
    ASSERT_TRUE(main->commands().openPath(archive.string()));
    main->showModel();
    QMimeData* two = filesData({dir / "new1.txt", dir / "new2.txt"});
    EXPECT_TRUE(dropOn(main->Picture1, two));
    delete two;
    EXPECT_EQ(shownNames(*main),
              (QStringList{QStringLiteral("a.txt"), QStringLiteral("new1.txt"), QStringLiteral("new2.txt")}));
    // The same archive is still open, so the files were added to it and not opened in its place.
    EXPECT_EQ(main->model().txt, archive.string());

    // A drag of something other than files is not taken.
    auto* text = new QMimeData;
    text->setText(QStringLiteral("just text"));
    EXPECT_FALSE(dropOn(main->lvList->viewport(), text));
    delete text;
}

TEST_F(MainWindowTest, EntrySavedInItsEditorIsOfferedForUpdatingTheArchive) {
    // A test "editor": rewrites the file it is given a moment after it starts.
    const fs::path editor = dir / "bin" / "test-editor";
    // The pause puts the change after the program has started the editor, as with a person saving
    // later. "$1" is the path of the extracted copy.
    writeFile(editor, "#!/bin/sh\nsleep 0.3\nprintf 'alpha, edited in the editor' > \"$1\"\n");
    fs::permissions(editor, fs::perms::owner_all);
    // No desktop default for text: the editor named in VISUAL is the one started.
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir / "config").c_str(), 1);
    ::setenv("VISUAL", editor.c_str(), 1);
    const auto archive = window_tests::makeArchive(dir / "src", dir / "edit.kel", {{"a.txt", "alpha"}, {"b.txt", "b"}});
    main->load("");
    showActive(*main);
    ASSERT_TRUE(main->commands().openPath(archive.string()));
    main->showModel();
    selectShown(*main, 0);
    BoxAnswerer yes(QMessageBox::Yes);
    main->findChild<QAction*>(QStringLiteral("mnNotepad"))->trigger();
    // Keeps the event loop running for up to ten seconds while the editor works and the question
    // is answered. The updated entry moves behind b.txt, so a.txt in row 1 is the sign of success;
    // the size is tested first so that index 1 exists.
    const bool updated = QTest::qWaitFor([&] { return shownNames(*main).size() == 2 && shownNames(*main)[1] == QStringLiteral("a.txt"); }, 10000);
    ::unsetenv("VISUAL");
    // The variables are cleared before the assertions, since a failed ASSERT leaves the test at
    // once and they would carry over into later tests.
    for (const char* v : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) ::unsetenv(v);
    ASSERT_TRUE(updated) << yes.texts.join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(yes.texts.isEmpty());
    EXPECT_TRUE(yes.texts.front().startsWith(QStringLiteral("The file [a.txt] opened from the archive was changed.")));
    // The archive holds the saved text.
    selectShown(*main, 1);
    fs::create_directories(dir / "out");
    answerFolderChooser(dir / "out");
    main->findChild<QAction*>(QStringLiteral("mnExtractSelected"))->trigger();
    EXPECT_EQ(readFile(dir / "out/a.txt"), "alpha, edited in the editor");
}

TEST_F(MainWindowTest, ToolbarAndListFollowADarkDesktopPalette) {
    // The palette belongs to the whole application and not to one window, so the old one is kept
    // to be put back for the tests that follow.
    const QPalette before = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::Button, QColor(50, 50, 50));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Link, QColor(120, 170, 255));
    QApplication::setPalette(dark);
    {
        // A window of its own, built after the palette was changed. The block ends its life before
        // the old palette returns.
        window::frmMain shown(window::makeEngines(), std::make_unique<window::ProgramLayers>());
        shown.load("");
        shown.show();
        // Shortens the timer to 1 ms, so that it can fire during the 30 ms wait before the colours
        // are read.
        shown.Timer3->setInterval(1);
        QTest::qWait(30);
        // No skin colour stored: the toolbar strip takes the desktop's button colour.
        EXPECT_EQ(shown.Picture1->palette().color(QPalette::Window), QColor(50, 50, 50));
        EXPECT_EQ(shown.lvList->palette().color(QPalette::Base), QColor(30, 30, 30));
        // Folder rows in the palette's link colour, readable on the dark list.
        std::string output;
        writeFile(dir / "in/sub/a.txt", "a");
        if (testing_support::haveProgram("zip") &&
            testing_support::run("zip", {"-qr", (dir / "f.zip").string(), "sub"}, &output, dir / "in") == 0) {
            ASSERT_TRUE(shown.commands().openPath((dir / "f.zip").string()));
            shown.showModel();
            // Row 0 is the folder sub, which zip -r recorded along with its file; its text must
            // have the palette's link colour set above.
            EXPECT_EQ(shown.lvList->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(120, 170, 255));
        }
    }
    QApplication::setPalette(before);
}

TEST_F(MainWindowTest, AReportInTheTextViewerComesOverTheMainWindow) {
    main->load("");
    showActive(*main);
    // The viewer's part of the model is filled in by hand, so the test needs no real report to
    // check how it is shown.
    auto& viewer = main->model().viewer;
    viewer.caption = "Bramble >>>> [ clamscan ]";
    viewer.text = "report";
    viewer.visible = true;
    main->showTextViewer();
    EXPECT_TRUE(main->viewer().isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&main->viewer()));
}

TEST_F(MainWindowTest, PreviewShowsPngEntriesAndNamesOneItCannotShow) {
    QImage image(60, 20, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray png;
    {
        // The buffer has its own block so that it is closed before the PNG bytes are read from the
        // array.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
    }
    // bad.png has the right extension but no image data, so the failure has to be found by
    // decoding and not from the name.
    const auto archive = window_tests::makeArchive(dir / "src", dir / "pics.kel",
                                                   {{"shot.png", png.toStdString()}, {"bad.png", "not a picture"}});
    main->load("");
    showActive(*main);
    ASSERT_TRUE(main->commands().openPath(archive.string()));
    main->showModel();
    selectShown(*main, 0);
    main->findChild<QAction*>(QStringLiteral("mnPreview"))->trigger();
    window::frPic& pic = main->pictureViewer();
    EXPECT_TRUE(pic.isVisible());
    EXPECT_TRUE(pic.placeholder->isHidden());
    EXPECT_EQ(pic.gambar->width(), 521); // 3:1 kept, as wide as the area
    // 521 / 3 is 173 in integer division while the exact height is 173.67, so the tolerance of 1
    // accepts rounding either way.
    EXPECT_NEAR(pic.gambar->height(), 521 / 3, 1);
    selectShown(*main, 1);
    BoxAnswerer ok(QMessageBox::Ok);
    main->findChild<QAction*>(QStringLiteral("mnPreview"))->trigger();
    ASSERT_EQ(ok.texts.size(), 1);
    EXPECT_TRUE(ok.texts[0].startsWith(QStringLiteral("bad.png: the picture viewer cannot show"))) << ok.texts[0].toStdString();
    // After a failed preview the placeholder is back, so the picture shown before is not taken for
    // the content of bad.png.
    EXPECT_FALSE(pic.placeholder->isHidden());
}
