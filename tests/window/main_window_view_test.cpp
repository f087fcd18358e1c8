// What the main window shows, checked on the widgets under the offscreen platform: the columns of
// every archive kind, the list and path while an archive opens, the busy window, the prompts.
#include "readers/gzip_builders.h"
#include "ui_fixtures.h"
#include "window/ui/new_archive_dialog.h"
#include "window/ui/qt_interaction.h"
#include "window/ui/small_dialogs.h"
#include "window/ui/viewers.h"
#include "window_fixtures.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QInputDialog>
#include <QScreen>
#include <QScrollBar>
#include <QTest>


using testing_support::haveProgram;
using testing_support::run;
using testing_support::writeFile;
namespace fs = std::filesystem;
using window_tests::MainWindowTest;

namespace {

// Runs the main window on real widgets and checks what a user would see of it, from the list's
// columns to viewers and dialogs. The tests build archives in the fixture's directory, with
// installed programs or the project's own makers, and open them through the command object or the
// load switches. After an opening they call showModel before reading the widgets. Prompts hold the
// test in a modal event loop, so a timer-driven watcher has to be running before the call that
// raises one. Kinds whose archive program is missing are passed over.
const QStringList kOwnHeaders = {QStringLiteral("Name"),      QStringLiteral("Size"), QStringLiteral("Packed"),
                                 QStringLiteral("Ratio"),     QStringLiteral("Atributes"),
                                 QStringLiteral("Type"),      QStringLiteral("CRC32")};
// Compared with the model's columns by position, so the order counts as well as the wording. The
// column test also uses inequality with this list to decide which kinds must fit without
// scrolling.
const QStringList kForeignHeaders = {QStringLiteral("File Name"),       QStringLiteral("Compression Method"),
                                     QStringLiteral("CRC-32"),          QStringLiteral("Compressed Size"),
                                     QStringLiteral("Decompressed Size"), QStringLiteral("File date"),
                                     QStringLiteral("Atributes")};

/// Every header and every value shows whole and names keep a good part of the list: no column is
/// cut and none is squeezed to nothing. The seven columns of the own formats and RAR also fit side
/// by side, without sideways scrolling (`sideBySide`); the foreign kinds' wider ones may scroll.
void expectColumnsWhole(window::frmMain& main, const QStringList& headers, int rows, bool sideBySide = true) {
    QTreeView* list = main.lvList;
    // Pending layout and resize events have to run first; section sizes and the viewport's width
    // are not settled before that.
    QApplication::processEvents();
    ASSERT_TRUE(list->isVisible());
    const QAbstractItemModel* model = list->model();
    // A negative count skips the comparison; the loops below then go by what the model holds.
    if (rows >= 0) {
        ASSERT_EQ(model->rowCount(), rows);
    }
    rows = model->rowCount();
    // A fatal check, because the loop below runs by header index and would otherwise ask for
    // columns the model lacks. It returns from this helper only, so the calling test goes on.
    ASSERT_EQ(model->columnCount(), headers.size());
    const QHeaderView* header = list->header();
    int total = 0;
    for (int c = 0; c < headers.size(); ++c) {
        SCOPED_TRACE(headers[c].toStdString());
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), headers[c]);
        EXPECT_FALSE(header->isSectionHidden(c));
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c));
        // Column 0 is left out here, since long names may be cut; it has a looser floor of its own
        // after the loop.
        if (c > 0)
            for (int r = 0; r < rows; ++r) {
                const QModelIndex index = model->index(r, c);
                // visualRect is the cell as laid out, sizeHintForIndex the room its text wants.
                EXPECT_GE(list->visualRect(index).width(), list->sizeHintForIndex(index).width())
                    << index.data().toString().toStdString();
            }
        total += header->sectionSize(c);
    }
    if (rows > 0) {
        // QTreeView makes its override of sizeHintForColumn protected, while the base class has it
        // public. The call through the base pointer is virtual, so the tree view's own version
        // still runs.
        const int names = static_cast<QAbstractItemView*>(list)->sizeHintForColumn(0);
        // The floor is the smaller of the widest name and the header's hint plus 100 pixels. With
        // a header hint of 50, names wanting 90 must get 90, and names wanting 400 must get at
        // least 150.
        EXPECT_GE(header->sectionSize(0), std::min(header->sectionSizeHint(0) + 100, names));
    }
    // The same rule seen twice: the widths add up to no more than the viewport, and a scroll bar
    // maximum of 0 means there is nowhere to scroll to.
    if (sideBySide) {
        EXPECT_LE(total, list->viewport()->width());
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    }
}

} // namespace

