// Hatch's window under the offscreen platform: layout, commands and the event log.
#include "plugin/ui/form1.h"
#include "plugin_support.h"
#include "support/text_fit.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

using namespace hatch_test;
using hatch::ui::TForm1;
using testing_support::TempDir;

namespace {

/// Answers the window's dialogs from fields the test sets.
struct FakeDialogs : hatch::ui::HatchDialogs {
    // What the file chooser returns; it keeps its value between commands, so a test that needs
    // other files has to set it again.
    QStringList files;
    QString save, open;
    // No value stands for a cancelled folder chooser, which differs from a chosen path.
    std::optional<QString> folderAnswer;
    QStringList errors;
    QStringList filesToAdd(QWidget*) override { return files; }
    QString saveName(QWidget*) override { return save; }
    QString archiveToOpen(QWidget*) override { return open; }
    std::optional<QString> folder(QWidget*) override { return folderAnswer; }
    void error(QWidget*, const QString& text) override { errors << text; }
    // Paths the window asked about, collected over the whole test, so checks on its size are
    // cumulative.
    QStringList replaceAsked;
    // Refusing is the default: a test that replaces a file through this question has to allow it
    // first.
    bool replaceAnswer = false;
    bool confirmReplace(QWidget*, const QString& path) override {
        replaceAsked << path;
        return replaceAnswer;
    }
};

/// Answers the next modal dialogs of type T with `answer` while `work` runs; returns how many were answered.
template <class T>
int answeringModal(const std::function<void(T*)>& answer, const std::function<void()>& work) {
    // Counts the timer ticks that met a dialog of type T. A dialog that its answer does not close
    // is counted again at the next tick.
    int answered = 0;
    // `work` blocks inside the dialog's own event loop, so nothing after it can run until the
    // dialog closes. The timer fires within that nested loop, on the same thread, and answers from
    // there.
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The cast passes over modal windows of other types, so an unexpected kind of dialog is
        // not answered by mistake.
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // A dialog that keeps coming back is a failure, not a reason to hang.
            if (++answered > 5) dialog->reject();
            else answer(dialog);
        }
    });
    // Started before the work, since the work may open its dialog at once, and stopped after it so
    // that later dialogs stay untouched.
    timer.start();
    work();
    timer.stop();
    return answered;
}

// Returns how often the password was asked for. Tests that expect no question pass a dummy text
// and check for 0.
int answeringPassword(const QString& password, const std::function<void()>& work) {
    return answeringModal<QInputDialog>(
        [&](QInputDialog* d) {
            d->setTextValue(password);
            d->accept();
        },
        work);
}

// Widgets need a QApplication, and a process may have just one, so the first caller creates it and
// the rest share it. QApplication keeps references to argc and argv, which therefore have to be
// static as well.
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
        // Must come before the form, because no widget can be constructed without the application
        // object.
        app();
        auto owned = std::make_unique<FakeDialogs>();
        // The form takes ownership of the dialogs, so the plain pointer is taken before the move.
        // It stays usable as long as `form` lives.
        dialogs = owned.get();
        form = std::make_unique<TForm1>(std::move(owned));
        writeTree(dir / "src", sampleTree());
        form->component().LZMACompressStrength = hatch::TCompressStrength::FAST;
    }
    template <class T>
    T* child(const char* name) {
        // Looks a control up by its object name. The result is null when the name or the type does
        // not match, so renaming a control in the window breaks the tests that use it.
        return form->findChild<T*>(QString::fromLatin1(name));
    }
    // Empty lines are dropped, so a trailing line break adds no entry. The list can be empty, and
    // front() or back() need at least one line.
    QStringList logLines() { return form->logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    /// New archive with the files already set in the dialogs.
    void makeArchiveNamed(const fs::path& archive) {
        dialogs->save = q(archive);
        form->newarchiveClick();
    }
    void makeArchive(const fs::path& archive) {
        // The two files lie at different depths, so their common folder is `src` and the readme is
        // stored with its "docs/" part.
        dialogs->files = {q(dir / "src" / "docs" / "readme.txt"), q(dir / "src" / "empty.txt")};
        dialogs->save = q(archive);
        form->newarchiveClick();
    }

    // Declared before `form` and so destroyed after it: the window is gone before its folder is
    // removed.
    TempDir dir;
    FakeDialogs* dialogs = nullptr;
    std::unique_ptr<TForm1> form;
};

} // namespace

