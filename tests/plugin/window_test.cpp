// Hatch's window under the offscreen platform: layout, commands and the event log.
#include "plugin/ui/form1.h"
#include "plugin_support.h"
#include "support/text_fit.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <thread>

using namespace hatch_test;
using hatch::ui::TForm1;
using testing_support::TempDir;

namespace {

/// Answers the window's dialogs from fields the test sets.
struct FakeDialogs : hatch::ui::HatchDialogs {
    QStringList files;
    QString save, open;
    std::optional<QString> folderAnswer;
    QStringList errors;
    QStringList filesToAdd(QWidget*) override { return files; }
    QString saveName(QWidget*) override { return save; }
    QString archiveToOpen(QWidget*) override { return open; }
    std::optional<QString> folder(QWidget*) override { return folderAnswer; }
    void error(QWidget*, const QString& text) override { errors << text; }
};

QApplication& app() {
    static int argc = 1;
    static char name[] = "hatch-test";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        auto owned = std::make_unique<FakeDialogs>();
        dialogs = owned.get();
        form = std::make_unique<TForm1>(std::move(owned));
        writeTree(dir / "src", sampleTree());
        form->component().LZMACompressStrength = hatch::TCompressStrength::FAST;
    }
    template <class T>
    T* child(const char* name) {
        return form->findChild<T*>(QString::fromLatin1(name));
    }
    QStringList logLines() { return form->logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    void makeArchive(const fs::path& archive) {
        dialogs->files = {q(dir / "src" / "docs" / "readme.txt"), q(dir / "src" / "empty.txt")};
        dialogs->save = q(archive);
        form->newarchiveClick();
    }

    TempDir dir;
    FakeDialogs* dialogs = nullptr;
    std::unique_ptr<TForm1> form;
};

} // namespace

TEST_F(Window, LayoutAsDesigned) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Bramble 7zip plugin"));
    EXPECT_EQ(form->height(), 408);
    struct Control {
        const char* name;
        int left, top, width, height;
        const char* text;
    };
    for (const Control& c : {Control{"newarchive", 8, 80, 137, 33, "New archive"},
                             Control{"listarchive", 8, 208, 137, 33, "Open archive"},
                             Control{"extractarchive", 8, 248, 137, 33, "Extract Selected"},
                             Control{"Button3", 8, 288, 137, 33, "About"},
                             Control{"Cancelop", 544, 464, 129, 25, "Cancel"},
                             Control{"Button2", 416, 584, 129, 25, "Convert 7z to SFX"},
                             Control{"Button1", 568, 576, 129, 25, "Convert SXF to 7z"}}) {
        SCOPED_TRACE(c.name);
        auto* button = child<QPushButton>(c.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->geometry(), QRect(c.left, c.top, c.width, c.height));
        EXPECT_EQ(button->text(), QString::fromLatin1(c.text));
    }
    EXPECT_EQ(child<QLineEdit>("volsize")->text(), QStringLiteral("0"));
    EXPECT_EQ(child<QProgressBar>("ProgressBar1")->geometry(), QRect(240, 40, 545, 25));
    EXPECT_EQ(child<QLabel>("Label5")->text(), QStringLiteral("Volumesize in bytes (leave 0 for disable multivolume)"));
    auto* list = form->list();
    EXPECT_EQ(list->geometry(), QRect(152, 72, 633, 249));
    const char* titles[] = {"Filename", "Dir", "Attr", "FS Packed", "FS Unpacked", "CRC", "Method", "ID", "Date-Time"};
    const int widths[] = {130, 110, 30, 80, 80, 70, 60, 30, 120};
    ASSERT_EQ(list->columnCount(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(list->headerItem()->text(i), QString::fromLatin1(titles[i]));
        EXPECT_EQ(list->columnWidth(i), widths[i]);
    }
    EXPECT_EQ(form->component().LZMACompressStrength, hatch::TCompressStrength::FAST); // set by the fixture
    EXPECT_EQ(form->component().AddOptions, hatch::AddRecurseDirs);
}