TEST_F(MainWindowTest, EveryKindShowsAllItsColumnsWholeWithinTheList) {
    const auto in = dir / "in";
    writeFile(in / "big" / "lorem.txt", std::string(3000, 'l'));
    writeFile(in / "a.txt", "hello");
    const auto kel = window_tests::makeArchive(dir / "kelsrc", dir / "own.kel", {{"docs/readme.txt", "r"}});
    struct Case {
        std::string name, program;
        std::vector<std::string> args;
        std::string archive;
        QStringList headers;
        int rows; // -1: as many as the reader lists
    };
    // Given the folder `big`, zip, tar and rar store it as an entry of its own, so two files make
    // three rows: big, big/lorem.txt and a.txt. The gzip and arj cases take a.txt alone and make
    // one. The -k of gzip keeps a.txt on disk for the arj and rar cases after it.
    const std::vector<Case> cases = {
        {"zip", "zip", {"-qr", (dir / "x.zip").string(), "big", "a.txt"}, "x.zip", kForeignHeaders, 3},
        {"tar", "tar", {"cf", (dir / "x.tar").string(), "big", "a.txt"}, "x.tar", kForeignHeaders, 3},
        {"tgz", "tar", {"czf", (dir / "x.tgz").string(), "big", "a.txt"}, "x.tgz", kForeignHeaders, -1},
        {"gzip", "gzip", {"-k", "a.txt"}, "in/a.txt.gz", kForeignHeaders, 1},
        {"arj", "arj", {"a", "-y", (dir / "x.arj").string(), "a.txt"}, "x.arj", kForeignHeaders, 1},
        {"rar", "rar", {"a", "-idq", (dir / "x.rar").string(), "a.txt", "big"}, "x.rar",
         kOwnHeaders.mid(0, 6) << QStringLiteral("Modified"), 3},
    };
    main->load("");
    main->show();
    expectColumnsWhole(*main, kOwnHeaders, 0); // the first start
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves out this kind only; the others are still checked.
        if (!haveProgram(c.program)) continue;
        std::string output;
        // Runs inside `in`, so the stored names are relative to it. The archives go to `dir` by
        // absolute path, except gzip's, which lands beside its input.
        ASSERT_EQ(run(c.program, c.args, &output, in), 0) << output;
        ASSERT_TRUE(main->commands().openPath((dir / c.archive).string()));
        main->showModel();
        // The lists are compared by value. RAR's is the first six own columns plus "Modified", so
        // it differs from the foreign one and has to fit side by side.
        expectColumnsWhole(*main, c.headers, c.rows, c.headers != kForeignHeaders);
        // Back to an own archive in between: its columns come back whole too.
        ASSERT_TRUE(main->commands().openPath(kel.string()));
        main->showModel();
        expectColumnsWhole(*main, kOwnHeaders, 1);
    }
}

