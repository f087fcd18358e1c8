// The window's desktop habits without a display: Cancel in the busy window at each long operation,
// the password kept for the open archive, the folder view, and updating an archive with an entry
// edited outside.
#include "common/window_model.h"
#include "platform/platform.h"
#include "rar/rar_window.h"
#include "rar/unrar.h"
#include "window/commands.h"
#include "window/engines.h"
#include "window/new_archive.h"
#include "window_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using common::ScriptedInteraction;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using window_tests::makeArchive;
using window_tests::filesBelow;
using window_tests::noise;
using window_tests::RecordingSurface;
namespace fs = std::filesystem;

namespace {

// Tests drive the command object directly, as the window would: they load ui with the answers the
// user will give, call a command, then look at model.rows, ui.messages and the files on disk.
// GoogleTest builds a new fixture for each test, so state carries over only inside one test, where
// loops must clear or refill the scripted answers themselves.
class DesktopLogicTest : public ::testing::Test {
protected:
    // The members below, engines and commands included, are constructed before SetUp runs, so
    // whatever reads these variables in a constructor would not see the values set here.
    void SetUp() override {
        ::setenv("BRAMBLE_HOME", (dir.path() / "home").c_str(), 1);
        ::setenv("BRAMBLE_THREADS", "1", 1);
        model.SetupduN();
    }
    // setenv changes the whole process, so without this a later test in the same program would
    // still be pointed at this test's folder.
    void TearDown() override {
        ::unsetenv("BRAMBLE_HOME");
        ::unsetenv("BRAMBLE_THREADS");
    }
    // Replaces the selection instead of adding to it. The numbers are positions in model.rows at
    // the time of the call, so they must be worked out anew after a command that reorders the
    // list; at() throws on a row that does not exist.
    void select(std::initializer_list<std::size_t> rows) {
        for (auto& r : model.rows) r.selected = false;
        for (auto i : rows) model.rows.at(i).selected = true;
    }
    // The first column of the rows in list order, so comparing the result checks the order as well
    // as the names. The text is what the list shows, not the stored path: docs/d.txt appears as
    // docs\d.txt, and a.txt in a TAR as " a.txt" with a leading space.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& r : model.rows) out.push_back(r.texts.at(0));
        return out;
    }

    TempDir dir;
    common::WindowModel model;
    ScriptedInteraction ui;
    std::unique_ptr<window::Engines> engines = window::makeEngines();
    RecordingSurface surface;
    // Must stay the last member: it is built from the four above, and members are initialised in
    // the order they are declared and destroyed in the reverse order.
    window::Commands commands{model, ui, *engines, surface};
};

} // namespace

