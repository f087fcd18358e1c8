// The window edits the archives other programs read (TAR, compressed TAR, 7z, ZIP) as it edits its
// own: files dropped on it are added, the Delete key deletes, an entry opened from inside a folder
// and saved in its editor goes back under its full name; tar, bsdtar and 7z read the results.
#include "ui_actions.h"
#include "ui_fixtures.h"
#include "window_fixtures.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMouseEvent>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;
using window_tests::MainWindowTest;
using namespace window_tests::ui_actions;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Needs the command-line program and also the 7z.so library in one of two folders. Tests leave out
// their 7z round when either is absent.
bool have7z() {
    return testing_support::haveProgram("7z") &&
           (fs::exists("/usr/lib/p7zip/7z.so") || fs::exists("/usr/lib/7zip/7z.so"));
}

/// How one kind is made, listed and read by its standard tool.
struct Kind {
    // Appended to "box" to form the file name, so ".tar.gz" gives box.tar.gz.
    const char* suffix;
    std::vector<std::string> make; // arguments after the archive's name is put in at {}
    // The helpers below also branch on this text: "7z" and "zip" have their own commands and any
    // other value is handled with tar.
    const char* tool;              // the program that makes and reads it
};

// Only an argument that is exactly "{}" is replaced: {"-cf", "{}", "tree"} becomes -cf, the
// archive's full path, tree.
std::vector<std::string> makeArgs(const Kind& k, const fs::path& archive) {
    std::vector<std::string> args;
    for (const auto& a : k.make) args.push_back(a == "{}" ? archive.string() : a);
    return args;
}

/// The listing the standard tool gives ("tar -tvf", "7z l -slt", "zipinfo").
std::string listing(const Kind& k, const fs::path& archive) {
    // The tool's exit status is not looked at, so a failed listing shows up only as text that
    // lacks what the caller searches for.
    std::string out;
    const std::string tool = k.tool;
    if (tool == "7z") run("7z", {"l", "-slt", archive.string()}, &out);
    else if (tool == "zip") run("zipinfo", {archive.string()}, &out);
    else run("tar", {"-tvf", archive.string()}, &out);
    return out;
}

/// The entry names ending in `leaf`, as the standard tool lists them.
std::vector<std::string> namesEndingIn(const Kind& k, const fs::path& archive, const std::string& leaf) {
    std::string out;
    const std::string tool = k.tool;
    // With -ba 7z leaves out its header, which has a "Path = " line for the archive itself that
    // would otherwise be taken for an entry.
    if (tool == "7z") run("7z", {"l", "-slt", "-ba", archive.string()}, &out);
    else if (tool == "zip") run("zipinfo", {"-1", archive.string()}, &out);
    else run("tar", {"-tf", archive.string()}, &out);
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        // A last line without a newline runs to the end of the text; at then moves past the size
        // and the loop stops.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        at = end + 1;
        if (tool == "7z") {
            // Technical listings print many properties per entry, and only the path lines matter.
            // "Path = tree/docs/a.txt" loses its first 7 characters and leaves the name.
            if (!line.starts_with("Path = ")) continue;
            line.erase(0, 7);
        }
        // A plain suffix test, so "a.txt" finds both "tree/docs/a.txt" and a stray top-level
        // "a.txt". That is how callers notice an entry stored twice or under its short name.
        if (line.ends_with(leaf)) names.push_back(line);
    }
    return names;
}

/// One entry's bytes as the standard tool extracts them.
std::string entryBytes(const Kind& k, const fs::path& archive, const std::string& entry) {
    // Each tool writes the entry to standard output, so nothing is unpacked on disk. The exit
    // status is ignored, which lets callers poll: an attempt that fails simply does not match yet.
    std::string out;
    const std::string tool = k.tool;
    if (tool == "7z") run("7z", {"x", "-so", archive.string(), entry}, &out);
    else if (tool == "zip") run("unzip", {"-p", archive.string(), entry}, &out);
    else run("tar", {"-xOf", archive.string(), entry}, &out);
    return out;
}