namespace {

/// What the window showed while a prompt or message of an opening was up.
struct ShownBehindPrompt {
    QString title, path;
    // No model has -1 rows, so a record left unfilled cannot pass for an empty list.
    int rows = -1;
    QString objectName, label; // the prompt's own: an input box's label text
    bool hidden = false;       // an input box that hides what is typed
    QPoint centre;             // of the window's frame
};

/// Answers every modal window that comes up (Cancel, OK) and records what the main window showed
/// behind the first one.
class PromptWatcher {
public:
    // Keeps a reference to the window, which must therefore outlive the watcher. Watching starts
    // at once.
    explicit PromptWatcher(window::frmMain& main) : main_(main) {
        // The timer also fires inside a modal window's own event loop, which is how an answer can
        // come while the test is still held in the call that raised the window.
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) return;
            auto* input = qobject_cast<QInputDialog*>(modal);
            // A window still up at the next tick has the title of the last record and is not
            // recorded again. Two windows in a row with the same title therefore leave one record,
            // the first one's.
            if (seen.empty() || seen.back().title != modal->windowTitle())
                seen.push_back({modal->windowTitle(), main_.txt->text(), main_.lvList->model()->rowCount(),
                                modal->objectName(), input ? input->labelText() : QString(),
                                input && input->textEchoMode() == QLineEdit::Password,
                                modal->frameGeometry().center()});
            // Accepting or rejecting ends the modal loop, and the blocked call goes on. An input
            // box that comes up again gets the same password again.
            if (input && !password.isEmpty()) {
                input->setTextValue(password);
                input->accept();
            } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            }
        });
        timer_.start();
    }
    std::vector<ShownBehindPrompt> seen;
    QString password; // typed into input boxes; empty: every window is cancelled

private:
    window::frmMain& main_;
    QTimer timer_;
};

} // namespace

TEST_F(MainWindowTest, OpeningClearsTheOldListAndShowsThePathBeforeAPromptOrAnError) {
    const auto shown = window_tests::makeArchive(dir / "a", dir / "shown.kel", {{"one.txt", "1"}, {"two.txt", "2"}});
    const auto locked = window_tests::makeArchive(dir / "b", dir / "locked.dun", {{"x.txt", "x"}}, true, "secret");
    // This file must bring up a message where the locked archive brings up a prompt; the loop
    // expects the same of the window behind both.
    writeFile(dir / "damaged.kel", "KEL!" + std::string(200, '\x7f'));
    main->load("");
    main->show();
    for (const auto& next : {locked, dir / "damaged.kel"}) {
        SCOPED_TRACE(next.string());
        // Opened anew in each round, so that there are two rows to clear. Without it, the second
        // round would start from the list the first one left empty.
        ASSERT_TRUE(main->commands().openPath(shown.string()));
        main->showModel();
        ASSERT_EQ(main->lvList->model()->rowCount(), 2);
        // Started after the good archive is open, so its records belong to the next opening alone.
        // With no password set, it cancels the prompt.
        PromptWatcher watcher(*main);
        // True is expected even for a cancelled prompt or a damaged file, so the result does not
        // tell whether an archive was read; the window's state has to.
        ASSERT_TRUE(main->commands().openPath(next.string()));
        main->showModel();
        ASSERT_FALSE(watcher.seen.empty());
        // These values were taken while the prompt was up, before the showModel call above, so the
        // opening itself must have refreshed the path and the list.
        for (const auto& s : watcher.seen) {
            SCOPED_TRACE(s.title.toStdString());
            EXPECT_EQ(s.path.toStdString(), next.string());
            EXPECT_EQ(s.rows, 0);
        }
        EXPECT_EQ(main->lvList->model()->rowCount(), 0);
        EXPECT_EQ(main->txt->text(), QString::fromStdString(next.string()));
    }
}

