// What the main window shows, checked on the widgets under the offscreen platform: the columns of
// every archive kind, the list and path while an archive opens, the busy window, the prompts.
#include "ui_fixtures.h"
#include "window_fixtures.h"
#include "window/ui/qt_interaction.h"
#include "window/ui/small_dialogs.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

using testing_support::haveProgram;
using testing_support::run;
using testing_support::writeFile;
using window_tests::MainWindowTest;

namespace {

const QStringList kOwnHeaders = {QStringLiteral("Name"),      QStringLiteral("Size"), QStringLiteral("Packed"),
                                 QStringLiteral("Ratio"),     QStringLiteral("Atributes"),
                                 QStringLiteral("Type"),      QStringLiteral("CRC32")};
const QStringList kForeignHeaders = {QStringLiteral("File Name"),       QStringLiteral("Compression Method"),
                                     QStringLiteral("CRC-32"),          QStringLiteral("Compressed Size"),
                                     QStringLiteral("Decompressed Size"), QStringLiteral("File date")};

/// Every header and every value shows whole, side by side within the list: no column is cut,
/// none is squeezed to nothing and nothing needs sideways scrolling.
void expectColumnsWhole(window::frmMain& main, const QStringList& headers, int rows) {
    QTreeView* list = main.lvList;
    QApplication::processEvents();
    ASSERT_TRUE(list->isVisible());
    const QAbstractItemModel* model = list->model();
    if (rows >= 0) {
        ASSERT_EQ(model->rowCount(), rows);
    }
    rows = model->rowCount();
    ASSERT_EQ(model->columnCount(), headers.size());
    const QHeaderView* header = list->header();
    int total = 0;
    for (int c = 0; c < headers.size(); ++c) {
        SCOPED_TRACE(headers[c].toStdString());
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), headers[c]);
        EXPECT_FALSE(header->isSectionHidden(c));
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c));
        if (c > 0)
            for (int r = 0; r < rows; ++r) {
                const QModelIndex index = model->index(r, c);
                EXPECT_GE(list->visualRect(index).width(), list->sizeHintForIndex(index).width())
                    << index.data().toString().toStdString();
            }
        total += header->sectionSize(c);
    }
    EXPECT_LE(total, list->viewport()->width());
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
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
        if (!haveProgram(c.program)) continue;
        std::string output;
        ASSERT_EQ(run(c.program, c.args, &output, in), 0) << output;
        ASSERT_TRUE(main->commands().openPath((dir / c.archive).string()));
        main->showModel();
        expectColumnsWhole(*main, c.headers, c.rows);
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
    int rows = -1;
};

/// Answers every modal window that comes up (Cancel, OK) and records what the main window showed
/// behind the first one.
class PromptWatcher {
public:
    explicit PromptWatcher(window::frmMain& main) : main_(main) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) return;
            if (seen.empty() || seen.back().title != modal->windowTitle())
                seen.push_back({modal->windowTitle(), main_.txt->text(), main_.lvList->model()->rowCount()});
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        });
        timer_.start();
    }
    std::vector<ShownBehindPrompt> seen;

private:
    window::frmMain& main_;
    QTimer timer_;
};

} // namespace

TEST_F(MainWindowTest, OpeningClearsTheOldListAndShowsThePathBeforeAPromptOrAnError) {
    const auto shown = window_tests::makeArchive(dir / "a", dir / "shown.kel", {{"one.txt", "1"}, {"two.txt", "2"}});
    const auto locked = window_tests::makeArchive(dir / "b", dir / "locked.dun", {{"x.txt", "x"}}, true, "secret");
    writeFile(dir / "damaged.kel", "KEL!" + std::string(200, '\x7f'));
    main->load("");
    main->show();
    for (const auto& next : {locked, dir / "damaged.kel"}) {
        SCOPED_TRACE(next.string());
        ASSERT_TRUE(main->commands().openPath(shown.string()));
        main->showModel();
        ASSERT_EQ(main->lvList->model()->rowCount(), 2);
        PromptWatcher watcher(*main);
        ASSERT_TRUE(main->commands().openPath(next.string()));
        main->showModel();
        ASSERT_FALSE(watcher.seen.empty());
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
    if (!haveProgram("rar")) GTEST_SKIP() << "rar is not installed";
    writeFile(dir / "in" / "a.txt", "hello");
    writeFile(dir / "in" / "sub" / "b.txt", "world");
    std::string output;
    ASSERT_EQ(run("rar", {"a", "-idq", (dir / "x.rar").string(), "a.txt", "sub"}, &output, dir / "in"), 0) << output;
    // By the switch at start-up and by the Open command afterwards.
    main->load("/G " + (dir / "x.rar").string());
    main->show();
    QApplication::processEvents();
    EXPECT_EQ(main->lvList->model()->rowCount(), 3);
    EXPECT_FALSE(main->interaction().busyWindow().isVisible());
    ASSERT_TRUE(main->commands().openPath((dir / "x.rar").string()));
    main->showModel();
    QApplication::processEvents();
    EXPECT_EQ(main->lvList->model()->rowCount(), 3);
    EXPECT_FALSE(main->interaction().busyWindow().isVisible());
}