// Pins the window's design: texts, positions and object names, the last of which other tests rely
// on to find the controls.
TEST_F(Window, LayoutAsDesigned) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Bramble 7zip plugin"));
    EXPECT_EQ(form->height(), 408);
    struct Control {
        const char* name;
        int left, top, width, height;
        const char* text;
    };
    // Positions are relative to the control's parent widget, so a top beyond the window height of
    // 408 is an expected value here.
    for (const Control& c : {Control{"newarchive", 8, 80, 137, 33, "New archive"},
                             Control{"listarchive", 8, 208, 137, 33, "Open archive"},
                             Control{"extractarchive", 8, 248, 137, 33, "Extract Selected"},
                             Control{"Button3", 8, 288, 137, 33, "About"},
                             Control{"Cancelop", 544, 464, 129, 25, "Cancel"},
                             Control{"Button2", 416, 584, 129, 25, "Convert 7z to SFX"},
                             Control{"Button1", 568, 576, 129, 25, "Convert SXF to 7z"}}) {
        SCOPED_TRACE(c.name);
        auto* button = child<QPushButton>(c.name);
        // A fatal check, because the lines below dereference the pointer.
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->geometry(), QRect(c.left, c.top, c.width, c.height));
        EXPECT_EQ(button->text(), QString::fromLatin1(c.text));
    }
    EXPECT_EQ(child<QLineEdit>("volsize")->text(), QStringLiteral("0"));
    EXPECT_EQ(child<QProgressBar>("ProgressBar1")->geometry(), QRect(240, 40, 545, 25));
    EXPECT_EQ(child<QLabel>("Label5")->text(), QStringLiteral("Volumesize in bytes (leave 0 for disable multivolume)"));
    auto* list = form->list();
    EXPECT_EQ(list->geometry(), QRect(152, 72, 633, 249));
    // The order is the column index used elsewhere in these tests: 0 is the name, 1 the folder, 4
    // the unpacked size, 5 the CRC and 8 the date.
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
    // The log begins with the added files and ends with the summary line.
    EXPECT_EQ(logLines().back(), QStringLiteral("Archive has been created in ") + q(archive));
    EXPECT_TRUE(logLines().front().startsWith(q(dir / "src")));

    dialogs->open = q(archive);
    form->listarchiveClick();
    auto* list = form->list();
    ASSERT_EQ(list->topLevelItemCount(), 2); // plain folders are not shown
    // The order of the rows is not part of the check, so the readme is picked by its name.
    QTreeWidgetItem* readme = list->topLevelItem(0)->text(0) == QStringLiteral("readme.txt") ? list->topLevelItem(0)
                                                                                              : list->topLevelItem(1);
    // Named from the folder the files were chosen from on (their common folder here).
    EXPECT_EQ(readme->text(1), QStringLiteral("docs/"));
    // "hello hatch" and its line break are 12 bytes. The CRC below is computed from the same text,
    // independently of the archive.
    EXPECT_EQ(readme->text(4), QStringLiteral("12"));
    EXPECT_EQ(readme->text(5), QString::fromStdString(common::crcText(common::crc32(std::string("hello hatch\n")))));
    EXPECT_FALSE(readme->text(8).isEmpty());

    // One selected row, then none (everything); a cancelled chooser keeps the previous folder.
    readme->setSelected(true);
    // With the readme's row selected, one file must be extracted. It keeps its stored folder, so
    // it lands in one/docs/readme.txt.
    dialogs->folderAnswer = q(dir / "one");
    form->extractarchiveClick();
    const std::string stored = readme->text(1).toStdString() + "readme.txt";
    EXPECT_EQ(readTree(dir / "one").size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "one" / stored));
    list->clearSelection();
    // The chooser is now cancelled, and the window falls back to the folder used before. With
    // nothing selected both entries are extracted there, which takes the count from 1 to 2.
    dialogs->folderAnswer.reset();
    form->extractarchiveClick();
    EXPECT_EQ(readTree(dir / "one").size(), 2u);
}