TEST_F(MainWindowTest, NoBusyWindowStaysAfterAnOpening) {
    // Made by `rar` when it is installed, else the shared RAR sample of the RAR tests.
    const fs::path sample = testing_support::sourceDir() / ".." / "shared" / "testdata" / "rar" / "test_read_format_rar.rar";
    if (haveProgram("rar")) {
        writeFile(dir / "in" / "a.txt", "hello");
        writeFile(dir / "in" / "sub" / "b.txt", "world");
        std::string output;
        ASSERT_EQ(run("rar", {"a", "-idq", (dir / "x.rar").string(), "a.txt", "sub"}, &output, dir / "in"), 0) << output;
    } else if (fs::exists(sample)) {
        fs::copy_file(sample, dir / "x.rar");
    } else {
        GTEST_SKIP() << "no rar program and no RAR sample";
    }
    // By the switch at start-up and by the Open command afterwards.
    main->load("/G " + (dir / "x.rar").string());
    main->show();
    QApplication::processEvents();
    const int rows = main->lvList->model()->rowCount();
    // The archive made here gives three rows: a.txt, sub and sub/b.txt. A lower bound lets the
    // sample, whose entries may be more, pass as well.
    EXPECT_GE(rows, 3);
    EXPECT_FALSE(main->interaction().busyWindow().isVisible());
    ASSERT_TRUE(main->commands().openPath((dir / "x.rar").string()));
    main->showModel();
    QApplication::processEvents();
    // The second opening must replace the list; rows added to the old ones would double the count.
    EXPECT_EQ(main->lvList->model()->rowCount(), rows);
    EXPECT_FALSE(main->interaction().busyWindow().isVisible());
}

TEST_F(MainWindowTest, ForeignPasswordPromptsShowTheirOwnTitleAndText) {
    // A ZIP entry with the traditional encryption, and a GZIP member with the encryption extension
    // (flag 32: 12 encrypted header bytes ahead of the encrypted deflated data).
    const std::string text = "secret text, secret text, secret text";
    writeFile(dir / "in" / "s.txt", text);
    std::string output;
    // Without zip no s.zip comes into being, and the loop below leaves that case out by its
    // existence check.
    if (haveProgram("zip")) {
        // The archives get a folder each, because s.txt is extracted beside its archive; in a
        // shared folder one result could pass for the other's.
        fs::create_directories(dir / "z");
        ASSERT_EQ(run("zip", {"-q", "-P", "pw", (dir / "z" / "s.zip").string(), "s.txt"}, &output, dir / "in"), 0)
            << output;
    }
    writeFile(dir / "g" / "s.gz", gzip_test::encryptedGzipFile("s.txt", text, "pw"));

    struct Case {
        fs::path archive;
        QString title, label;
    };
    main->load("");
    main->show();
    for (const Case& c : {Case{dir / "z" / "s.zip", QStringLiteral("Password required"),
                               QStringLiteral("Please write valid password!")},
                          Case{dir / "g" / "s.gz", QStringLiteral("Password requered"), QStringLiteral("Give Password")}}) {
        SCOPED_TRACE(c.archive.string());
        if (!fs::exists(c.archive)) continue;
        ASSERT_TRUE(main->commands().openPath(c.archive.string()));
        main->showModel();
        // Started only after the opening, which should ask nothing: the prompt under test belongs
        // to the extraction.
        PromptWatcher watcher(*main);
        watcher.password = QStringLiteral("pw");
        ASSERT_TRUE(main->commands().foreignExtractBeside());
        ASSERT_FALSE(watcher.seen.empty());
        // The first window is the password prompt; anything recorded after it does not matter
        // here.
        const ShownBehindPrompt& prompt = watcher.seen.front();
        EXPECT_EQ(prompt.title, c.title);
        EXPECT_EQ(prompt.label, c.label);
        EXPECT_TRUE(prompt.hidden);
        // Foreign kinds ask through an input box, so neither a window named frProcess nor the
        // interaction's own password prompt may be the one on screen.
        EXPECT_NE(prompt.objectName, QStringLiteral("frProcess"));
        EXPECT_FALSE(main->interaction().passwordPrompt().isVisible());
        // The right text on disk shows that the typed password reached the decryption and was not
        // merely asked for.
        EXPECT_EQ(testing_support::readFile(c.archive.parent_path() / "s.txt"), text);
    }
}