/// Hidden files beside the archive (a temporary a rewrite left behind).
std::vector<std::string> hiddenFiles(const fs::path& folder) {
    // Looks at the folder itself, not below it, and returns the names so that a caller can require
    // the list to be empty.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
    return out;
}

// Gives the index in the list as currently shown, or -1. Names must match in full once outer
// spaces are trimmed, so in the folder view the short name has to be passed.
int rowNamed(window::frmMain& main, const std::string& name) {
    const QStringList names = shownNames(main);
    for (int i = 0; i < names.size(); ++i)
        if (names[i].trimmed().toStdString() == name) return i;
    return -1;
}

// Holds the source tree under src, files to be added under in, and the archives alone under box,
// so that anything hidden found in box comes from an edit.
class ForeignEditWindow : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        fs::create_directories(dir / "src/tree/docs");
        // Made executable just below, so the archive holds a mode that a careless rewrite would
        // lose.
        writeFile(dir / "src/tree/run.sh", "#!/bin/sh\necho run\n");
        ::chmod((dir / "src/tree/run.sh").c_str(), 0755);
        writeFile(dir / "src/tree/docs/a.txt", "alpha in docs");
        // The target is relative and stored as the text "run.sh", which is what tar later lists
        // behind the arrow.
        fs::create_symlink("run.sh", dir / "src/tree/link");
        writeFile(dir / "in/added.txt", "added from the window");
        fs::create_directories(dir / "box");
        main->load("");
        showActive(*main);
    }

    /// Makes the archive with the standard tool and opens it in the window.
    fs::path makeAndOpen(const Kind& k) {
        const fs::path archive = dir / "box" / (std::string("box") + k.suffix);
        std::string out;
        // Runs inside src so that the entries are named from "tree/" on, without the temporary
        // folder's path.
        EXPECT_EQ(run(k.tool, makeArgs(k, archive), &out, dir / "src"), 0) << out;
        ::chmod(archive.c_str(), 0640);
        // The archive was given mode 0640 just before, an unusual value for a new file, so later
        // checks can tell a kept mode from a default one.
        EXPECT_TRUE(main->commands().openPath(archive.string()));
        // Brings the model's rows into the widgets; the helpers that find and select rows work on
        // what the list shows.
        main->showModel();
        return archive;
    }
};

const Kind kTar{".tar", {"-cf", "{}", "tree"}, "tar"};
const Kind kTarGz{".tar.gz", {"-czf", "{}", "tree"}, "tar"};
const Kind kTarXz{".tar.xz", {"-cJf", "{}", "tree"}, "tar"};
// -snl stores symbolic links as links instead of the files they point to, and -bd turns off the
// progress indicator.
const Kind k7z{".7z", {"a", "-snl", "-bd", "{}", "tree"}, "7z"};
// -r descends into the folder, -y stores symbolic links as links and -q keeps the tool quiet.
const Kind kZip{".zip", {"-qry", "{}", "tree"}, "zip"};