TEST_F(Window, AnArchiveGivenToTheProgramIsListedAtOnce) {
    // As "hatch FILE" from a file manager: no dialog, the rows of the archive.
    const fs::path archive = dir / "given.7z";
    makeArchive(archive);
    // With no answer ready in the dialogs, the rows can come only from the path passed to
    // openArchive.
    dialogs->open.clear();
    form->openArchive(q(archive));
    EXPECT_EQ(form->list()->topLevelItemCount(), 2);
    EXPECT_EQ(form->component().SZFileName, archive.string());
}

// Both files share one folder, so no folder part is left in their stored names. The result is
// compared with fixed names and then with an archive made by 7z from the same two paths.
TEST_F(Window, NewArchiveNamesFilesAsSevenZipDoes) {
    if (!haveSevenZip()) GTEST_SKIP() << "7z is not installed";
    // Files chosen in one folder are stored by their names, as `7z a` stores them.
    testing_support::writeFile(dir / "src" / "plain.txt", "plain");
    dialogs->files = {q(dir / "src" / "empty.txt"), q(dir / "src" / "plain.txt")};
    dialogs->save = q(dir / "n.7z");
    form->newarchiveClick();
    std::vector<std::string> ours;
    for (const auto& e : sevenZipList(dir / "n.7z", "")) ours.push_back(e.path);
    // The order of the entries may differ between the two programs, so both lists are sorted
    // before they are compared.
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, (std::vector<std::string>{"empty.txt", "plain.txt"}));
    {
        std::string out;
        ASSERT_EQ(testing_support::run("7z", {"a", (dir / "theirs.7z").string(), (dir / "src" / "empty.txt").string(),
                                              (dir / "src" / "plain.txt").string()},
                                       &out),
                  0)
            << out;
        std::vector<std::string> theirs;
        for (const auto& e : sevenZipList(dir / "theirs.7z", "")) theirs.push_back(e.path);
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(ours, theirs);
    }
}

TEST_F(Window, AnArchiveThatIsNoFileIsRefusedBeforeItIsRead) {
    // Opening a FIFO for reading waits until something opens it for writing, which does not happen
    // here. /dev/zero, in turn, has no end. The kind of file must therefore be known before the
    // first read.
    ASSERT_EQ(::mkfifo((dir / "pipe.7z").c_str(), 0600), 0);
    for (const fs::path& path : {dir / "pipe.7z", fs::path("/dev/zero"), dir / "src"}) {
        SCOPED_TRACE(path.string());
        dialogs->open = q(path);
        form->listarchiveClick(); // would hang or spin if it were read
        // Makes sure there is a line before back() is called on the list.
        ASSERT_FALSE(logLines().isEmpty());
        EXPECT_TRUE(logLines().back().startsWith(path == dir / "src" ? QStringLiteral("Is a folder - ")
                                                                     : QStringLiteral("Not a regular file (")))
            << logLines().back().toStdString();
        EXPECT_EQ(form->list()->topLevelItemCount(), 0);
    }
    // Nor is a FIFO among the files of a new archive stored as an empty entry.
    dialogs->files = {q(dir / "src" / "empty.txt"), q(dir / "pipe.7z")};
    dialogs->save = q(dir / "new.7z");
    form->newarchiveClick();
    // One unsuitable input stops the whole archive, even though empty.txt beside it could be
    // stored.
    EXPECT_FALSE(fs::exists(dir / "new.7z"));
    EXPECT_TRUE(form->logText().contains(QStringLiteral("Not a regular file (a FIFO) - ") + q(dir / "pipe.7z")));
}