TEST_F(Window, NewOpenAndExtract) {
    const fs::path archive = dir / "a.7z";
    makeArchive(archive);
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_EQ(logLines().back(), QStringLiteral("Archive has been created in ") + q(archive));
    EXPECT_TRUE(logLines().front().startsWith(q(dir / "src")));

    dialogs->open = q(archive);
    form->listarchiveClick();
    auto* list = form->list();
    ASSERT_EQ(list->topLevelItemCount(), 2); // plain folders are not shown
    QTreeWidgetItem* readme = list->topLevelItem(0)->text(0) == QStringLiteral("readme.txt") ? list->topLevelItem(0)
                                                                                              : list->topLevelItem(1);
    EXPECT_TRUE(readme->text(1).endsWith(QStringLiteral("/src/docs/")));
    EXPECT_EQ(readme->text(4), QStringLiteral("12"));
    EXPECT_EQ(readme->text(5), QString::fromStdString(common::crcText(common::crc32(std::string("hello hatch\n")))));
    EXPECT_FALSE(readme->text(8).isEmpty());

    // One selected row, then none (everything); a cancelled chooser keeps the previous folder.
    readme->setSelected(true);
    dialogs->folderAnswer = q(dir / "one");
    form->extractarchiveClick();
    const std::string stored = readme->text(1).toStdString() + "readme.txt";
    EXPECT_EQ(readTree(dir / "one").size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "one" / stored));
    list->clearSelection();
    dialogs->folderAnswer.reset();
    form->extractarchiveClick();
    EXPECT_EQ(readTree(dir / "one").size(), 2u);
}

TEST_F(Window, PasswordCarriesOverAndVolumesAreNumbered) {
    child<QLineEdit>("Password7z")->setText(QStringLiteral("first"));
    makeArchive(dir / "one.7z");
    child<QLineEdit>("Password7z")->clear();
    child<QLineEdit>("volsize")->setText(QStringLiteral("200"));
    makeArchive(dir / "two.7z");
    EXPECT_EQ(logLines().back(), QStringLiteral("Archive has been created in ") + q(dir / "two.7z"));
    EXPECT_TRUE(fs::exists(dir / "two.7z.001"));
    EXPECT_TRUE(fs::exists(dir / "two.7z.002"));
    EXPECT_EQ(fs::file_size(dir / "two.7z.001"), 200u);
    if (haveSevenZip()) {
        std::string out;
        EXPECT_NE(testing_support::run("7z", {"t", "-pwrong", (dir / "two.7z.001").string()}, &out), 0);
        EXPECT_EQ(testing_support::run("7z", {"t", "-pfirst", (dir / "two.7z.001").string()}, &out), 0) << out;
    }
    child<QLineEdit>("volsize")->setText(QStringLiteral("abc"));
    makeArchive(dir / "three.7z");
    EXPECT_EQ(dialogs->errors, QStringList{QStringLiteral("'abc' is not a valid integer value")});
    EXPECT_FALSE(fs::exists(dir / "three.7z"));
}

TEST_F(Window, NotAnSfxProgramIsLogged) {
    testing_support::writeFile(dir / "x.exe", std::string(1000, 'x'));
    dialogs->open = q(dir / "x.exe");
    form->listarchiveClick();
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("File is not an 7z SFX archive - ") + q(dir / "x.exe")});
}

TEST_F(Window, EventsFromOtherThreadsArriveInOrder) {
    auto& zip = form->component();
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) zip.raise(zip.OnMessage, 2, std::string("Data Error"), "f" + std::to_string(i));
    });
    worker.join();
    zip.raise(zip.OnMessage, 3, std::string("CRC Error"), std::string("last")); // on the window's thread
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 51);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(lines[i], QStringLiteral("Data Error - f%1").arg(i));
    EXPECT_EQ(lines.back(), QStringLiteral("CRC Error - last"));
}

TEST(AboutWindow, EveryLineShowsWholeAtItsDesignedSize) {
    app();
    hatch::ui::TForm2 about;
    about.show();
    EXPECT_EQ(about.size(), QSize(209, 179));
    EXPECT_EQ(testing_support::cutTexts(about), std::vector<std::string>{});
}