TEST_F(ForeignEditWindow, FilesDroppedAreAddedAndTheDeleteKeyDeletesOnTarAndSevenZip) {
    for (const Kind& k : {kTar, kTarGz, kTarXz, k7z}) {
        SCOPED_TRACE(k.suffix);
        if (std::string(k.tool) == "7z" && !have7z()) {
            std::cerr << "7z or the 7-Zip library missing: the 7z round is skipped\n";
            // Goes on with the loop instead of using GTEST_SKIP, which would leave the whole test
            // and mark the tar rounds as skipped too.
            continue;
        }
        const fs::path archive = makeAndOpen(k);
        // The Edit menu is offered, with Add Files and Delete File.
        EXPECT_TRUE(main->mnDUN->menuAction()->isVisible());
        EXPECT_TRUE(main->mnDUN->isEnabled());
        EXPECT_TRUE(main->commands().editable());
        const std::string before = listing(k, archive);
        // The pop-up menu: the extractions, the text editor and the edits.
        selectShown(*main, 0);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10), Qt::RightButton, Qt::NoButton,
                            Qt::NoModifier);
        // The release is sent straight to the viewport, where the list receives its mouse events.
        // The actions are then read while the menu is up, before it is closed.
        QApplication::sendEvent(main->lvList->viewport(), &release);
        QStringList offered;
        for (QAction* a : main->MenuKLIK->actions())
            if (a->isVisible() && !a->isSeparator()) offered << a->text();
        main->MenuKLIK->close();
        // The whole list is compared, so an extra visible action, a missing one or a changed order
        // fails the test.
        EXPECT_EQ(offered, (QStringList{QStringLiteral("View with Notepad"), QStringLiteral("Extract Selected"),
                                        QStringLiteral("Extract All"), QStringLiteral("Add Files"),
                                        QStringLiteral("Delete Selected")}));

        QMimeData* files = filesData({dir / "in/added.txt"});
        EXPECT_TRUE(dropOn(main->lvList->viewport(), files));
        // The test still owns the dropped data after the drop and frees it here.
        delete files;
        const std::string added = listing(k, archive);
        EXPECT_TRUE(has(added, "added.txt")) << added;
        // The file came from the folder "in" but is stored at the top level under its bare name.
        EXPECT_EQ(entryBytes(k, archive, "added.txt"), "added from the window");
        EXPECT_EQ(entryBytes(k, archive, "tree/docs/a.txt"), "alpha in docs");
        EXPECT_EQ(entryBytes(k, archive, "tree/run.sh"), "#!/bin/sh\necho run\n");
        if (std::string(k.tool) == "tar") {
            // run.sh is the one regular file with this mode; folders start with "d" in tar's
            // listing and cannot match by accident.
            EXPECT_TRUE(has(added, "-rwxr-xr-x")) << added; // run.sh keeps its mode
            EXPECT_TRUE(has(added, "tree/link -> run.sh")) << added;
        } else {
            // For 7z only the link's presence is checked, not its target.
            EXPECT_TRUE(has(added, "Path = tree/link")) << added;
        }
        // The kind, mode and place of the archive are kept; the list shows it as it now is.
        std::string out;
        if (std::string(k.suffix) == ".tar.gz") {
            // Shows that the rewritten file is still compressed as its suffix says, and not a
            // plain tar under the old name.
            EXPECT_EQ(run("gzip", {"-t", archive.string()}, &out), 0) << out;
        }
        if (std::string(k.suffix) == ".tar.xz") {
            EXPECT_EQ(run("xz", {"-t", archive.string()}, &out), 0) << out;
        }
        const bool tar = std::string(k.tool) == "tar";
        // A second reader checks the result: bsdtar, which recognizes the compression by itself,
        // for the tar kinds, and 7z's own test command for 7z.
        EXPECT_EQ(run(tar ? "bsdtar" : "7z", {tar ? "-tf" : "t", archive.string()}, &out), 0) << out;
        EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms(0640));
        EXPECT_GE(rowNamed(*main, "added.txt"), 0) << shownNames(*main).join(QLatin1Char(',')).toStdString();
        EXPECT_TRUE(hiddenFiles(dir / "box").empty());

        // The Delete key, after the question: the selected entry goes, the rest stays.
        const int row = rowNamed(*main, "tree/docs/a.txt");
        ASSERT_GE(row, 0) << shownNames(*main).join(QLatin1Char(',')).toStdString();
        selectShown(*main, row);
        main->lvList->setFocus();
        {
            // Has to exist before the key is pressed, since the question comes up while the key is
            // handled. The inner block ends its life before the checks that follow.
            BoxAnswerer yes(QMessageBox::Yes);
            QTest::keyClick(main->lvList, Qt::Key_Delete);
            EXPECT_FALSE(yes.texts.isEmpty());
        }
        const std::string after = listing(k, archive);
        EXPECT_FALSE(has(after, "tree/docs/a.txt")) << after;
        EXPECT_TRUE(has(after, "tree/run.sh")) << after;
        EXPECT_TRUE(has(after, "added.txt")) << after;
        EXPECT_EQ(entryBytes(k, archive, "added.txt"), "added from the window");
        // A negative row means that the window's list has dropped the entry too, not just the file
        // on disk.
        EXPECT_LT(rowNamed(*main, "tree/docs/a.txt"), 0);
        EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms(0640));
        EXPECT_TRUE(hiddenFiles(dir / "box").empty());
        EXPECT_NE(before, after);
        fs::remove(archive);
    }
}