// Clearing the password box does not clear the password in use: the second archive is still
// encrypted with "first". The 7z checks below prove it by failing with another password and
// passing with that one.
TEST_F(Window, PasswordCarriesOverAndVolumesAreNumbered) {
    child<QLineEdit>("Password7z")->setText(QStringLiteral("first"));
    makeArchive(dir / "one.7z");
    child<QLineEdit>("Password7z")->clear();
    child<QLineEdit>("volsize")->setText(QStringLiteral("200"));
    makeArchive(dir / "two.7z");
    // The log names the archive as it was asked for, although the files on disk carry the volume
    // numbers.
    EXPECT_EQ(logLines().back(), QStringLiteral("Archive has been created in ") + q(dir / "two.7z"));
    EXPECT_TRUE(fs::exists(dir / "two.7z.001"));
    EXPECT_TRUE(fs::exists(dir / "two.7z.002"));
    EXPECT_EQ(fs::file_size(dir / "two.7z.001"), 200u);
    if (haveSevenZip()) {
        std::string out;
        EXPECT_NE(testing_support::run("7z", {"t", "-pwrong", (dir / "two.7z.001").string()}, &out), 0);
        EXPECT_EQ(testing_support::run("7z", {"t", "-pfirst", (dir / "two.7z.001").string()}, &out), 0) << out;
    }
    // Text that is not a number is reported through the error dialog, and the command ends before
    // it creates a file.
    child<QLineEdit>("volsize")->setText(QStringLiteral("abc"));
    makeArchive(dir / "three.7z");
    EXPECT_EQ(dialogs->errors, QStringList{QStringLiteral("'abc' is not a valid integer value")});
    EXPECT_FALSE(fs::exists(dir / "three.7z"));
}

TEST_F(Window, NotAnSfxProgramIsLogged) {
    // 1000 bytes without a signature, so the search for an embedded archive fails.
    testing_support::writeFile(dir / "x.exe", std::string(1000, 'x'));
    dialogs->open = q(dir / "x.exe");
    form->listarchiveClick();
    // The whole log is compared: the failure must be reported once and nothing else added.
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("File is not an 7z SFX archive - ") + q(dir / "x.exe")});
}

TEST_F(Window, ConvertingOverAnExistingProgramAsksFirst) {
    makeArchive(dir / "c.7z");
    // The conversion works on the component's current archive and writes beside it, with the
    // extension changed to .exe. That is the file planted on the next line.
    form->component().SZFileName = (dir / "c.7z").string();
    testing_support::writeFile(dir / "c.exe", "someone's program");
    // Builds a handler that clicks the given standard button. This question arrives as a real
    // QMessageBox, so FakeDialogs has no part in it.
    auto answer = [](QMessageBox::StandardButton button) {
        return [button](QMessageBox* box) { box->button(button)->click(); };
    };
    // Refusing leaves the existing file untouched and is logged; the returned 1 shows that the
    // question came once. The second run, answered with Yes, replaces the file.
    EXPECT_EQ(answeringModal<QMessageBox>(answer(QMessageBox::No), [&] { form->Button2Click(); }), 1);
    EXPECT_EQ(testing_support::readFile(dir / "c.exe"), "someone's program");
    EXPECT_EQ(logLines().back(), QStringLiteral("File exists - ") + q(dir / "c.exe"));
    EXPECT_EQ(answeringModal<QMessageBox>(answer(QMessageBox::Yes), [&] { form->Button2Click(); }), 1);
    EXPECT_NE(testing_support::readFile(dir / "c.exe"), "someone's program");
    form->component().SZFileName = (dir / "c.exe").string();
    // Finding the archive inside the new file shows that it is a real conversion and not just
    // different bytes.
    ASSERT_TRUE(form->component().Search((dir / "c.exe").string()));
}

TEST_F(Window, EventsFromOtherThreadsArriveInOrder) {
    auto& zip = form->component();
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) zip.raise(zip.OnMessage, 2, std::string("Data Error"), "f" + std::to_string(i));
    });
    // Joining blocks the window's thread, so raise() on the worker must return without waiting for
    // that thread; otherwise both would stand still.
    worker.join();
    // Raised directly on the window's thread while the worker's 50 events may still be waiting.
    // They have to reach the log first, or "last" would not be the final line.
    zip.raise(zip.OnMessage, 3, std::string("CRC Error"), std::string("last")); // on the window's thread
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 51);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(lines[i], QStringLiteral("Data Error - f%1").arg(i));
    EXPECT_EQ(lines.back(), QStringLiteral("CRC Error - last"));
}