TEST_F(DesktopLogicTest, CancelStopsEachOperationAndLeavesNothingHalfMade) {
    // 6u << 20 is 6 MiB, or 6291456 bytes. The two entries have to be large enough for several
    // progress calls to fall inside them, or there would be no middle to stop in.
    const std::string one = noise(6u << 20, 1), two = noise(5u << 20, 2);
    const auto archive = makeArchive(dir / "src", dir / "big.kel", {{"one.bin", one}, {"two.bin", two}, {"s.txt", "s"}});
    ASSERT_TRUE(commands.openPath(archive.string()));
    ASSERT_EQ(model.rows.size(), 3u);
    const std::string before = readFile(archive);
    // What a complete extraction must give, name to content, in the same form that filesBelow
    // returns, so the two can be compared directly.
    const std::map<std::string, std::string> whole = {{"one.bin", one}, {"two.bin", two}, {"s.txt", "s"}};

    // A cancelAt above 0 is the number of the progress call at which Cancel is pressed. 0 means
    // that the place is worked out from a full run first, so run may be called twice and has to
    // queue its own folder every time.
    struct Case {
        const char* name;
        int cancelAt;
        std::function<void()> run;
        fs::path out;
    };
    fs::create_directories(dir / "all");
    fs::create_directories(dir / "selected");
    const std::vector<Case> cases = {
        {"extract all, in the first entry", 3,
         [&] {
             // For this kind of archive Extract All makes a subfolder named after the archive, so
             // big.kel lands in all/big, while Extract Selected writes straight into the chosen
             // folder. The out paths of the two cases differ for that reason.
             ui.folders.push_back(dir / "all");
             commands.extractAll();
         },
         dir / "all" / "big"},
        {"extract selected, in the second entry", 0,
         [&] {
             select({0, 1, 2});
             ui.folders.push_back(dir / "selected");
             // the first entry's calls, then a few of the second's
             commands.extractSelected();
         },
         dir / "selected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Count the progress calls of a whole run first, to press Cancel in its middle.
        ui.cancelAtProgressCall = c.cancelAt > 0 ? c.cancelAt : -1;
        // The full run happens with cancelAtProgressCall at -1, so it is not stopped and its calls
        // can be counted.
        if (c.cancelAt == 0) {
            c.run();
            const int calls = ui.progressCalls;
            ASSERT_GT(calls, 6);
            // The full run has left three whole files here. Without emptying the folder they would
            // be taken for the work of the stopped run, and the check for fewer than three files
            // would fail.
            fs::remove_all(c.out);
            fs::create_directories(c.out);
            // Multiplying first keeps the integer division useful: 40 calls give 30, and 7 give 5.
            // If the calls follow the bytes, the 6 MiB entry ends after about 6/11 of them, or 55
            // percent, so three quarters falls inside the second entry.
            ui.cancelAtProgressCall = calls * 3 / 4;
        }
        c.run();
        bool temporaries = false;
        const auto made = filesBelow(c.out, &temporaries);
        EXPECT_FALSE(temporaries);
        // How many entries were finished before the stop is left open; what matters is that some
        // are missing and that those present are complete, byte for byte.
        EXPECT_LT(made.size(), whole.size()); // it stopped
        for (const auto& [name, content] : made) {
            ASSERT_TRUE(whole.count(name)) << name;
            EXPECT_TRUE(content == whole.at(name)) << name << " is half made";
        }
        EXPECT_FALSE(ui.busyVisible);
    }

    // The next operation runs whole: a stop counts for the operation it was asked in.
    ui.cancelAtProgressCall = -1;
    ui.folders.push_back(dir / "all");
    commands.extractAll();
    EXPECT_EQ(filesBelow(dir / "all" / "big"), whole);

    // Add Files: the archive stays as it was.
    writeFile(dir / "add" / "a.bin", noise(3u << 20, 3));
    writeFile(dir / "add" / "b.bin", noise(3u << 20, 4));
    // The outer list holds one answer per file dialog and the inner one the files picked in it, so
    // this is a single dialog with two files chosen.
    ui.fileChoices = {{dir / "add" / "a.bin", dir / "add" / "b.bin"}};
    ui.cancelAtProgressCall = 2;
    commands.addFiles();
    EXPECT_TRUE(readFile(archive) == before);
    // The list is checked apart from the file, since a command could leave the archive alone and
    // still show rows for files that were never added.
    EXPECT_EQ(names(), (std::vector<std::string>{"one.bin", "two.bin", "s.txt"}));
    bool temporaries = false;
    // The returned files are not needed here, just the flag. The search starts at the test's root
    // folder, because a rewrite may put its temporary beside the archive and not in an output
    // folder.
    filesBelow(dir.path(), &temporaries);
    EXPECT_FALSE(temporaries);

    // A new archive: none is made.
    window::NewArchiveModel d(false);
    d.addSingleFilePath((dir / "add" / "a.bin").string(), ui);
    d.addSingleFilePath((dir / "add" / "b.bin").string(), ui);
    d.txtPath = (dir / "made.kel").string();
    ui.cancelAtProgressCall = 2;
    commands.newArchiveOk(d);
    EXPECT_FALSE(fs::exists(dir / "made.kel"));
    filesBelow(dir.path(), &temporaries);
    EXPECT_FALSE(temporaries);
}

TEST_F(DesktopLogicTest, CancelledConversionWritesNoProgram) {
    const auto archive = makeArchive(dir / "src", dir / "set.dun", {{"a.txt", "alpha"}}, true);
    ASSERT_TRUE(commands.openPath(archive.string()));
    ui.answers = {common::Answer::Yes};
    ui.cancelAtProgressCall = 1;
    commands.convertArchive();
    EXPECT_FALSE(fs::exists(dir / "set.exe"));
    ui.cancelAtProgressCall = -1;
    ui.answers = {common::Answer::Yes};
    commands.convertArchive();
    EXPECT_TRUE(fs::exists(dir / "set.exe"));
}

// The proof is the prompt counter: it is set to 0 before the opening, must be 1 after it, and must
// still be 1 after five commands that need the password. The whole sequence runs once for each of
// the two archive formats.
TEST_F(DesktopLogicTest, PasswordGivenAtOpeningIsKeptWhileTheArchiveIsOpen) {
    for (bool dun : {false, true}) {
        SCOPED_TRACE(dun ? "DUN" : "KEL");
        const std::string secret = "kept-secret-42";
        const fs::path archive = dir / (dun ? "pw.dun" : "pw.kel");
        makeArchive(dir / "src", archive, {{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"p.png", "x"}}, dun, secret);
        ui.passwordPrompts = 0;
        ui.passwords = {secret};
        ASSERT_TRUE(commands.openPath(archive.string()));
        ASSERT_EQ(model.rows.size(), 3u);
        EXPECT_EQ(ui.passwordPrompts, 1);
        EXPECT_TRUE(commands.keptPassword().holds());

        // Extract All, Extract Selected, Preview, Add Files and Delete: none asks again.
        const fs::path out = dir / (dun ? "out-dun" : "out-kel");
        fs::create_directories(out);
        // Two answers, one for Extract All and one for Extract Selected. The first puts a.txt in a
        // subfolder pw, the archive's stem, and the second puts b.txt in the folder itself.
        ui.folders = {out, out};
        commands.extractAll();
        EXPECT_EQ(readFile(out / archive.stem() / "a.txt"), "alpha");
        select({1});
        commands.extractSelected();
        EXPECT_EQ(readFile(out / "b.txt"), "bravo");
        // Row 2 is p.png. The focus is set separately from the selection, which still holds row 1.
        // The entry contains just "x" and is no real picture; the point is that opening it asks
        // for no password.
        model.focusedRow = 2;
        commands.preview();
        writeFile(dir / "new.txt", "new");
        ui.fileChoices = {{dir / "new.txt"}};
        commands.addFiles();
        EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt", "p.png", "new.txt"}));
        select({0});
        ui.answers = {common::Answer::Yes};
        commands.deleteFile();
        EXPECT_EQ(names(), (std::vector<std::string>{"b.txt", "p.png", "new.txt"}));
        EXPECT_EQ(ui.passwordPrompts, 1);
        EXPECT_FALSE(ui.saw("Password Invalid"));

        // Nothing of it reaches a file of the program's.
        for (const fs::path& root : {dir.path(), platform::workingFolder()})
            for (const auto& e : fs::recursive_directory_iterator(root))
                if (e.is_regular_file()) {
                    // The scan runs while the archive is still open and its password still held,
                    // and it covers the home folder too, which lies below dir. It compares plain
                    // bytes, so it would not notice the password written in some encoded form.
                    EXPECT_EQ(readFile(e.path()).find(secret), std::string::npos) << e.path();
                }

        // Another archive drops it; opening this one again asks.
        const auto plain = makeArchive(dir / "plainsrc", dir / "plain.kel", {{"c.txt", "c"}});
        ASSERT_TRUE(commands.openPath(plain.string()));
        // The kept password belongs to one open archive. If it survived the change, the next
        // opening of the protected archive would ask nothing and the counter would stay at 1
        // instead of reaching 2.
        EXPECT_FALSE(commands.keptPassword().holds());
        ui.passwords = {secret};
        ASSERT_TRUE(commands.openPath(archive.string()));
        EXPECT_EQ(ui.passwordPrompts, 2);
    }
}

TEST_F(DesktopLogicTest, WrongPasswordAtOpeningTurnsTheArchiveCommandsOff) {
    const auto archive = makeArchive(dir / "src", dir / "pw.kel", {{"a.txt", "alpha"}}, false, "right-one");
    ui.passwords = {"wrong"};
    // The return value is not looked at; the test goes by the state of the window. A wrong
    // password must not be kept, or later commands would go on using it, and the commands stay off
    // because there are no rows to work on.
    commands.openPath(archive.string());
    EXPECT_TRUE(model.rows.empty());
    EXPECT_FALSE(commands.keptPassword().holds());
    EXPECT_FALSE(model.extractAllEnabled);
    EXPECT_FALSE(model.extractSelectedEnabled);
    EXPECT_FALSE(model.infoEnabled);
    EXPECT_FALSE(model.extractMenuEnabled);
    EXPECT_FALSE(model.editMenuEnabled);
    // The right password at the next opening turns them on again, and is kept.
    ui.passwords = {"right-one"};
    commands.openPath(archive.string());
    ASSERT_EQ(model.rows.size(), 1u);
    EXPECT_TRUE(model.extractAllEnabled);
    EXPECT_TRUE(model.editMenuEnabled);
    EXPECT_TRUE(commands.keptPassword().holds());
}

TEST_F(DesktopLogicTest, RarPasswordGivenAtListingIsKeptForExtraction) {
    if (!testing_support::haveProgram("rar")) GTEST_SKIP() << "rar missing";
    if (rar::unrarLibrary().origin == "libarchive") GTEST_SKIP() << "the RAR support in use cannot decrypt (no libunrar5)";
    writeFile(dir / "in" / "a.txt", "alpha");
    std::string output;
    // The -hp switch encrypts the names along with the contents, so the password is already needed
    // to list the archive. The one prompt therefore comes from openPath, and extractAll must
    // manage with what was given there.
    ASSERT_EQ(testing_support::run("rar", {"a", "-idq", "-hpsecret", (dir / "x.rar").string(), "a.txt"}, &output,
                                   dir / "in"),
              0)
        << output;
    ui.passwords = {"secret"};
    ui.passwordPrompts = 0;
    ASSERT_TRUE(commands.openPath((dir / "x.rar").string()));
    ASSERT_EQ(model.rows.size(), 1u);
    EXPECT_EQ(ui.passwordPrompts, 1);
    fs::create_directories(dir / "out");
    ui.folders = {dir / "out"};
    commands.extractAll();
    EXPECT_EQ(readFile(dir / "out" / "a.txt"), "alpha");
    EXPECT_EQ(ui.passwordPrompts, 1);
}

TEST_F(DesktopLogicTest, RarEntriesOfOtherPasswordsAreAskedForByName) {
    if (!testing_support::haveProgram("rar")) GTEST_SKIP() << "rar missing";
    if (rar::unrarLibrary().origin == "libarchive") GTEST_SKIP() << "the RAR support in use cannot decrypt (no libunrar5)";
    // a.txt and c.txt with one password, b.txt with another, as `rar a -p` per file makes them.
    const std::pair<const char*, const char*> files[] = {{"a.txt", "one"}, {"b.txt", "two"}, {"c.txt", "one"}};
    for (const auto& [name, password] : files) {
        writeFile(dir / "in" / name, std::string("content of ") + name);
        std::string output;
        // Running rar again on the same archive adds to it, so three runs leave one archive with
        // two passwords. With -p the names stay readable, which is why opening it below lists
        // three rows without asking.
        ASSERT_EQ(testing_support::run("rar", {"a", "-idq", std::string("-p") + password, (dir / "x.rar").string(), name},
                                       &output, dir / "in"),
                  0)
            << output;
    }
    ASSERT_TRUE(commands.openPath((dir / "x.rar").string()));
    ASSERT_EQ(model.rows.size(), 3u);
    const ScriptedInteraction::PasswordPrompt archivePrompt{std::string(common::kPasswordWindowTitle),
                                                            std::string(common::kPasswordWindowText)};
    const ScriptedInteraction::PasswordPrompt entryPrompt{std::string(rar::kEntryPasswordTitle),
                                                          rar::entryPasswordPrompt("b.txt")};
    struct Case {
        const char* label;
        std::vector<std::string> answers;
        std::vector<ScriptedInteraction::PasswordPrompt> prompts;
        bool bComesOut;
    };
    // The cases depend on their order, since the archive stays open between them. In the first,
    // "one" answers the archive's prompt and opens a.txt and c.txt, and b.txt then asks for "two".
    // In the second, "one" is still kept, so both prompts are for b.txt. The password of b.txt
    // itself is not remembered, so the third case asks for it again, and an empty answer leaves
    // that entry out.
    const Case cases[] = {
        {"the entry's own password given", {"one", "two"}, {archivePrompt, entryPrompt}, true},
        // The kept archive password answers the archive's prompt; the entry is asked for again.
        {"a wrong one, then the right one", {"three", "two"}, {entryPrompt, entryPrompt}, true},
        {"none given", {""}, {entryPrompt}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A folder of its own for each case, out0 to out2, so that a b.txt from an earlier case
        // cannot pass for the result of a later one.
        const fs::path out = dir / ("out" + std::to_string(n++));
        fs::create_directories(out);
        ui.folders = {out};
        ui.passwords = c.answers;
        ui.passwordPromptsSeen.clear();
        ui.messages.clear();
        commands.extractAll();
        // Compares titles, texts, number and order of the prompts in one go, so one question too
        // many fails here even if the files come out right.
        EXPECT_EQ(ui.passwordPromptsSeen, c.prompts);
        EXPECT_EQ(readFile(out / "a.txt"), "content of a.txt");
        EXPECT_EQ(readFile(out / "c.txt"), "content of c.txt");
        if (c.bComesOut) {
            EXPECT_EQ(readFile(out / "b.txt"), "content of b.txt");
            EXPECT_TRUE(ui.saw("RAR archive extract successfully !"));
        } else {
            EXPECT_FALSE(fs::exists(out / "b.txt"));
            EXPECT_TRUE(ui.saw("b.txt: wrong password"));
        }
    }
}

TEST_F(DesktopLogicTest, AnEditedEntryUpdatesTheArchiveInOneReplacementUnderItsFullName) {
    // The order matters below: an updated entry moves to the end of the list. After a.txt is
    // updated the rows are docs\d.txt, b.txt, a.txt, and after docs\d.txt they are b.txt, a.txt,
    // docs\d.txt, so select({2}) picks the entry just updated both times.
    const auto archive = makeArchive(dir / "src", dir / "upd.kel", {{"a.txt", "alpha"}, {"docs/d.txt", "deep"}, {"b.txt", "b"}});
    ::chmod(archive.c_str(), 0640);
    ASSERT_TRUE(commands.openPath(archive.string()));
    writeFile(dir / "edited" / "a.txt$.temp", "alpha, edited");
    // The edited file has another name on disk, a.txt$.temp; the entry takes its name from the
    // second argument and not from the file.
    ASSERT_TRUE(commands.updateEntry(archive.string(), "a.txt", (dir / "edited" / "a.txt$.temp").string()));
    EXPECT_EQ(names(), (std::vector<std::string>{"docs\\d.txt", "b.txt", "a.txt"}));
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text;
    // What is in the archive now is the edited text.
    fs::create_directories(dir / "out");
    select({2});
    ui.folders = {dir / "out"};
    commands.extractSelected();
    EXPECT_EQ(readFile(dir / "out" / "a.txt"), "alpha, edited");
    // 0640 was set before the update. A replacement written as a new file would get its mode from
    // the umask, so the rewrite has to carry the old mode over.
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms(0640));
    bool temporaries = false;
    filesBelow(dir.path(), &temporaries);
    EXPECT_FALSE(temporaries);

    // An entry inside a folder goes back under its full name.
    writeFile(dir / "edited" / "d.txt$.temp", "deep, edited");
    // The entry is given as the list shows it, with a backslash. Extract Selected then writes it
    // as out/d.txt without its folder, so it is the check of names() that proves the folder was
    // kept in the archive.
    ASSERT_TRUE(commands.updateEntry(archive.string(), "docs\\d.txt", (dir / "edited" / "d.txt$.temp").string()));
    EXPECT_EQ(names(), (std::vector<std::string>{"b.txt", "a.txt", "docs\\d.txt"}));
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text;
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    select({2});
    ui.folders = {dir / "out"};
    commands.extractSelected();
    EXPECT_EQ(readFile(dir / "out" / "d.txt"), "deep, edited");
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms(0640));

    // Refused, the archive as it was: an archive no longer open.
    const std::string before = readFile(archive);
    ui.messages.clear();
    const auto other = makeArchive(dir / "src2", dir / "other.kel", {{"o.txt", "o"}});
    commands.openPath(other.string());
    // other.kel is the open archive now, so an edit that belongs to upd.kel arrives too late. It
    // must end in one message that names the entry and leave upd.kel as the two earlier updates
    // made it.
    commands.updateEntry(archive.string(), "a.txt", (dir / "edited" / "a.txt$.temp").string());
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].text.find("[a.txt] was not updated"), std::string::npos) << ui.messages[0].text;
    EXPECT_TRUE(readFile(archive) == before);
}