TEST_F(ForeignEditWindow, AFailedRewriteLeavesTheArchiveAsItWas) {
    // Two faults: an added file nobody may read (not for root, who reads every file), and a disk
    // that takes no file larger than the archive (a file-size limit).
    writeFile(dir / "in/secret.txt", "nobody reads this");
    ::chmod((dir / "in/secret.txt").c_str(), 0);
    // Pseudo-random bytes up to 3 MiB. They hardly compress, so the file runs into the size limit
    // in the .tar.gz and 7z rounds as well as in plain tar.
    std::string big;
    for (std::uint32_t x = 7; big.size() < (std::size_t{3} << 20);) {
        // The arithmetic wraps at 32 bits and the top byte is used: from 7 the next x is
        // 3429651764, which gives the byte 204. The fixed start makes each run use the same data.
        x = x * 1103515245u + 12345u;
        big.push_back(static_cast<char>(x >> 24));
    }
    writeFile(dir / "in/big.bin", big);
    struct Fault {
        const char* name;
        const char* file;
        // True for the fault made by lowering the process's file-size limit, false for the one
        // that lies in the file itself.
        bool limit;
    };
    const Fault faults[] = {{"unreadable", "in/secret.txt", false}, {"file size limit", "in/big.bin", true}};
    for (const Kind& k : {kTar, kTarGz, k7z}) {
        if (std::string(k.tool) == "7z" && !have7z()) continue;
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(k.suffix) + " " + f.name);
            // Root can read a file of mode 0, so the add would succeed and there would be no fault
            // to test.
            if (!f.limit && ::geteuid() == 0) continue;
            const fs::path archive = makeAndOpen(k);
            const std::string before = readFile(archive);
            // The rows as shown before the failed add, to be compared with the list after it.
            const QStringList rows = shownNames(*main);
            rlimit old{};
            ::getrlimit(RLIMIT_FSIZE, &old);
            // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the
            // write fails with an error that the program has to handle. The old handler is kept
            // for restoring.
            auto handler = std::signal(SIGXFSZ, SIG_IGN);
            if (f.limit) {
                // Leaves 64 KiB above the archive's size: a 10,240-byte archive gives a limit of
                // 75,776, far below the 3,145,728 bytes of big.bin. Only the soft limit is
                // lowered, so it can be raised again without privileges.
                const rlimit small{static_cast<rlim_t>(before.size() + 65536), old.rlim_max};
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            }
            BoxAnswerer ok(QMessageBox::Ok);
            // A good file goes in together with the faulty one, and neither may end up in the
            // archive. The call returns true even so; the failure is judged by the message and the
            // bytes on disk.
            EXPECT_TRUE(main->commands().addPaths({(dir / "in/added.txt").string(), (dir / f.file).string()}));
            QApplication::processEvents();
            // The limit holds for the whole process, so it is lifted before anything else writes a
            // file.
            if (f.limit) ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, handler);
            const QString said = ok.texts.join(QLatin1Char('\n'));
            EXPECT_FALSE(said.isEmpty());
            // Only the unreadable file has to be named in the message; for the size limit any
            // message will do.
            if (!f.limit) {
                EXPECT_TRUE(said.contains(QStringLiteral("secret.txt"))) << said.toStdString();
            }
            // Compared inside EXPECT_TRUE so that a mismatch prints the message shown to the user
            // and not the archive's binary contents.
            EXPECT_TRUE(readFile(archive) == before) << said.toStdString();
            EXPECT_TRUE(hiddenFiles(dir / "box").empty());
            main->showModel();
            EXPECT_EQ(shownNames(*main), rows);
            fs::remove(archive);
        }
    }
    ::chmod((dir / "in/secret.txt").c_str(), 0600);
}