namespace {

/// An archive holding docs/readme.txt as readme.txt: header-encrypted (when `names`), its data
/// encrypted, or plain (no password).
void makeEncrypted(const fs::path& archive, const fs::path& src, const std::string& password, bool names) {
    // A component of its own, so neither the password nor the options reach the window's
    // component. The window must get the password by itself.
    hatch::TSevenZip maker;
    maker.LZMACompressStrength = hatch::TCompressStrength::FAST;
    maker.Password = password;
    // Both values replace the default options. Without the flag, a password protects the data
    // while the names stay readable.
    maker.AddOptions = names ? hatch::AddEncryptFilename : 0;
    maker.SZFileName = archive.string();
    // Stored names are relative to this folder, which removes "docs/" and leaves "readme.txt".
    maker.AddRootDir = (src / "docs").string() + "/";
    maker.Files.Add((src / "docs" / "readme.txt").string());
    // A fatal check in a helper returns from the helper only; the calling test goes on and fails
    // at its next step.
    ASSERT_EQ(maker.Add(), 0);
}

} // namespace

TEST_F(Window, OpenAndExtractReadThePasswordBoxOrAsk) {
    makeEncrypted(dir / "names.7z", dir / "src", "secret", true);
    makeEncrypted(dir / "other.7z", dir / "src", "other", true);
    auto* box = child<QLineEdit>("Password7z");

    // An empty box: the prompt asks, and the archive opens and extracts with the answer.
    dialogs->open = q(dir / "names.7z");
    // The header is encrypted, so not even the list can be shown without the password. One
    // question is enough.
    EXPECT_EQ(answeringPassword(QStringLiteral("secret"), [&] { form->listarchiveClick(); }), 1);
    ASSERT_EQ(form->list()->topLevelItemCount(), 1);
    dialogs->folderAnswer = q(dir / "x1");
    // The answer given while opening is still in use, so extracting asks nothing. The text "never"
    // would be entered only if a prompt appeared.
    EXPECT_EQ(answeringPassword(QStringLiteral("never"), [&] { form->extractarchiveClick(); }), 0);
    EXPECT_EQ(testing_support::readFile(dir / "x1" / "readme.txt"), "hello hatch\n");

    // A filled box is the password of Open and Extract: no question.
    box->setText(QStringLiteral("other"));
    dialogs->open = q(dir / "other.7z");
    dialogs->folderAnswer = q(dir / "x2");
    // Both commands run under one counter, so 0 means that neither of them asked.
    EXPECT_EQ(answeringPassword(QStringLiteral("never"), [&] {
                  form->listarchiveClick();
                  form->extractarchiveClick();
              }),
              0);
    EXPECT_EQ(form->list()->topLevelItemCount(), 1);
    EXPECT_EQ(testing_support::readFile(dir / "x2" / "readme.txt"), "hello hatch\n");

    // A wrong box and a cancelled prompt: said plainly, not "File not found".
    box->setText(QStringLiteral("bad"));
    dialogs->open = q(dir / "names.7z");
    // The number of prompts is left open here; each one is rejected, and the checks look at the
    // outcome.
    answeringModal<QInputDialog>([](QInputDialog* d) { d->reject(); }, [&] { form->listarchiveClick(); });
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("Wrong password - ") + q(dir / "names.7z")});
    // A failed opening also clears the rows of the archive listed before.
    EXPECT_EQ(form->list()->topLevelItemCount(), 0);
}