TEST_F(DesktopLogicTest, CancelledRarExtractionLeavesNoHalfFile) {
    if (!testing_support::haveProgram("rar")) GTEST_SKIP() << "rar missing";
    const std::string big = noise(8u << 20, 9);
    writeFile(dir / "in" / "a.bin", big);
    writeFile(dir / "in" / "z.txt", "last");
    std::string output;
    // -m0 stores the data without compressing it, and a.bin is named first, so the third progress
    // call is meant to fall inside its 8 MiB. That z.txt is missing as well shows that the stop
    // ended the whole run and did not just skip one entry.
    ASSERT_EQ(testing_support::run("rar", {"a", "-idq", "-m0", (dir / "x.rar").string(), "a.bin", "z.txt"}, &output,
                                   dir / "in"),
              0)
        << output;
    ASSERT_TRUE(commands.openPath((dir / "x.rar").string()));
    fs::create_directories(dir / "out");
    ui.folders = {dir / "out"};
    ui.cancelAtProgressCall = 3;
    ui.messages.clear();
    commands.extractAll();
    bool temporaries = false;
    const auto made = filesBelow(dir / "out", &temporaries);
    EXPECT_FALSE(temporaries);
    EXPECT_EQ(made.count("a.bin"), 0u);
    EXPECT_EQ(made.count("z.txt"), 0u);
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text; // the user's stop is no failure
    ui.cancelAtProgressCall = -1;
    ui.folders = {dir / "out"};
    commands.extractAll();
    EXPECT_TRUE(readFile(dir / "out" / "a.bin") == big);
}