namespace {
// Within a few pixels: frame margins and rounding.
void expectCentred(const QWidget& window) {
    // The area without panels and docks, which may lie off the centre of the full screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint offset = window.frameGeometry().center() - area.center();
    EXPECT_LE(std::abs(offset.x()), 4) << window.objectName().toStdString();
    EXPECT_LE(std::abs(offset.y()), 4) << window.objectName().toStdString();
}
} // namespace

TEST_F(MainWindowTest, ViewersAndTheStartUpPromptOpenCentredOnTheScreen) {
    const auto locked = window_tests::makeArchive(dir / "b", dir / "locked.dun", {{"x.txt", "x"}}, true, "secret");
    {
        // The enclosing block ends this watcher before the viewers open; its timer would otherwise
        // go on rejecting modal windows.
        PromptWatcher watcher(*main);
        main->load("/O " + locked.string()); // the main window is not shown yet
        ASSERT_FALSE(watcher.seen.empty());
        EXPECT_EQ(watcher.seen.front().title, QStringLiteral("Enter Password"));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // manhattanLength adds both axes, so 8 matches 4 pixels each way: an offset of (3, -4)
        // gives 7 and passes.
        EXPECT_LE((watcher.seen.front().centre - area.center()).manhattanLength(), 8);
    }
    // showTextViewer takes no arguments; its content has to be in the model before the call.
    main->model().viewer = {"Bramble >>>> [ a.txt ]", "5 bytes", "hello", true};
    main->showTextViewer();
    expectCentred(main->viewer());
    // No picture is given, as only the window's position is checked.
    main->showPicture("Bramble Picture Viewer - [p.png]", {});
    expectCentred(main->pictureViewer());
}

TEST_F(MainWindowTest, PictureViewerOpensInNormalModeAfterBeingClosed) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString file = QString::fromStdString((dir / "p.png").string());
    ASSERT_TRUE(image.save(file));
    main->load("");
    main->showPicture("Bramble Picture Viewer - [p.png]", file.toStdString());
    window::frPic& pic = main->pictureViewer();
    pic.toggleMode();
    pic.cmdRight->Click();
    ASSERT_EQ(pic.cmdMode->Caption(), QStringLiteral("Mode : Custom"));
    // Closing does not destroy the viewer: the same reference is read again after the next
    // showPicture, which has to bring the mode back to Normal.
    pic.close();
    main->showPicture("Bramble Picture Viewer - [p.png]", file.toStdString());
    EXPECT_EQ(pic.cmdMode->Caption(), QStringLiteral("Mode : Normal"));
    EXPECT_FALSE(pic.customMode());
    // The height grows 13 times, from 30 to 390; 13 times 40 is 520, and the expected width is one
    // pixel more.
    EXPECT_EQ(pic.gambar->geometry(), QRect(8, 53, 521, 390)); // fitted, 4:3 kept, centred
    // Without closing, the mode stays as the user left it.
    pic.toggleMode();
    main->showPicture("Bramble Picture Viewer - [p.png]", file.toStdString());
    EXPECT_EQ(pic.cmdMode->Caption(), QStringLiteral("Mode : Custom"));
}