TEST_F(Window, EncryptedDataAsksWhenExtracted) {
    // Without encrypted names the header is plain: listing needs no password, and the question is
    // put off until the data is read.
    makeEncrypted(dir / "data.7z", dir / "src", "secret", false);
    dialogs->open = q(dir / "data.7z");
    EXPECT_EQ(answeringPassword(QStringLiteral("never"), [&] { form->listarchiveClick(); }), 0); // names are readable
    ASSERT_EQ(form->list()->topLevelItemCount(), 1);
    dialogs->folderAnswer = q(dir / "x");
    EXPECT_EQ(answeringPassword(QStringLiteral("secret"), [&] { form->extractarchiveClick(); }), 1);
    EXPECT_EQ(testing_support::readFile(dir / "x" / "readme.txt"), "hello hatch\n");
}

TEST_F(Window, NewArchiveAsksBeforeReplacingAFile) {
    const fs::path archive = dir / "keep.7z";
    testing_support::writeFile(archive, "precious");
    makeArchive(archive);
    // replaceAnswer is still false here, so the command must stop after one question. The file's
    // old content shows that nothing was written before the answer.
    EXPECT_EQ(dialogs->replaceAsked, QStringList{q(archive)});
    EXPECT_EQ(testing_support::readFile(archive), "precious");
    EXPECT_FALSE(form->logText().contains(QStringLiteral("Archive has been created")));

    dialogs->replaceAnswer = true;
    makeArchive(archive);
    // The list still holds the refused attempt, so 2 means one question for each attempt.
    EXPECT_EQ(dialogs->replaceAsked.size(), 2);
    dialogs->open = q(archive);
    form->listarchiveClick();
    // Listing two entries proves that the old text was replaced by a working archive.
    EXPECT_EQ(form->list()->topLevelItemCount(), 2);

    // A new name is not asked about.
    makeArchive(dir / "fresh.7z");
    EXPECT_EQ(dialogs->replaceAsked.size(), 2);

    // Replacing through a link rewrites the file it points to, with that file's mode.
    fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("keep.7z", dir / "link.7z");
    // The link case uses a single file, so its result can be told from the two-file archive
    // written above. replaceAnswer is still true and lets it proceed.
    dialogs->files = {q(dir / "src" / "empty.txt")};
    makeArchiveNamed(dir / "link.7z");
    EXPECT_TRUE(fs::is_symlink(dir / "link.7z"));
    // The mode was narrowed to owner read and write beforehand; a new file put in its place with
    // default permissions would show here.
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // sevenZipList gives an empty list when 7z cannot be run, so the expected count depends on
    // whether it is installed.
    EXPECT_EQ(sevenZipList(archive, "").size(), haveSevenZip() ? 1u : 0u);
}

TEST_F(Window, FoldersOfArchivesMadeOnLinuxAreFolders) {
    if (!haveSevenZip()) GTEST_SKIP() << "7z not installed";
    std::string out;
    // Runs inside the temporary folder with a relative path, so 7z stores entries for `src` and
    // its subfolders along with the files.
    ASSERT_EQ(testing_support::run("7z", {"a", "linux.7z", "src"}, &out, dir.path()), 0) << out;
    dialogs->open = q(dir / "linux.7z");
    form->listarchiveClick();
    QStringList names;
    for (int i = 0; i < form->list()->topLevelItemCount(); ++i) names << form->list()->topLevelItem(i)->text(0);
    names.sort();
    // The four files; src, src/docs and src/docs/sub (mode bits in the high word) are not rows.
    EXPECT_EQ(names, (QStringList{QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80.txt"), QStringLiteral("data.bin"),
                                  QStringLiteral("empty.txt"), QStringLiteral("readme.txt")}));
}

TEST(WindowDialogs, OpenDialogStartsInTheHomeFolder) {
    app();
    TempDir home;
    // HOME belongs to the whole process, so its value is kept and put back before the checks.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    // The real dialogs are used here instead of FakeDialogs, since the folder the chooser starts
    // in is what is tested.
    hatch::ui::HatchDialogs dialogs;
    QString shown;
    const int answered = answeringModal<QFileDialog>(
        [&](QFileDialog* d) {
            // The folder is read while the dialog is open. Rejecting it then has to give an empty
            // path.
            shown = d->directory().absolutePath();
            d->reject();
        },
        [&] { EXPECT_TRUE(dialogs.archiveToOpen(nullptr).isEmpty()); });
    qputenv("HOME", oldHome);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(shown, QDir(q(home.path())).absolutePath());
}