namespace {

TEST_F(DesktopLogicTest, FilesAddedToASevenZipWithEncryptedNamesKeepTheNamesEncrypted) {
    if (!testing_support::haveProgram("7z")) GTEST_SKIP() << "7z missing";
    if (!fs::exists("/usr/lib/p7zip/7z.so") && !fs::exists("/usr/lib/7zip/7z.so")) GTEST_SKIP() << "no 7-Zip library";
    writeFile(dir / "in/docs/a.txt", "alpha");
    writeFile(dir / "added.txt", "added");
    const fs::path archive = dir / "hidden.7z";
    std::string output;
    // -mhe=on encrypts the archive's header, so even listing the names takes the password.
    ASSERT_EQ(testing_support::run("7z", {"a", "-bd", "-mhe=on", "-pPASS", archive.string(), "docs"}, &output, dir / "in"), 0)
        << output;
    ui.passwords = {"PASS"};
    ASSERT_TRUE(commands.openPath(archive.string()));
    ASSERT_FALSE(model.rows.empty());
    ASSERT_TRUE(commands.editable());
    // The added file's password is asked, as for any archive of encrypted entries.
    ui.passwords = {"PASS"};
    ASSERT_TRUE(commands.addPaths({(dir / "added.txt").string()}));
    for (const auto& m : ui.messages) ADD_FAILURE() << m.text;
    // The listing must fail with a wrong password. Had the rewrite stored the header in the open,
    // 7z would list the names whatever password it was given.
    EXPECT_NE(testing_support::run("7z", {"l", "-pwrong", archive.string()}, &output), 0) << output;
    ASSERT_EQ(testing_support::run("7z", {"x", "-pPASS", "-o" + (dir / "out").string(), archive.string()}, &output), 0)
        << output;
    EXPECT_EQ(readFile(dir / "out/added.txt"), "added");
    EXPECT_EQ(readFile(dir / "out/docs/a.txt"), "alpha");
    // Deleting keeps them hidden too.
    select({0});
    // Finds the row by the end of its text, so the place of the new entry in the list does not
    // matter, and sets the flag of every row, leaving just that one selected.
    for (std::size_t i = 0; i < model.rows.size(); ++i) model.rows[i].selected = model.rows[i].texts[0].ends_with("added.txt");
    ui.answers = {common::Answer::Yes};
    ui.passwords = {"PASS"};
    ASSERT_TRUE(commands.deleteFile());
    EXPECT_NE(testing_support::run("7z", {"l", "-pwrong", archive.string()}, &output), 0) << output;
    ASSERT_EQ(testing_support::run("7z", {"l", "-pPASS", archive.string()}, &output), 0) << output;
    EXPECT_EQ(output.find("added.txt"), std::string::npos) << output;
    EXPECT_NE(output.find("docs/a.txt"), std::string::npos) << output;
}

} // namespace