TEST_F(MainWindowTest, BusyWindowNamesEachFileWhileItIsPackedNotThePreviousOperations) {
    // A file that takes a while at "Best", then a small one.
    static const char* const kWords[] = {"bramble", "archive", "entry", "folder", "packed", "ratio", "header",
                                         "comment", "zlib", "window", "busy", "file", "line", "progress",
                                         "berry", "thorn"};
    std::string big;
    big.reserve(2u << 20);
    // A fixed seed gives the same text in every run.
    std::uint32_t seed = 1;
    while (big.size() < (2u << 20)) {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same
        // everywhere. The first step gives 1103527590; its bits from 16 up, masked with 15, are 6,
        // which picks "header".
        seed = seed * 1103515245u + 12345u;
        // The mask 15 yields 0 to 15 and so relies on kWords having exactly 16 entries.
        big += kWords[(seed >> 16) & 15u];
        big += (seed >> 8) % 7 ? ' ' : '\n';
    }
    const auto in = dir / "in";
    writeFile(in / "big.txt", big);
    writeFile(in / "small.txt", "small");
    window::CreateRequest request;
    request.files = {(in / "big.txt").string(), (in / "small.txt").string()};
    // One base for each entry of `files`, in the same order.
    request.bases = {in.string() + "/", in.string() + "/"};
    request.archivePath = (dir / "new.kel").string();
    request.compression = "Best";

    main->load("");
    main->show();
    window::QtInteraction& ui = main->interaction();
    const QString previous = QStringLiteral("/elsewhere/previous.txt");
    // Leaves an old name in the busy window, so that a line not renewed by the next operation can
    // be recognised below.
    ui.busyShow({}); // an earlier operation
    ui.busyFile(previous.toStdString());
    ui.busyHide();

    struct Sample {
        QString line;
        int percent;
    };
    std::vector<Sample> samples;
    QTimer sampler;
    sampler.setInterval(2);
    // Samples come only when the packing lets events run, since it works on this same thread.
    // `samples` is declared before the timer and so outlives the lambda that fills it.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const window::frBusy& busy = ui.busyWindow();
        if (busy.isVisible()) samples.push_back({busy.lblFile->text(), busy.pb1->value()});
    });
    sampler.start();
    auto engines = window::makeEngines();
    auto expectNamedWhilePacked = [&](const std::string& file) {
        sampler.stop();
        ASSERT_FALSE(samples.empty());
        bool namedWhilePacked = false;
        for (const Sample& s : samples) {
            EXPECT_NE(s.line, previous);
            // A name first seen at 100 percent does not count: the file must be named while work
            // is still to be done.
            if (s.line == QString::fromStdString(file) && s.percent < 100) namedWhilePacked = true;
        }
        EXPECT_TRUE(namedWhilePacked) << file;
    };
    // Calls the engine directly, without the dialog. Passing the main window's interaction is what
    // ties its progress to the busy window being sampled.
    engines->own("KEL").CreateArchive(main->model(), request, ui);
    ASSERT_TRUE(fs::exists(dir / "new.kel"));
    // Asked of the big file alone; the small one may be packed between two samples.
    expectNamedWhilePacked(request.files[0]);
}

TEST_F(MainWindowTest, EveryTextOfTheWindowsFitsItsPlace) {
    main->load("");
    main->show();
    // Long values, so that a label with room for small numbers only is found out.
    common::InfoFields info;
    info.caption = "Info - [a.kel]";
    info.lbFile = ": 1,001 file(s)";
    info.lbSize = ": 1,234,567,890 bytes";
    info.lbSizePack = ": 1,234,567,890 bytes";
    info.lbRatio = ": 99.99 %";
    main->infoWindow().fill(info);
    window::frmAbout about;
    window::frBusy busy;
    window::frProcess prompt;
    window::frPic pic;
    // One model for each value of the flag, as the two dialogs may show different texts.
    window::NewArchiveModel kelModel(false), dunModel(true);
    window::NewArchiveDialog kelDialog(kelModel, main->commands(), nullptr), dunDialog(dunModel, main->commands(), nullptr);
    QWidget* windows[] = {main.get(), &main->infoWindow(), &about, &busy, &prompt, &pic, &kelDialog, &dunDialog};
    kelDialog.ckPwd->setChecked(true);
    dunDialog.ckPwd->setChecked(true);
    dunDialog.txtPass->setText(QStringLiteral("thirteen char")); // the longest strength text, "[x] Very Good"
    for (QWidget* w : windows) {
        SCOPED_TRACE(w->objectName().toStdString());
        // The busy window's status line lies below its visible area by design.
        const QStringList outside = w == &busy ? QStringList{QStringLiteral("lblStat")} : QStringList{};
        // Comparing with an empty list, not a count, makes a failure print the texts that were
        // cut.
        EXPECT_EQ(testing_support::cutTexts(*w, outside), std::vector<std::string>{});
    }
}