TEST_F(Window, ExtractNeverFollowsALinkBelowTheChosenFolder) {
    hatch::TSevenZip maker;
    maker.LZMACompressStrength = hatch::TCompressStrength::FAST;
    maker.SZFileName = (dir / "links.7z").string();
    maker.AddRootDir = (dir / "src").string() + "/";
    maker.Files.Add((dir / "src" / "docs" / "readme.txt").string());
    maker.Files.Add((dir / "src" / "empty.txt").string());
    ASSERT_EQ(maker.Add(), 0);
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "dest");
    // Two links are planted in the destination: `docs` stands where a folder is needed and leads
    // to an existing folder, while `empty.txt` stands at a file's own place and points to a file
    // that does not exist.
    fs::create_directory_symlink(dir / "outside", dir / "dest" / "docs");
    fs::create_symlink(dir / "outside" / "planted.txt", dir / "dest" / "empty.txt");
    dialogs->open = q(dir / "links.7z");
    form->listarchiveClick();
    dialogs->folderAnswer = q(dir / "dest");
    form->extractarchiveClick();
    // The entry below the link is refused by name; the link at a file's place is replaced by the
    // file; nothing appears where the links pointed.
    EXPECT_TRUE(logLines().contains(QStringLiteral("Could not create file (a symbolic link is in its path (docs)) - ") +
                                    q(dir / "dest" / "docs" / "readme.txt")))
        << form->logText().toStdString();
    // is_regular_file follows links and could be true for one as well, so the absence of a link is
    // checked separately.
    EXPECT_FALSE(fs::is_symlink(dir / "dest" / "empty.txt"));
    EXPECT_TRUE(fs::is_regular_file(dir / "dest" / "empty.txt"));
    // Covers both links at once: neither readme.txt nor planted.txt may have been created there.
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST_F(Window, ExtractKeepsModesLinksAndTimesOfArchivesMadeOnLinux) {
    if (!haveSevenZip()) GTEST_SKIP() << "7z is not installed";
    fs::create_directories(dir / "t" / "bin");
    testing_support::writeFile(dir / "t" / "bin" / "run.sh", "#!/bin/sh\n");
    fs::permissions(dir / "t" / "bin" / "run.sh", static_cast<fs::perms>(0755));
    fs::create_symlink("bin/run.sh", dir / "t" / "run");
    // The first value is the access time and the second the modification time. The quarter second
    // checks that fractions of a second survive.
    const timespec times[2] = {{1500000000, 0}, {1500000000, 250000000}};
    // Done after run.sh was created, because adding an entry to a folder updates its modification
    // time.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "t" / "bin").c_str(), times, 0), 0);
    std::string out;
    // With -snl, 7z stores the link itself; by default it would store the content of the file the
    // link points to.
    ASSERT_EQ(testing_support::run("7z", {"a", "-snl", "m.7z", "t"}, &out, dir.path()), 0) << out;
    dialogs->open = q(dir / "m.7z");
    form->listarchiveClick();
    dialogs->folderAnswer = q(dir / "dest");
    // A fixed mask makes the expected 0755 independent of the environment the tests run in; 022
    // removes none of its bits.
    const mode_t old = ::umask(022);
    form->extractarchiveClick();
    ::umask(old);
    EXPECT_TRUE(fs::is_symlink(dir / "dest" / "t" / "run")) << form->logText().toStdString();
    EXPECT_EQ(fs::read_symlink(dir / "dest" / "t" / "run"), fs::path("bin/run.sh"));
    EXPECT_EQ(fs::status(dir / "dest" / "t" / "bin" / "run.sh").permissions() & fs::perms::all,
              static_cast<fs::perms>(0755));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "dest" / "t" / "bin").c_str(), &st), 0);
    // Writing run.sh changes the folder's time, so this holds only if folder times are set after
    // their contents have been extracted.
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
}