namespace {

TEST_F(DesktopLogicTest, DeletingTheOnlyEntryOfATarRemovesTheArchiveAfterTheQuestion) {
    if (!testing_support::haveProgram("tar")) GTEST_SKIP() << "tar missing";
    writeFile(dir / "in/only.txt", "only");
    const fs::path archive = dir / "one.tar.gz";
    std::string output;
    ASSERT_EQ(testing_support::run("tar", {"-czf", archive.string(), "only.txt"}, &output, dir / "in"), 0) << output;
    ASSERT_TRUE(commands.openPath(archive.string()));
    ASSERT_EQ(model.rows.size(), 1u);
    select({0});
    // No keeps it.
    ui.answers = {common::Answer::No};
    // deleteFile returns true although nothing was deleted: an answer of No is not an error. The
    // row stays selected, so the second call below works on the same entry without selecting it
    // again.
    ASSERT_TRUE(commands.deleteFile());
    EXPECT_TRUE(fs::exists(archive));
    ASSERT_EQ(model.rows.size(), 1u);
    ui.answers = {common::Answer::Yes};
    ASSERT_TRUE(commands.deleteFile());
    // The messages are not cleared between the two calls, so the count covers both: one question
    // answered No, one answered Yes, and no further report about the archive being removed.
    ASSERT_EQ(ui.messages.size(), 2u); // the two questions, nothing else
    EXPECT_TRUE(ui.messages.back().question);
    EXPECT_EQ(ui.messages.back().text, "Archive Contain one file . If You Delete File , Archive will deleted");
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(model.rows.empty());
}

} // namespace