TEST_F(ForeignEditWindow, TheEditMenuIsNotOfferedForAKindThatIsNotEdited) {
    // The archive cannot be made without lz4 and this test has no other round, so here the whole
    // test is skipped.
    if (!testing_support::haveProgram("lz4")) GTEST_SKIP() << "lz4 is not installed";
    std::string out;
    ASSERT_EQ(run("tar", {"-cf", (dir / "box/plain.tar").string(), "tree"}, &out, dir / "src"), 0) << out;
    // The same tar contents wrapped in lz4: the window can open and list them, which separates
    // "not edited" from "not readable".
    ASSERT_EQ(run("lz4", {"-q", (dir / "box/plain.tar").string(), (dir / "box/box.tar.lz4").string()}, &out), 0) << out;
    ASSERT_TRUE(main->commands().openPath((dir / "box/box.tar.lz4").string()));
    main->showModel();
    EXPECT_FALSE(shownNames(*main).isEmpty());
    EXPECT_FALSE(main->mnDUN->menuAction()->isVisible());
    EXPECT_FALSE(main->commands().editable());
    // Asked anyway (a stale menu), it says why and changes nothing.
    const std::string before = readFile(dir / "box/box.tar.lz4");
    BoxAnswerer ok(QMessageBox::Ok);
    main->commands().addPaths({(dir / "in/added.txt").string()});
    QApplication::processEvents();
    EXPECT_TRUE(ok.texts.join(QLatin1Char('\n')).contains(QStringLiteral("are not edited"))) << ok.texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(readFile(dir / "box/box.tar.lz4") == before);
}

TEST_F(ForeignEditWindow, AnEntryInsideAFolderSavedInItsEditorUpdatesTheArchiveUnderItsFullName) {
    // A test "editor": rewrites the file it is given a moment after it starts.
    const fs::path editor = dir / "bin" / "test-editor";
    // The pause puts the save after the launch, so the change has to be noticed while the window
    // is running. The redirection overwrites the very file passed as $1.
    writeFile(editor, "#!/bin/sh\nsleep 0.3\nprintf 'alpha, edited in the editor' > \"$1\"\n");
    fs::permissions(editor, fs::perms::owner_all);
    testing_support::ScopedEnv env;
    // No desktop default for text: the editor named in VISUAL is the one started.
    for (const char* v : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
        env.set(v, (dir / "xdg").string());
    env.set("VISUAL", editor.string());
    for (const Kind& k : {kZip, kTar, kTarGz, k7z}) {
        SCOPED_TRACE(k.suffix);
        if (std::string(k.tool) == "7z" && !have7z()) continue;
        if (!testing_support::haveProgram(k.tool) || !testing_support::haveProgram("unzip")) continue;
        const fs::path archive = makeAndOpen(k);
        const int row = rowNamed(*main, "tree/docs/a.txt");
        ASSERT_GE(row, 0) << shownNames(*main).join(QLatin1Char(',')).toStdString();
        selectShown(*main, row);
        // Must outlive the wait below: the question about updating appears only after the editor
        // has saved, while events are being processed.
        BoxAnswerer yes(QMessageBox::Yes);
        main->findChild<QAction*>(QStringLiteral("mnNotepad"))->trigger();
        // qWaitFor keeps the event loop running between polls, so the window can notice the save,
        // ask and rewrite the archive. It gives up after 10 seconds and returns false.
        const bool updated = QTest::qWaitFor(
            [&] { return entryBytes(k, archive, "tree/docs/a.txt") == "alpha, edited in the editor"; }, 10000);
        ASSERT_TRUE(updated) << yes.texts.join(QLatin1Char('\n')).toStdString();
        ASSERT_FALSE(yes.texts.isEmpty());
        // The question has to give the full path, though the editor was given just a file on disk.
        EXPECT_TRUE(yes.texts.front().contains(QStringLiteral("Update [tree/docs/a.txt]"))) << yes.texts.front().toStdString();
        // Under its full name, once; the others as they were.
        EXPECT_EQ(namesEndingIn(k, archive, "a.txt"), (std::vector<std::string>{"tree/docs/a.txt"})) << listing(k, archive);
        EXPECT_EQ(entryBytes(k, archive, "tree/run.sh"), "#!/bin/sh\necho run\n");
        EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms(0640));
        EXPECT_TRUE(hiddenFiles(dir / "box").empty());
        QTest::qWait(400); // the watcher settles before the next archive opens
        fs::remove(archive);
    }
}

} // namespace