TEST(AboutWindow, EveryLineShowsWholeAtItsDesignedSize) {
    app();
    hatch::ui::TForm2 about;
    // The texts are measured on the shown window, once its controls have their final sizes and
    // fonts.
    about.show();
    EXPECT_EQ(about.size(), QSize(209, 179));
    // An empty list means that no text is cut off.
    EXPECT_EQ(testing_support::cutTexts(about), std::vector<std::string>{});
}

TEST_F(Window, CancelStopsAddAndExtractLeavingNothingHalfMade) {
    // Bytes that do not compress, so that the work takes many of the library's pieces.
    for (const char* name : {"one.bin", "two.bin"}) testing_support::writeFile(dir / "big" / name, randomBytes(6u << 20));
    auto* cancel = child<QPushButton>("Cancelop");
    // The window disables this button while it works, which serves as the sign that an operation
    // is running.
    auto* newButton = child<QPushButton>("newarchive");
    ASSERT_NE(cancel, nullptr);
    // The user presses Cancel as soon as the window is busy with the work.
    auto pressingCancel = [&](const std::function<void()>& work) {
        int pressed = 0;
        QTimer timer;
        // An interval of 0 fires whenever the event loop gets a turn, so Cancel is pressed early.
        // It also means that the window has to process events during its work, or the press would
        // not happen.
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (!newButton->isEnabled() && pressed == 0) {
                // Counted before the click, so that a tick arriving while the click is handled
                // does not press again.
                ++pressed;
                cancel->click();
            }
        });
        timer.start();
        work();
        timer.stop();
        // 1 means that Cancel was pressed during the work; 0 means that the work was not seen
        // running, so the checks after it would prove nothing.
        return pressed;
    };
    // Searches the whole temporary folder, because unfinished output may lie beside the archive or
    // below the extraction folder.
    auto noTemporaries = [&] {
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".hatch-"), std::string::npos) << e.path();
    };
    const fs::path archive = dir / "c.7z";
    dialogs->files = {q(dir / "big" / "one.bin"), q(dir / "big" / "two.bin")};
    dialogs->save = q(archive);
    form->component().LZMACompressStrength = hatch::TCompressStrength::NORMAL;
    EXPECT_EQ(pressingCancel([&] { form->newarchiveClick(); }), 1);
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(form->logText().contains(QStringLiteral("User canceled operation"))) << form->logText().toStdString();
    noTemporaries();

    // Made whole, then its extraction stopped: what is there is whole.
    form->component().LZMACompressStrength = hatch::TCompressStrength::SAVE;
    // The file list and the archive name are still set from the cancelled run. That run left no
    // file, so no question about replacing comes up.
    form->newarchiveClick();
    ASSERT_TRUE(fs::exists(archive));
    dialogs->open = q(archive);
    form->listarchiveClick();

    // The program made of it: none is left, and the archive stays.
    const std::string before = testing_support::readFile(archive);
    // The conversion needs the module, so this part runs only where one is installed.
    if (fs::exists(form->component().SFXModule)) {
        EXPECT_EQ(pressingCancel([&] { form->Button2Click(); }), 1);
        EXPECT_FALSE(fs::exists(dir / "c.exe"));
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary
        // content.
        EXPECT_TRUE(testing_support::readFile(archive) == before);
        noTemporaries();
    }

    // No selection means that both files are to be extracted, so a cancellation can fall between
    // them or inside one.
    form->list()->clearSelection();
    dialogs->folderAnswer = q(dir / "out");
    EXPECT_EQ(pressingCancel([&] { form->extractarchiveClick(); }), 1);
    EXPECT_TRUE(form->logText().contains(QStringLiteral("User canceled operation"))) << form->logText().toStdString();
    const auto made = readTree(dir / "out");
    // At most one of the two files may be there. It is compared with its source below, since a
    // file under its final name has to be complete.
    EXPECT_LT(made.size(), 2u);
    for (const auto& [name, content] : made)
        EXPECT_TRUE(content == testing_support::readFile(dir / "big" / fs::path(name).filename())) << name << " is half made";
    noTemporaries();
}