namespace {

TEST_F(DesktopLogicTest, AddFilesCancelledInTheBusyWindowLeavesTheTarAsItWas) {
    if (!testing_support::haveProgram("tar")) GTEST_SKIP() << "tar missing";
    writeFile(dir / "in/a.txt", "alpha");
    writeFile(dir / "new/one.txt", "one");
    writeFile(dir / "new/two.txt", "two");
    const fs::path archive = dir / "c.tar.xz";
    std::string output;
    ASSERT_EQ(testing_support::run("tar", {"-cJf", archive.string(), "a.txt"}, &output, dir / "in"), 0) << output;
    ASSERT_TRUE(commands.openPath(archive.string()));
    const std::string before = readFile(archive);
    ui.cancelAfterProgress = true;
    // addPaths returns true for a stopped run too, so its result does not tell whether anything
    // was added. The bytes of the archive and the list are what show it.
    ASSERT_TRUE(commands.addPaths({(dir / "new/one.txt").string(), (dir / "new/two.txt").string()}));
    EXPECT_TRUE(readFile(archive) == before);
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text; // stopped by the user: nothing to report
    EXPECT_EQ(names(), (std::vector<std::string>{" a.txt"}));
    // Looks at the top level of the folder, where the archive lies, for a dot file left beside it
    // by the rewrite.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

} // namespace

namespace {

TEST_F(DesktopLogicTest, AnArchiveOpenedThroughALinkIsRewrittenWhereTheLinkPoints) {
    if (!testing_support::haveProgram("tar")) GTEST_SKIP() << "tar missing";
    const bool sevenZip = testing_support::haveProgram("7z") &&
                          (fs::exists("/usr/lib/p7zip/7z.so") || fs::exists("/usr/lib/7zip/7z.so"));
    writeFile(dir / "in/a.txt", "alpha");
    writeFile(dir / "new.txt", "new");
    fs::create_directories(dir / "real");
    std::string output;
    ASSERT_EQ(testing_support::run("tar", {"-czf", (dir / "real/box.tar.gz").string(), "a.txt"}, &output, dir / "in"), 0);
    if (sevenZip) {
        ASSERT_EQ(testing_support::run("7z", {"a", "-bd", (dir / "real/box.7z").string(), "a.txt"}, &output, dir / "in"), 0);
    }
    for (const std::string name : {"box.tar.gz", "box.7z"}) {
        if (name == "box.7z" && !sevenZip) continue;
        SCOPED_TRACE(name);
        // The link's target is relative and counts from the folder of the link, not from the
        // current one. A rewrite that renamed its new file over the path it was given would turn
        // the link into a plain file and leave real/ with the old archive, so the checks below
        // look at the link, its target and the real file.
        fs::create_symlink("real/" + name, dir / ("link-" + name));
        ASSERT_TRUE(commands.openPath((dir / ("link-" + name)).string()));
        ASSERT_TRUE(commands.editable());
        ASSERT_TRUE(commands.addPaths({(dir / "new.txt").string()}));
        EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text;
        EXPECT_TRUE(fs::is_symlink(dir / ("link-" + name)));
        EXPECT_EQ(fs::read_symlink(dir / ("link-" + name)), fs::path("real/" + name));
        EXPECT_EQ(model.rows.size(), 2u);
        const bool tar = name == "box.tar.gz";
        ASSERT_EQ(testing_support::run(tar ? "tar" : "7z", tar ? std::vector<std::string>{"-tf", (dir / "real" / name).string()}
                                                             : std::vector<std::string>{"l", (dir / "real" / name).string()},
                                       &output),
                  0);
        EXPECT_NE(output.find("new.txt"), std::string::npos) << output;
    }
}

} // namespace

namespace {

// The folder is added as one path, so there is one question, about docs, and not one per file. No
// must leave the bytes alone. Yes replaces the folder as a unit: b.txt is not in the new docs, so
// it disappears from the archive instead of being merged with the new a.txt.
TEST_F(DesktopLogicTest, AFileAddedUnderANameTheTarHoldsReplacesItOnlyAfterTheQuestion) {
    if (!testing_support::haveProgram("tar")) GTEST_SKIP() << "tar missing";
    writeFile(dir / "in/docs/a.txt", "old a");
    writeFile(dir / "in/docs/b.txt", "old b");
    writeFile(dir / "new/docs/a.txt", "new a");
    const fs::path archive = dir / "r.tar";
    std::string output;
    ASSERT_EQ(testing_support::run("tar", {"-cf", archive.string(), "docs"}, &output, dir / "in"), 0) << output;
    ASSERT_TRUE(commands.openPath(archive.string()));
    const std::string before = readFile(archive);
    ui.answers = {common::Answer::No};
    ASSERT_TRUE(commands.addPaths({(dir / "new/docs").string()}));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_TRUE(ui.messages[0].question);
    EXPECT_NE(ui.messages[0].text.find("[docs] already in " + archive.string()), std::string::npos) << ui.messages[0].text;
    EXPECT_TRUE(readFile(archive) == before);
    ui.answers = {common::Answer::Yes};
    ASSERT_TRUE(commands.addPaths({(dir / "new/docs").string()}));
    ASSERT_EQ(testing_support::run("tar", {"-tf", archive.string()}, &output), 0) << output;
    EXPECT_EQ(output.find("docs/b.txt"), std::string::npos) << output; // the folder was replaced whole
    std::string content;
    // -O writes the entry to standard output instead of to disk, so the text captured is the
    // content of docs/a.txt itself.
    ASSERT_EQ(testing_support::run("tar", {"-xOf", archive.string(), "docs/a.txt"}, &content), 0) << content;
    EXPECT_EQ(content, "new a");
}

} // namespace