namespace {

// The same round trip for the program's own two formats, started from inside a folder, where the
// list shows only the last part of the name.
TEST_F(ForeignEditWindow, AnOwnEntryOpenedInTheFolderViewIsUpdatedUnderItsFullName) {
    const fs::path editor = dir / "bin" / "test-editor";
    writeFile(editor, "#!/bin/sh\nsleep 0.3\nprintf 'deep, edited in the editor' > \"$1\"\n");
    fs::permissions(editor, fs::perms::owner_all);
    testing_support::ScopedEnv env;
    for (const char* v : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
        env.set(v, (dir / "xdg").string());
    env.set("VISUAL", editor.string());
    for (const bool dun : {false, true}) {
        SCOPED_TRACE(dun ? "DUN" : "KEL");
        const fs::path archive = window_tests::makeArchive(dir / (dun ? "own-dun" : "own-kel"), dir / (dun ? "box/t.dun" : "box/t.kel"),
                                                           {{"docs/deep.txt", "deep"}, {"top.txt", "top"}}, dun);
        ASSERT_TRUE(main->commands().openPath(archive.string()));
        main->setFolderView(true);
        main->showModel();
        main->activateRow(0); // into docs
        // Proves that the short name is what is selected, so the full one must come from somewhere
        // other than the shown text.
        ASSERT_EQ(shownNames(*main), (QStringList{QStringLiteral("deep.txt")}));
        selectShown(*main, 0);
        BoxAnswerer yes(QMessageBox::Yes);
        main->findChild<QAction*>(QStringLiteral("mnNotepad"))->trigger();
        std::string out;
        const bool updated = QTest::qWaitFor([&] {
            // Emptied before each poll, so the comparison sees one run's output only.
            out.clear();
            // The command-line program reads the entry back independently of the window. It is
            // asked with a forward slash, while the window shows the same name with a backslash.
            run((testing_support::binDir() / "bramble-cli").string(), {"extract", "--stdout", archive.string(), "docs/deep.txt"}, &out);
            return out == "deep, edited in the editor";
        }, 10000);
        ASSERT_TRUE(updated) << out << yes.texts.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(yes.texts.front().contains(QStringLiteral("Update [docs\\deep.txt]"))) << yes.texts.front().toStdString();
        main->setFolderView(false);
        // Back in the flat list both entries must be there, in this order and with the full name
        // restored. Turning the folder view off also resets it for the next round.
        EXPECT_EQ(shownNames(*main), (QStringList{QStringLiteral("top.txt"), QStringLiteral("docs\\deep.txt")}));
        QTest::qWait(400);
    }
}

} // namespace

namespace {

TEST_F(ForeignEditWindow, AnEntryOpenedWithItsApplicationByADoubleClickIsUpdatedWhenSaved) {
    // A test desktop opener: its "application" saves the file a moment after it was handed over.
    const fs::path opener = dir / "bin" / "xdg-open";
    // The save runs in a background subshell and the opener itself exits at once, so the end of
    // the started process says nothing about whether the file is finished.
    writeFile(opener, "#!/bin/sh\n(sleep 0.3; printf 'saved by its application' > \"$1\") &\nexit 0\n");
    fs::permissions(opener, fs::perms::owner_all);
    testing_support::ScopedEnv env;
    // Placed first in PATH so that this xdg-open is found before an installed one; the rest stays
    // so that tar, 7z and sleep can still be found.
    env.set("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
    for (const Kind& k : {kTarXz, k7z}) {
        SCOPED_TRACE(k.suffix);
        if (std::string(k.tool) == "7z" && !have7z()) continue;
        const fs::path archive = makeAndOpen(k);
        const int row = rowNamed(*main, "tree/docs/a.txt");
        ASSERT_GE(row, 0) << shownNames(*main).join(QLatin1Char(',')).toStdString();
        selectShown(*main, row);
        // Answers the update question, which arrives during the wait and not during the
        // double-click.
        BoxAnswerer yes(QMessageBox::Yes);
        // The list's double-click, as the view reports it.
        emit main->lvList->doubleClicked(main->lvList->model()->index(row, 0));
        const bool updated = QTest::qWaitFor(
            [&] { return entryBytes(k, archive, "tree/docs/a.txt") == "saved by its application"; }, 10000);
        ASSERT_TRUE(updated) << yes.texts.join(QLatin1Char('\n')).toStdString();
        ASSERT_EQ(yes.texts.size(), 1) << yes.texts.join(QLatin1Char('\n')).toStdString(); // the question only
        // Exactly one match shows that the old entry was replaced and no second "a.txt" was added
        // at the top level.
        EXPECT_EQ(namesEndingIn(k, archive, "a.txt"), (std::vector<std::string>{"tree/docs/a.txt"}));
        EXPECT_EQ(entryBytes(k, archive, "tree/run.sh"), "#!/bin/sh\necho run\n");
        QTest::qWait(400);
        fs::remove(archive);
    }
}

} // namespace

namespace {

// Here the folder view meets archives whose full names use forward slashes, with two levels to
// walk down: tree, then docs.
TEST_F(ForeignEditWindow, AForeignEntryOpenedInTheFolderViewIsUpdatedUnderItsFullName) {
    const fs::path editor = dir / "bin" / "test-editor";
    writeFile(editor, "#!/bin/sh\nsleep 0.3\nprintf 'edited in the folder view' > \"$1\"\n");
    fs::permissions(editor, fs::perms::owner_all);
    testing_support::ScopedEnv env;
    for (const char* v : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
        env.set(v, (dir / "xdg").string());
    env.set("VISUAL", editor.string());
    for (const Kind& k : {kTar, k7z}) {
        SCOPED_TRACE(k.suffix);
        if (std::string(k.tool) == "7z" && !have7z()) continue;
        const fs::path archive = makeAndOpen(k);
        main->setFolderView(true);
        for (const char* folder : {"tree", "docs"}) {
            // Searched anew at each level, because entering a folder replaces the rows that are
            // shown.
            const int row = rowNamed(*main, folder);
            ASSERT_GE(row, 0) << shownNames(*main).join(QLatin1Char(',')).toStdString();
            main->activateRow(row);
        }
        // Inside docs the entry is listed by its last part, so the full name used elsewhere would
        // not be found.
        const int row = rowNamed(*main, "a.txt");
        ASSERT_GE(row, 0) << shownNames(*main).join(QLatin1Char(',')).toStdString();
        selectShown(*main, row);
        BoxAnswerer yes(QMessageBox::Yes);
        main->findChild<QAction*>(QStringLiteral("mnNotepad"))->trigger();
        // Polls by the full name, so an update stored under the short name would never satisfy it
        // and the wait would run out.
        const bool updated = QTest::qWaitFor(
            [&] { return entryBytes(k, archive, "tree/docs/a.txt") == "edited in the folder view"; }, 10000);
        ASSERT_TRUE(updated) << yes.texts.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(namesEndingIn(k, archive, "a.txt"), (std::vector<std::string>{"tree/docs/a.txt"}));
        // The view setting belongs to the window and outlasts the archive, so it is put back
        // before the next kind is opened.
        main->setFolderView(false);
        QTest::qWait(400);
        fs::remove(archive);
    }
}

} // namespace
