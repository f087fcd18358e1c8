// The main window's rules without a display: start-up switches, opening, kinds, menus and
// buttons, the commands on real KEL and DUN archives, the new-archive dialogs and the busy guard.
#include "common/window_model.h"
#include "formats/edit.h"
#include "formats/helpers.h"
#include "platform/desktop_apps.h"
#include "platform/platform.h"
#include "platform/registry_store.h"
#include "window/commands.h"
#include "window/engines.h"
#include "window/new_archive.h"
#include "window/startup.h"
#include "window_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using common::MessageKind;
using common::ScriptedInteraction;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using window_tests::makeArchive;
using window_tests::RecordingSurface;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture for each test, so the folder, model, scripted answers and
// recorded windows start fresh every time. A test queues its answers in `ui`, drives `commands`,
// then reads the result from `model`, `ui.messages`, `surface` and the files on disk.
class WindowTest : public ::testing::Test {
protected:
    // The variable belongs to the whole process, not to the fixture, so TearDown has to remove it
    // or later tests would see a path inside a folder that is gone. Only the name is set here; the
    // "home" folder itself is not created. The members, `engines` included, are already
    // constructed when this runs.
    void SetUp() override {
        ::setenv("BRAMBLE_HOME", (dir.path() / "home").c_str(), 1);
        model.SetupduN();
    }
    void TearDown() override { ::unsetenv("BRAMBLE_HOME"); }

    // The sources go to "src-<name>" and the archive beside that folder, so a file found at `dir /
    // "b.txt"` or below `dir / "pack"` can only come from an extraction. Many tests rely on the
    // order of the default entries: row 0 is docs\a.txt, row 1 is b.txt and row 2 is pic.jpeg.
    fs::path kel(const std::string& name = "pack.kel",
                 std::vector<std::pair<std::string, std::string>> files = {
                     {"docs/a.txt", "alpha text"}, {"b.txt", "bravo"}, {"pic.jpeg", "not really a picture"}}) {
        return makeArchive(dir / ("src-" + name), dir / name, files);
    }
    void selectAll() {
        for (auto& r : model.rows) r.selected = true;
    }
    // Leaves exactly one row selected and moves the focus to it as well, since the model keeps
    // selection and focus apart. An index past the end throws from `at()`, so a listing that came
    // out too short fails the test instead of touching memory outside the vector.
    void selectRow(std::size_t i) {
        for (auto& r : model.rows) r.selected = false;
        model.rows.at(i).selected = true;
        model.focusedRow = static_cast<int>(i);
    }

    TempDir dir;
    common::WindowModel model;
    ScriptedInteraction ui;
    std::unique_ptr<window::Engines> engines = window::makeEngines();
    RecordingSurface surface;
    // Members are initialised in the order of declaration, and this one dereferences `engines` and
    // takes the model, the interaction and the surface. It must therefore stay below all four.
    window::Commands commands{model, ui, *engines, surface};
};

// Gives the first column of every row in list order, so a comparison checks the entry names and
// their sequence together. Names appear with "\" between folders, although the files were written
// with "/".
std::vector<std::string> names(const common::WindowModel& m) {
    std::vector<std::string> out;
    for (const auto& r : m.rows) out.push_back(r.texts.at(0));
    return out;
}

} // namespace

TEST(CommandLine, SwitchSeparatorAndPathAsTheyStand) {
    struct Case {
        const char* line;
        const char* sw;
        const char* path;
    };
    // The switch is the first two characters, upper-cased, and the one character after it is
    // dropped as a separator, whatever it is. So "/U/x/a.kel" loses its second slash and yields
    // the relative path "x/a.kel". Everything behind that is kept as it stands, quotes and
    // trailing blanks included.
    const Case cases[] = {
        {"/U /x/a.kel", "/U", "/x/a.kel"},  {"/u /x/a.kel", "/U", "/x/a.kel"},
        {"/U/x/a.kel", "/U", "x/a.kel"},     {"/U \"/x/a.kel\"", "/U", "\"/x/a.kel\""},
        {"/A /my folder ", "/A", "/my folder "}, {"", "", ""}, {"/E", "/E", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto parsed = window::parseCommandLine(c.line);
        EXPECT_EQ(parsed.sw, c.sw);
        EXPECT_EQ(parsed.path, c.path);
    }
    // The arguments are joined with single blanks, so a path that the shell split at a blank
    // becomes whole again without any quoting.
    EXPECT_EQ(window::joinArguments({"/U", "/x/my", "archive.kel"}), "/U /x/my archive.kel");
}

TEST_F(WindowTest, SwitchUOpensKelArchiveWithCaptionAndEditMenu) {
    const auto archive = kel();
    for (const char* sw : {"/U ", "/u "}) {
        SCOPED_TRACE(sw);
        // Each spelling of the switch gets its own model. With a shared one, the second pass could
        // succeed on what the first had left behind.
        common::WindowModel fresh;
        fresh.SetupduN();
        window::Commands c(fresh, ui, *engines, surface);
        EXPECT_EQ(window::runSwitch(c, window::parseCommandLine(sw + archive.string())),
                  window::SwitchOutcome::ShowWindow);
        EXPECT_EQ(fresh.TF, "KEL");
        EXPECT_EQ(fresh.txt, archive.string());
        EXPECT_EQ(fresh.caption, "Bramble >>>> " + archive.string());
        EXPECT_TRUE(fresh.editMenuVisible);
        EXPECT_EQ(names(fresh), (std::vector<std::string>{"docs\\a.txt", "b.txt", "pic.jpeg"}));
        ASSERT_EQ(fresh.columns.size(), 7u);
        EXPECT_EQ(fresh.columns[4].header, "Atributes");
        EXPECT_EQ(fresh.columns[6].header, "CRC32");
    }
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(WindowTest, PathsThatAreNotFilesOpenNothingSilently) {
    const auto archive = kel();
    // Each line fails for a reason of its own. The quotes stay part of the path, so no such file
    // exists. Without a blank, the leading slash of the archive's path is taken as the separator
    // and a relative path remains. The others name a missing file, a folder, an unknown switch and
    // nothing at all.
    const std::vector<std::string> lines = {"/U \"" + archive.string() + "\"", "/U" + archive.string(),
                                            "/O /nowhere.dun", "/G " + dir.path().string(), "/Z x", ""};
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(window::runSwitch(commands, window::parseCommandLine(line)), window::SwitchOutcome::ShowWindow);
        EXPECT_EQ(model.caption, "Bramble");
        // One model serves all the lines, so these checks also show that no earlier line left a
        // trace.
        EXPECT_EQ(model.txt, common::kIdleText);
        EXPECT_TRUE(model.rows.empty());
    }
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(WindowTest, SwitchOOpensDunAndForeignSwitchesGoToTheForeignFront) {
    const auto dun = makeArchive(dir / "d", dir / "pack.dun", {{"x.txt", "xx"}}, true);
    window::runSwitch(commands, window::parseCommandLine("/O " + dun.string()));
    EXPECT_EQ(model.TF, "DUN");
    EXPECT_EQ(names(model), (std::vector<std::string>{"x.txt"}));

    writeFile(dir / "plain.tar", std::string(1024, '\0'));
    window::runSwitch(commands, window::parseCommandLine("/J " + (dir / "plain.tar").string()));
    // `TF` reads "ZIP" for a .tar file opened through a foreign switch, so it tells which front
    // handles the archive and must not be taken for the file's extension.
    EXPECT_EQ(model.TF, "ZIP");
    EXPECT_EQ(model.caption, "Bramble >>>> " + (dir / "plain.tar").string());
    EXPECT_FALSE(model.editMenuVisible);
}

TEST_F(WindowTest, AFileNamedAloneOpensByItsContent) {
    // As a file manager's "Open With" starts the program: the path alone, whatever its name says.
    const auto archive = kel();
    // The bytes are those of a KEL archive under a .zip name, so a choice made by extension would
    // send the file to the wrong reader.
    const fs::path renamed = dir / "renamed.zip";
    fs::copy_file(archive, renamed);
    EXPECT_EQ(window::runSwitch(commands, window::parseCommandLine(renamed.string())),
              window::SwitchOutcome::ShowWindow);
    EXPECT_EQ(model.TF, "KEL");
    EXPECT_EQ(model.txt, renamed.string());
    EXPECT_EQ(names(model), (std::vector<std::string>{"docs\\a.txt", "b.txt", "pic.jpeg"}));
    EXPECT_TRUE(ui.messages.empty());

    // A file no reader knows says so, naming it, instead of an empty list without a word.
    writeFile(dir / "notes.txt", "just some words, no archive at all");
    window::runSwitch(commands, window::parseCommandLine((dir / "notes.txt").string()));
    EXPECT_TRUE(model.rows.empty());
    EXPECT_EQ(model.txt, (dir / "notes.txt").string());
    // The messages are not cleared between the two openings, so a count of one also confirms that
    // the first opening was silent.
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, (dir / "notes.txt").string() + ": not an archive of a known kind");
}

TEST_F(WindowTest, SwitchEExtractsOrReportsAndAlwaysEndsTheProgram) {
    const auto archive = kel();
    // No folder is queued for this first run, so the chooser counts as cancelled, and the switch
    // then reports the archive as unreadable although it is intact. The second run uses the same
    // archive with a folder queued and extracts it. Both end the program.
    auto outcome = window::runSwitch(commands, window::parseCommandLine("/E " + archive.string()));
    EXPECT_EQ(outcome, window::SwitchOutcome::EndProgram);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "The Archive Is Either In Unkown Format or Damaged");
    EXPECT_EQ(ui.messages[0].kind, MessageKind::Critical);
    EXPECT_EQ(ui.messages[0].title, "Bramble");

    ui.folders.push_back(dir / "out");
    fs::create_directories(dir / "out");
    outcome = window::runSwitch(commands, window::parseCommandLine("/E " + archive.string()));
    EXPECT_EQ(outcome, window::SwitchOutcome::EndProgram);
    // Extracting everything creates a folder named after the archive without its extension inside
    // the chosen one, and keeps the entry's own folder: out, then pack, then docs/a.txt.
    EXPECT_EQ(readFile(dir / "out" / "pack" / "docs" / "a.txt"), "alpha text");
    EXPECT_FALSE(ui.busyVisible);
}

TEST_F(WindowTest, SwitchAFillsTheKelDialogFromTheFolder) {
    fs::create_directories(dir / "proj" / "sub");
    writeFile(dir / "proj" / "a.txt", "a");
    writeFile(dir / "proj" / "sub" / "b.txt", "b");
    writeFile(dir / "proj" / "empty.txt", "");
    window::runSwitch(commands, window::parseCommandLine("/A " + (dir / "proj").string()));
    ASSERT_EQ(surface.dialogs.size(), 1u);
    const auto& d = surface.dialogs[0];
    EXPECT_FALSE(d.dun);
    EXPECT_FALSE(surface.dialogModeless[0]);
    EXPECT_EQ(d.txtPath, (dir / "proj").string() + ".kel");
    EXPECT_EQ(d.lstDirAdd, (std::vector<std::string>{(dir / "proj").string()}));
    // empty.txt was written to the folder but is missing here, because files without content are
    // not taken into the list.
    EXPECT_EQ(d.lstFile, (std::vector<std::string>{(dir / "proj" / "a.txt").string(),
                                                   (dir / "proj" / "sub" / "b.txt").string()}));
    // `lstDir` runs parallel to `lstFile` and holds the base that is cut off each path. The base
    // is the parent of "proj", ending in a slash, so the stored names begin with "proj/". Two
    // files need two equal bases.
    EXPECT_EQ(d.lstDir, (std::vector<std::string>(2, dir.path().string() + "/")));

    // A folder named with a trailing separator (as file managers pass it): the archive still goes
    // beside the folder, not inside it.
    window::runSwitch(commands, window::parseCommandLine("/B " + (dir / "proj").string() + "/"));
    ASSERT_EQ(surface.dialogs.size(), 2u);
    EXPECT_EQ(surface.dialogs[1].txtPath, (dir / "proj").string() + ".dun");
    EXPECT_EQ(surface.dialogs[1].lstDirAdd, (std::vector<std::string>{(dir / "proj").string()}));
    EXPECT_EQ(surface.dialogs[1].lstDir, (std::vector<std::string>(2, dir.path().string() + "/")));
    // The second dialog is removed so that the next one lands at index 1 again. `dialogs` and
    // `dialogModeless` are parallel lists, so both have to lose their last element.
    surface.dialogs.pop_back();
    surface.dialogModeless.pop_back();

    window::runSwitch(commands, window::parseCommandLine("/B"));
    ASSERT_EQ(surface.dialogs.size(), 2u);
    EXPECT_TRUE(surface.dialogs[1].dun);
    EXPECT_TRUE(surface.dialogs[1].lstFile.empty());
    // Without a folder the suggested path is an empty name plus the extension, which leaves just
    // ".dun".
    EXPECT_EQ(surface.dialogs[1].txtPath, ".dun");
}

TEST_F(WindowTest, OpenDecidesTheKindByContentNotByName) {
    const auto archive = kel("really-kel.zip");
    ui.files.push_back(archive);
    EXPECT_TRUE(commands.openCommand());
    EXPECT_EQ(model.TF, "KEL");
    EXPECT_EQ(model.caption, "Bramble >>>> " + archive.string());
    EXPECT_EQ(model.rows.size(), 3u);

    // Cancelled, missing and folder choices change nothing.
    const auto before = model.txt;
    // One queued choice for each pass of the loop: a cancelled chooser, a path that does not exist
    // and a folder. `txt` has to keep the path of the archive opened before.
    ui.files = {std::nullopt, dir / "missing.kel", dir.path()};
    for (int i = 0; i < 3; ++i) commands.openCommand();
    EXPECT_EQ(model.txt, before);
    EXPECT_TRUE(ui.messages.empty());

    // A RAR listing changed column 7; opening a KEL archive brings "CRC32" back.
    model.columns[6].header = "Modified";
    commands.openPath(archive.string());
    EXPECT_EQ(model.columns[6].header, "CRC32");
}

TEST(ArchiveKind, FirstFourBytesUpperCased) {
    TempDir dir;
    // The first four bytes decide, and the "!" is one of them: "KEL" alone is too short and stays
    // unknown, while "dun!" matches after upper-casing. Every case is written to a file named
    // f.kel, so the extension is shown to have no influence.
    const std::pair<const char*, const char*> cases[] = {
        {"KEL!rest", "KEL"}, {"dun!", "DUN"}, {"Rar!\x1a\x07", "RAR"}, {"KEL", "unknown"}, {"PK\x03\x04", "unknown"},
        {"", "unknown"},
    };
    for (const auto& [bytes, kind] : cases) {
        SCOPED_TRACE(kind);
        writeFile(dir / "f.kel", bytes);
        EXPECT_EQ(common::DetectArchiveKind((dir / "f.kel").string()), kind);
    }
    // A file that is missing gives "unknown" as well, not an exception, so callers need no
    // separate check before asking for the kind.
    EXPECT_EQ(common::DetectArchiveKind((dir / "none").string()), "unknown");
}

TEST(WindowModel, KhususrarAdaptsMenusAndButtons) {
    // The same model goes through all the calls, so each one has to undo what the one before it
    // switched off or on, not merely set its own items.
    common::WindowModel m;
    m.khususrar(true, "RAR");
    EXPECT_FALSE(m.extractSelectedEnabled);
    EXPECT_FALSE(m.infoEnabled);
    EXPECT_FALSE(m.extractMenuVisible);
    EXPECT_FALSE(m.editMenuVisible);
    EXPECT_TRUE(m.rarMenuVisible);
    EXPECT_FALSE(m.zipaMenuVisible);

    // For ZIP, both the menu and the extract-all button follow `unpack`: "Y" turns them on, "T"
    // turns them off.
    for (const char* unpack : {"Y", "T"}) {
        m.unpack = unpack;
        m.khususrar(true, "ZIP");
        EXPECT_FALSE(m.rarMenuVisible);
        EXPECT_EQ(m.zipaMenuVisible, m.unpack == "Y");
        EXPECT_EQ(m.extractAllEnabled, m.unpack == "Y");
    }
    m.khususrar(false, "KEL");
    EXPECT_TRUE(m.extractSelectedEnabled && m.extractAllEnabled && m.infoEnabled && m.extractMenuVisible);
    EXPECT_FALSE(m.rarMenuVisible);
}

TEST_F(WindowTest, IdleWindowReportsNoOpenArchive) {
    struct Case {
        const char* name;
        std::function<bool()> run;
        const char* text;
        MessageKind kind;
    };
    // The wording and the message kind differ between the commands: the two that extract beside
    // the archive give a Warning, and the comment command has a text of its own. They have to be
    // kept per command and cannot be merged into one shared notice.
    const Case cases[] = {
        {"extract selected", [&] { return commands.extractSelected(); }, "Please Open Archive First...",
         MessageKind::Information},
        {"extract all", [&] { return commands.extractAll(); }, "Please Open Archive First...", MessageKind::Information},
        {"info", [&] { return commands.infoArchive(); }, "Please Open Archive First...", MessageKind::Information},
        {"beside", [&] { return commands.extractSelectedBeside(); }, "Please Open Archive First!!!",
         MessageKind::Warning},
        {"all beside", [&] { return commands.extractAllBeside(); }, "Please open archive first!!!",
         MessageKind::Warning},
        {"add", [&] { return commands.addFiles(); }, "Please Open Archive First...", MessageKind::Information},
        {"delete", [&] { return commands.deleteFile(); }, "Please Open Archive First...", MessageKind::Information},
        {"test", [&] { return commands.testArchive(); }, "Please Open Archive First...", MessageKind::Information},
        {"comment", [&] { return commands.viewComment(); }, "Comment Not Found!!", MessageKind::Information},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.messages.clear();
        // A command returns true once it was allowed to run, even if all it did was show a
        // message. False is what a command gives when another one is still running.
        EXPECT_TRUE(c.run());
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].text, c.text);
        EXPECT_EQ(ui.messages[0].kind, c.kind);
    }
    EXPECT_EQ(ui.messages[0].title, "Bramble");
    EXPECT_EQ(surface.infoShown, 0);
}

TEST_F(WindowTest, ExtractSelectedPutsEntriesSideBySideAndAsksBeforeOverwriting) {
    // Two entries share the file name x.txt in different folders. Extracting a selection drops the
    // folders, so both aim at out/x.txt and the second one meets the first.
    const auto archive = kel("two.kel", {{"a/x.txt", "first"}, {"b/x.txt", "second"}, {"c.txt", "c"}});
    commands.openPath(archive.string());
    model.rows[0].selected = model.rows[1].selected = true;
    fs::create_directories(dir / "out");
    ui.folders.push_back(dir / "out");
    // The answer belongs to the single clash, a/x.txt against b/x.txt. "No" keeps what is already
    // there, so the content must still be "first".
    ui.answers = {common::Answer::No};
    commands.extractSelected();
    EXPECT_EQ(readFile(dir / "out" / "x.txt"), "first");
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_TRUE(ui.messages[0].question);
    EXPECT_NE(ui.messages[0].text.find("Already exist , Are You Sure To Overwrite ?"), std::string::npos);

    // Beside the archive: no chooser.
    selectRow(2);
    commands.extractSelectedBeside();
    EXPECT_EQ(readFile(dir / "c.txt"), "c");
    EXPECT_FALSE(ui.busyVisible);

    // Cancelled chooser: nothing.
    ui.messages.clear();
    // The only queued folder was used up by the first extraction, so this chooser comes back
    // empty. Row 2 is still selected, so the cancellation alone is what stops the command.
    commands.extractSelected();
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(WindowTest, ExtractAllToChosenFolderAndBesideTheArchive) {
    const auto archive = kel();
    commands.openPath(archive.string());
    fs::create_directories(dir / "out");
    ui.folders.push_back(dir / "out");
    commands.extractAll();
    EXPECT_EQ(readFile(dir / "out" / "pack" / "docs" / "a.txt"), "alpha text");
    EXPECT_TRUE(ui.saw("All files sucess extract!!"));
    commands.extractAllBeside();
    // The archive lies directly in `dir`, so its "pack" folder now appears there and no longer
    // below "out".
    EXPECT_EQ(readFile(dir / "pack" / "b.txt"), "bravo");
    EXPECT_FALSE(ui.busyVisible);
}

TEST_F(WindowTest, ViewPreviewAndDoubleClickPickRowsAndKinds) {
    const auto archive = kel();
    commands.openPath(archive.string());
    selectRow(1);
    commands.viewInText();
    EXPECT_EQ(surface.viewerShown, 1);
    EXPECT_EQ(model.viewer.text, "bravo");
    // The panel gives the entry's length: "bravo" has five characters.
    EXPECT_EQ(model.viewer.statusPanel1, "5 bytes");

    selectRow(2); // pic.jpeg: "PEG" is a picture ending
    commands.preview();
    ASSERT_EQ(surface.pictures.size(), 1u);
    EXPECT_EQ(surface.pictures[0].first, "Bramble Picture Viewer - [pic.jpeg]");
    // The content is plain text, so the picture was chosen by the ending of its name alone. The
    // command only extracts the file and passes its path on; decoding it is left to whoever shows
    // it.
    EXPECT_EQ(readFile(surface.pictures[0].second), "not really a picture");

    selectRow(0); // a .txt entry is no picture
    commands.preview();
    // The count is still one, from the entry before, so the .txt row added nothing.
    EXPECT_EQ(surface.pictures.size(), 1u);

    model.TF = "ZIP"; // double-click does nothing on foreign archives
    EXPECT_TRUE(commands.doubleClick());
    EXPECT_FALSE(commands.popupAllowed(window::MouseButton::Right));
    model.TF = "KEL";
    EXPECT_TRUE(commands.popupAllowed(window::MouseButton::Right));
    EXPECT_FALSE(commands.popupAllowed(window::MouseButton::Left));
}

TEST_F(WindowTest, DeleteAsksFirstAndNoKeepsEverything) {
    const auto archive = kel();
    commands.openPath(archive.string());
    // The whole file is kept for a byte comparison. An unchanged list alone would not reveal an
    // archive that was rewritten with the same entries.
    const std::string before = readFile(archive);
    selectRow(1);
    ui.answers = {common::Answer::No};
    commands.deleteFile();
    EXPECT_EQ(ui.messages.back().text, "Are you sure to delete ?");
    EXPECT_EQ(ui.messages.back().kind, MessageKind::Warning);
    EXPECT_EQ(readFile(archive), before);

    ui.answers = {common::Answer::Yes};
    commands.deleteFile();
    EXPECT_EQ(names(model), (std::vector<std::string>{"docs\\a.txt", "pic.jpeg"}));
    // Deleting rewrites the archive, so its checksum trailer has to be computed anew. This catches
    // a rewrite that leaves the old trailer in place.
    EXPECT_TRUE(formats::CheckCrcTrailer(archive));
}

TEST_F(WindowTest, DeletingTheLastEntryAsksBeforeDeletingTheArchive) {
    const auto archive = kel("one.kel", {{"only.txt", "only"}});
    commands.openPath(archive.string());
    selectRow(0);
    ui.answers = {common::Answer::No};
    commands.deleteFile();
    // With one entry left, the usual question is replaced by one that says the archive itself will
    // go, since an archive is not kept without entries.
    EXPECT_EQ(ui.messages.back().text, "Archive Contain one file . If You Delete File , Archive will deleted");
    EXPECT_TRUE(fs::exists(archive));

    ui.answers = {common::Answer::Yes};
    commands.deleteFile();
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(model.rows.empty());
    // The list returns to its idle state but keeps its seven columns, so code that addresses a
    // column by index still finds it after the archive is gone.
    EXPECT_EQ(model.columns.size(), 7u);
    EXPECT_FALSE(model.IsArchiveOpen());
}

TEST_F(WindowTest, AnArchiveWhoseEntriesAreNotShownIsNeverDeleted) {
    const auto archive = makeArchive(dir / "p", dir / "secret.kel", {{"s.txt", "s"}}, false, "right password");
    // The wrong password leaves the list empty although the archive holds an entry. An empty list
    // must not be taken for an archive with nothing left to lose.
    ui.passwords = {"wrong"};
    commands.openPath(archive.string());
    EXPECT_TRUE(model.rows.empty());
    EXPECT_TRUE(ui.saw("Invalid Password!"));
    // Any question would now be answered with Yes, so the file cannot survive merely because the
    // scripted user declined.
    ui.defaultAnswer = common::Answer::Yes;
    commands.deleteFile();
    EXPECT_TRUE(fs::exists(archive));
}

TEST_F(WindowTest, AddFilesTestArchiveAndComment) {
    const auto archive = makeArchive(dir / "s", dir / "c.kel", {{"a.txt", "a"}}, false, {}, "hello comment");
    commands.openPath(archive.string());
    EXPECT_EQ(model.comment, "hello comment");
    commands.viewComment();
    EXPECT_EQ(surface.commentShown, 1);

    writeFile(dir / "new.txt", "new file");
    ui.files.push_back(dir / "new.txt");
    commands.addFiles();
    EXPECT_EQ(names(model), (std::vector<std::string>{"a.txt", "new.txt"}));

    commands.testArchive();
    EXPECT_EQ(ui.messages.back().text, "No error found in archive !");
    std::string bytes = readFile(archive);
    // XOR with a value other than zero always changes the byte, so the archive is sure to differ
    // from what was written. The middle is used to damage the body and leave both ends of the file
    // intact.
    bytes[bytes.size() / 2] ^= 0x55;
    writeFile(archive, bytes);
    commands.testArchive();
    EXPECT_EQ(ui.messages.back().text, "Archive format is error !, maybe some data is corrupted.");
    EXPECT_EQ(ui.messages.back().kind, MessageKind::Critical);
}

TEST_F(WindowTest, InfoArchiveShowsTheWindowForAnOpenArchive) {
    commands.openPath(kel().string());
    commands.infoArchive();
    EXPECT_EQ(surface.infoShown, 1);
    // The caption carries only the file name, while `model.txt` holds the full path.
    EXPECT_EQ(model.info.caption, "Info - [pack.kel]");
}

TEST_F(WindowTest, ACommandCannotStartWhileAnotherRuns) {
    const auto archive = kel();
    commands.openPath(archive.string());
    // While the folder chooser of one command is up, the user tries two more.
    struct Reentrant : ScriptedInteraction {
        window::Commands* commands = nullptr;
        std::vector<bool> started;
        std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path&, std::string_view) override {
            started.push_back(commands->extractAll());
            started.push_back(commands->openCommand());
            return std::nullopt;
        }
    } reentrant;
    // The two objects need each other: `c` takes the interaction when it is constructed, and the
    // interaction gets its pointer to `c` afterwards. The pointer must be set before the first
    // command runs, because `chooseFolder` uses it without a check.
    window::Commands c(model, reentrant, *engines, surface);
    reentrant.commands = &c;
    EXPECT_TRUE(c.extractAll());
    // This has to be compared before the next `extractAll`, which opens the chooser again and
    // appends two more values.
    EXPECT_EQ(reentrant.started, (std::vector<bool>{false, false}));
    EXPECT_FALSE(c.busy());
    // A guard that is not released when the chooser is cancelled would make this return false and
    // block every later command.
    EXPECT_TRUE(c.extractAll()); // free again afterwards
}

// ---- new-archive dialogs ----

TEST(NewArchive, PasswordStrengthByLength) {
    // The lengths sit on both sides of each limit: up to 3 is Very Weak, 4 to 6 Weak, 7 to 9
    // Standard, 10 to 12 Good, 13 to 15 Very Good, and from 16 on Strong. Moving a limit by one
    // breaks at least one case.
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "[o] Very Weak"}, {1, "[o] Very Weak"}, {3, "[o] Very Weak"}, {4, "[o] Weak"},       {6, "[o] Weak"},
        {7, "[-] Standard"},  {9, "[-] Standard"},  {10, "[-] Good"},     {12, "[-] Good"},      {13, "[x] Very Good"},
        {15, "[x] Very Good"}, {16, "[x] Strong"},  {40, "[x] Strong"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(window::passwordStrength(n), text) << n;
    window::NewArchiveModel m(false);
    // Counted in bytes, the length of ten would give "[-] Good". The expected "[-] Standard" shows
    // that characters are counted, with each two-byte UTF-8 letter as one.
    m.txtPass = "pässwörd"; // eight characters, ten bytes
    EXPECT_EQ(m.strengthText(), "[-] Standard");
}

TEST(NewArchive, CompressionBoxKeepsOnlyItsFiveChoices) {
    window::NewArchiveModel m(false);
    for (const char* c : {"No Compress", "Low", "Standard", "High", "Best"}) {
        m.setCompressionText(c);
        EXPECT_EQ(m.cbComp, c);
    }
    // The loop ended with "Best", so "Standard" here shows that an unknown text falls back to the
    // default and does not keep the previous choice. The start of a valid word is not completed
    // either.
    m.setCompressionText("Hig");
    EXPECT_EQ(m.cbComp, "Standard");
}

TEST(NewArchive, SingleFilesAndFoldersWithTheirDuplicateRules) {
    TempDir dir;
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    writeFile(dir / "one" / "readme.txt", "1");
    writeFile(dir / "two" / "README.TXT", "2");
    writeFile(dir / "one" / "empty.txt", "");
    ScriptedInteraction ui;
    window::NewArchiveModel m(false);
    EXPECT_TRUE(m.addSingleFilePath((dir / "one" / "readme.txt").string(), ui));
    // Files added singly are stored under their bare names, so the folder they come from does not
    // tell them apart. The comparison ignores case: README.TXT from "two" collides with readme.txt
    // from "one".
    EXPECT_FALSE(m.addSingleFilePath((dir / "two" / "README.TXT").string(), ui));
    EXPECT_EQ(ui.messages.back().text,
              "File [ README.TXT ] already exist in list ! - two same files  is not allowed in one folder !");
    EXPECT_FALSE(m.addSingleFilePath((dir / "one" / "empty.txt").string(), ui)); // empty: silently skipped
    EXPECT_FALSE(m.addSingleFilePath((dir / "one" / "gone.txt").string(), ui));
    // The count is still one, so neither the empty nor the missing file produced a message; only
    // the duplicate did.
    EXPECT_EQ(ui.messages.size(), 1u);

    // The folder holding a file added singly: that file is reported and skipped, the folder listed.
    ui.folders = {dir / "one", dir / "one/"};
    EXPECT_TRUE(m.addByFolder(ui));
    // readme.txt is already listed and empty.txt has no content, so the folder contributes no
    // file. It is still entered in `lstDirAdd`, which is why that list grows while `lstFile` does
    // not.
    EXPECT_EQ(m.lstFile.size(), 1u);
    EXPECT_EQ(m.lstDirAdd, (std::vector<std::string>{"readme.txt", (dir / "one").string()}));
    EXPECT_FALSE(m.addByFolder(ui)); // the same folder again
    EXPECT_EQ(ui.messages.back().text, "Path [ " + (dir / "one").string() + " ] has been added !");
    EXPECT_EQ(ui.messages.back().title, "Caution");
    // The two lists are read by the same index, so a file that is skipped must not leave a base
    // behind.
    EXPECT_EQ(m.lstFile.size(), m.lstDir.size());

    EXPECT_EQ(window::NewArchiveModel::toolTipFor((dir / "one").string()),
              "item selected : " + (dir / "one").string() + "; Type : Folder");
    EXPECT_EQ(window::NewArchiveModel::toolTipFor("readme.txt"), "item selected : readme.txt; Type : File");
    m.reset();
    EXPECT_TRUE(m.lstFile.empty() && m.lstDir.empty() && m.lstDirAdd.empty());
}

TEST(NewArchive, SavePathGetsTheFormatsExtensionWhenTypedWithoutOne) {
    struct Case {
        bool dun;
        std::string typed, expected;
    };
    // An extension that was typed stays, even one of another format such as .tar. Only the last
    // part of the path is looked at: the dot in "my.folder" does not count, and the leading dot of
    // ".pack" starts a name, not an extension. The paths are only handled as text, so /x need not
    // exist.
    const Case cases[] = {
        {false, "/x/pack", "/x/pack.kel"},          {true, "/x/pack", "/x/pack.dun"},
        {false, "/x/pack.kel", "/x/pack.kel"},      {false, "/x/pack.tar", "/x/pack.tar"},
        {true, "/x/my.folder/pack", "/x/my.folder/pack.dun"}, {false, "/x/.pack", "/x/.pack.kel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ScriptedInteraction ui;
        window::NewArchiveModel m(c.dun);
        ui.files.push_back(fs::path(c.typed));
        ASSERT_TRUE(m.browseSavePath(ui));
        EXPECT_EQ(m.txtPath, c.expected);
        EXPECT_EQ(m.pathHistory, std::vector<std::string>{c.expected});
    }
}

TEST(NewArchive, CommentLoadingAndInstallerOption) {
    TempDir dir;
    writeFile(dir / "c.txt", "comment from file");
    ScriptedInteraction ui;
    window::NewArchiveModel m(false);
    m.txtDest = "typed";
    ui.files.push_back(dir / "c.txt");
    EXPECT_TRUE(m.loadComment(ui));
    // Loading replaces the comment that was typed before; the two are not joined.
    EXPECT_EQ(m.txtDest, "comment from file");
    EXPECT_EQ(m.txtLoad, (dir / "c.txt").string());

    m.setKelx(true, ui); // chooser cancelled: unchecked again
    EXPECT_FALSE(m.kelx);
    ui.folders.push_back(dir.path());
    m.setKelx(true, ui);
    EXPECT_TRUE(m.kelx);
    // The user picks only a folder; the file name Data.dat is added to it. Switching the option
    // off clears this path again, so a later request cannot carry an old one along.
    EXPECT_EQ(m.installerDataPath, (dir / "Data.dat").string());
    m.setKelx(false, ui);
    EXPECT_TRUE(m.installerDataPath.empty());

    m.setAddPassword(true);
    m.txtPass = "secret";
    m.setAddPassword(false);
    // Switching the option off also wipes the password that was typed, so it cannot remain in the
    // model unseen.
    EXPECT_TRUE(m.txtPass.empty());
}

TEST_F(WindowTest, OkChecksListAndPathThenCreatesAndShowsTheArchive) {
    window::NewArchiveModel d(false);
    EXPECT_FALSE(commands.newArchiveOk(d));
    EXPECT_EQ(ui.messages.back().text, "Please Add Files To Archive!!");
    EXPECT_EQ(ui.messages.back().kind, MessageKind::Warning);

    writeFile(dir / "f" / "a.txt", "aaa");
    d.addSingleFilePath((dir / "f" / "a.txt").string(), ui);
    bool hidden = false;
    // The list is filled now, but no path is set and none is queued, so the save dialog counts as
    // cancelled. The callback that hides the dialog must not run then, and the list stays, so the
    // user can try again without choosing the files anew.
    EXPECT_FALSE(commands.newArchiveOk(d, [&] { hidden = true; })); // save dialog cancelled
    EXPECT_FALSE(hidden);
    EXPECT_EQ(d.lstFile.size(), 1u);

    ui.files.push_back(dir / "made.kel");
    d.addPassword = true;
    d.txtPass = "pw12345";
    d.txtDest = "a comment";
    // The finished archive is opened for display right away and, being encrypted, asks for its
    // password. Without this queued answer the list would stay empty.
    ui.passwords = {"pw12345"};
    EXPECT_TRUE(commands.newArchiveOk(d, [&] { hidden = true; }));
    EXPECT_TRUE(hidden);
    EXPECT_EQ(model.TF, "KEL");
    EXPECT_EQ(model.txt, (dir / "made.kel").string());
    // An archive just created is shown with its file name in brackets, while one that was opened
    // gets ">>>>" and the full path.
    EXPECT_EQ(model.caption, "Bramble - [made.kel]");
    EXPECT_EQ(names(model), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(model.comment, "a comment");
    EXPECT_TRUE(model.editMenuVisible);
    EXPECT_FALSE(ui.busyVisible);
}

TEST_F(WindowTest, DunOkOpensTheArchiveUnlessConvertedToVav) {
    writeFile(dir / "f" / "a.txt", "aaa");
    window::NewArchiveModel d(true);
    d.addSingleFilePath((dir / "f" / "a.txt").string(), ui);
    d.txtPath = (dir / "made.dun").string();
    EXPECT_TRUE(commands.newArchiveOk(d));
    EXPECT_EQ(model.TF, "DUN");
    EXPECT_EQ(model.caption, "Bramble - [made.dun]");

    // A second model that has shown nothing yet is used here. In `model` the caption of made.dun
    // would still stand and hide whether the converted archive was displayed.
    common::WindowModel other;
    window::Commands c(other, ui, *engines, surface);
    d.txtPath = (dir / "vav.dun").string();
    d.ckConv = true;
    // The dialog is used a second time with its file list untouched. An empty list would be
    // refused with false, so this also shows that a successful OK does not clear it.
    EXPECT_TRUE(c.newArchiveOk(d));
    EXPECT_EQ(other.caption, "Bramble"); // not shown
    EXPECT_FALSE(ui.busyVisible);
}

// ---- start-up settings and timers ----

TEST_F(WindowTest, ViewSettingsCommentModeAndBackground) {
    platform::RegistryStore store;
    store.writeText(window::kSettingsKey, "REPORT", "Y");
    store.writeText(window::kSettingsKey, "LIST", "Y");
    store.writeText(window::kSettingsKey, "LINE", "Y");
    window::ApplyViewSettings(model, store);
    EXPECT_EQ(model.listView, 3); // "REPORT" comes last and decides
    EXPECT_TRUE(model.gridLines);

    // Only the upper-case "Y" shows the description; the comparison is case-sensitive. The list
    // gives up width for the panel: 465 with it, 681 without it.
    const std::pair<const char*, bool> modes[] = {{"y", false}, {"Y", true}, {"T", false}};
    for (const auto& [mode, visible] : modes) {
        store.writeText(window::kSettingsKey, "DESKRIPSI", mode);
        window::ApplyCommentMode(model, store);
        EXPECT_EQ(model.descriptionVisible, visible) << mode;
        EXPECT_EQ(model.listWidth, visible ? 465 : 681) << mode;
    }
    // "N" makes the panel depend on the archive: the mode starts the `alexRunning` timer, and its
    // tick shows the panel once there is a comment. `timer3Tick` with another mode, here "T",
    // stops that timer again.
    store.writeText(window::kSettingsKey, "DESKRIPSI", "N");
    EXPECT_EQ(window::ApplyCommentMode(model, store), "N");
    EXPECT_TRUE(model.alexRunning);
    model.comment = "c";
    window::alexTick(model);
    EXPECT_TRUE(model.descriptionVisible);
    EXPECT_EQ(model.listWidth, 465);
    window::timer3Tick(model, "T");
    EXPECT_FALSE(model.alexRunning);

    window::SaveBackgroundPicture(store, "/pics/x.jpg");
    EXPECT_EQ(window::LoadBackgroundPicture(store), "/pics/x.jpg");
}

TEST_F(WindowTest, PlacementIsWrittenInTwips) {
    // A twip is 1/1440 inch, so at 96 dots per inch a pixel is 1440 / 96 = 15 twips. The left edge
    // 100 becomes 1500, the top 50 becomes 750, the width 682 becomes 10230 and the height 551
    // becomes 8265. The values are stored as text.
    window::savePlacement(100, 50, 682, 551, 96);
    EXPECT_EQ(platform::getSetting("bramble", "Settings", "MainLeft"), "1500");
    EXPECT_EQ(platform::getSetting("bramble", "Settings", "MainTop"), "750");
    EXPECT_EQ(platform::getSetting("bramble", "Settings", "MainWidth"), "10230");
    EXPECT_EQ(platform::getSetting("bramble", "Settings", "MainHeight"), "8265");
}

// ---- the desktop's applications ----

namespace {

using EnvironmentGuard = testing_support::ScopedEnv;

// The execute permission is set after writing, and without it the script could not be started.
// Calling this again for the same path replaces the body, which is how a test changes a tool's
// behaviour midway.
void writeScript(const fs::path& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

/// Waits for a file a started program writes.
std::string waitForFile(const fs::path& path) {
    // Polls up to 250 times at 20 ms, about five seconds, because the started program runs on its
    // own and gives no sign when it is done.
    for (int i = 0; i < 250 && !fs::exists(path); ++i) ::usleep(20 * 1000);
    ::usleep(50 * 1000);
    // The shell creates the output file before anything is written to it, so existence alone is
    // not enough; the short sleep above gives the content time to arrive. After a timeout the
    // result is an empty string, which a comparison with expected text reports as a failure.
    return fs::exists(path) ? readFile(path) : std::string();
}

} // namespace

TEST(DesktopEntry, ExecLinesBecomeArgumentsWithTheFileInPlace) {
    struct Case {
        const char* exec;
        std::vector<std::string> arguments;
    };
    // The file takes the place of the first file code, and further ones vanish: "app %d %f %F"
    // passes it once. Without a code it is appended. `%i` becomes two arguments and `%c` is filled
    // in inside its own. In the `sh -c` case, the string escape first halves each double
    // backslash, then the quoting rule turns \" and \$ into plain characters. The path with a
    // blank stays one argument throughout.
    const Case cases[] = {
        {"gedit %U", {"gedit", "/t/a b.txt"}},
        {"\"/opt/My Editor/ed\" --new-window %f", {"/opt/My Editor/ed", "--new-window", "/t/a b.txt"}},
        {"kate -b %U %i", {"kate", "-b", "/t/a b.txt", "--icon", "accessories-text-editor"}},
        {"editor", {"editor", "/t/a b.txt"}},
        {"app --title=%c %F 100%%", {"app", "--title=Text Editor", "/t/a b.txt", "100%"}},
        {"app %d %f %F", {"app", "/t/a b.txt"}},
        {"sh -c \"echo \\\\\"\\\\$1\\\\\"\" x %f", {"sh", "-c", "echo \"$1\"", "x", "/t/a b.txt"}},
        {"ed\\sit %f", {"ed", "it", "/t/a b.txt"}}, // the string escape comes before the splitting
        {"\"ed\\sit\" %f", {"ed it", "/t/a b.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        platform::DesktopCommand command;
        command.tokens = platform::splitExec(c.exec);
        command.name = "Text Editor";
        command.icon = "accessories-text-editor";
        EXPECT_EQ(command.argumentsFor("/t/a b.txt"), c.arguments);
    }
}

TEST_F(WindowTest, EditorIsTheDesktopsDefaultForTextBeforeVisualAndEditor) {
    EnvironmentGuard env;
    const auto bin = dir / "bin";
    fs::create_directories(bin);
    writeScript(bin / "xdg-mime",
                "[ \"$1 $2 $3\" = \"query default text/plain\" ] && echo fake-editor.desktop\nexit 0\n");
    writeScript(bin / "fake-editor", "printf '%s\\n' \"$@\" > '" + (dir / "desktop.out").string() + "'\n");
    writeScript(bin / "visual-editor", "printf '%s\\n' \"$@\" > '" + (dir / "visual.out").string() + "'\n");
    // The second section has an Exec line of its own. Only the one under [Desktop Entry] may be
    // used, so a reader that takes the last Exec it meets would start "wrong".
    writeFile(dir / "share" / "applications" / "fake-editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Fake Editor\nExec=fake-editor --new-window %F\n"
              "[Desktop Action extra]\nExec=wrong\n");
    // The test's folder comes first, so its xdg-mime wins over an installed one. The previous PATH
    // stays behind it, so the system's other tools can still be found.
    env.set("PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    env.set("XDG_DATA_HOME", (dir / "share").string());
    // $VISUAL is set from the beginning, so the first half shows that the desktop's default takes
    // precedence over a usable alternative.
    env.set("VISUAL", (bin / "visual-editor").string());

    const auto archive = kel();
    commands.openPath(archive.string());
    selectRow(1);
    ASSERT_TRUE(commands.viewWithNotepad());
    const std::string opened = waitForFile(dir / "desktop.out");
    // The script prints one argument per line: the option from the Exec line, then the extracted
    // copy, which carries the suffix "$.temp" in the working folder.
    EXPECT_EQ(opened, "--new-window\n" + (platform::workingFolder() / "b.txt$.temp").string() + "\n");
    EXPECT_FALSE(fs::exists(dir / "visual.out"));
    EXPECT_TRUE(ui.messages.empty());

    // Without a desktop default, $VISUAL.
    fs::remove(dir / "share" / "applications" / "fake-editor.desktop");
    ASSERT_TRUE(commands.viewWithNotepad());
    EXPECT_EQ(waitForFile(dir / "visual.out"), (platform::workingFolder() / "b.txt$.temp").string() + "\n");
}

TEST_F(WindowTest, DoubleClickSaysSoWhenTheDesktopHasNoApplication) {
    EnvironmentGuard env;
    const auto bin = dir / "bin";
    fs::create_directories(bin);
    const auto archive = kel();
    commands.openPath(archive.string());
    selectRow(1);
    const std::string expected =
        "No application on this desktop opens [ b.txt ]. Extract it and open it with a program of your choice.";

    // No opener at all, then one that finds no application (xdg-open's status 3).
    env.set("PATH", bin.string());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ui.messages.clear();
        ui.defaultAnswer = common::Answer::Yes; // replace the copy left by the round before
        ASSERT_TRUE(commands.doubleClick());
        // The first round leaves the extracted b.txt behind. In the second round there is thus a
        // question about replacing it before the warning, which makes two texts.
        ASSERT_EQ(ui.texts_().size(), round == 0 ? 1u : 2u);
        EXPECT_EQ(ui.messages.back().text, expected);
        EXPECT_EQ(ui.messages.back().kind, MessageKind::Warning);
        // Written at the end of the pass, so round 0 runs without any opener and round 1 with one
        // that reports failure.
        writeScript(bin / "xdg-open", "exit 3\n");
    }

    // An opener that starts an application: no message, the extracted entry is handed over.
    writeScript(bin / "xdg-open", "printf '%s' \"$1\" > '" + (dir / "opened.out").string() + "'\n");
    ui.messages.clear();
    ASSERT_TRUE(commands.doubleClick());
    EXPECT_EQ(waitForFile(dir / "opened.out"), (platform::workingFolder() / "b.txt").string());
    // The copy from the earlier rounds may still cause the question about replacing it, so
    // questions are allowed here and any other message is a failure.
    for (const auto& m : ui.messages) EXPECT_TRUE(m.question) << m.text;
}

// ---- the busy window during long work ----

namespace {

/// Records the busy window's calls in order: "show", "file <name>", "events" (the window breathing).
class BusyLog : public ScriptedInteraction {
public:
    std::vector<std::string> log;
    void busyShow(std::string_view caption) override {
        log.emplace_back("show");
        // The call is recorded and then passed on, so the scripted base class keeps its own state
        // of the busy window up to date as well.
        ScriptedInteraction::busyShow(caption);
    }
    void busyFile(std::string_view line) override {
        log.push_back("file " + std::string(line));
        ScriptedInteraction::busyFile(line);
    }
    void processEvents() override { log.emplace_back("events"); }
    /// Whether the file line named `file` before the window first breathed after the last "show".
    bool namedBeforeWaiting(const std::string& file) const {
        // `base()` of a reverse iterator points one past the element it found, so the scan starts
        // right behind the last "show". For show, "file a", events the result is true; for show,
        // events, "file a" it is false. If nothing was ever shown, the scan starts at the
        // beginning of the log.
        auto show = std::find(log.rbegin(), log.rend(), "show").base();
        for (auto it = show; it != log.end(); ++it) {
            if (*it == "file " + file) return true;
            if (*it == "events") return false;
        }
        return false;
    }
};

} // namespace

TEST_F(WindowTest, CreatingAndAddingNameTheFileBeforeItIsPacked) {
    // Long enough at "Best" for the window to be let through while it is packed.
    std::string big;
    std::uint32_t seed = 7;
    // Builds a little over 2 MiB of numbers from 0 to 996, parted by blanks and line breaks. The
    // fixed seed makes the text the same on every run, and the unsigned arithmetic wraps by
    // definition. Shorter input could be packed before the window is let through even once, and
    // the order would go unchecked.
    while (big.size() < (2u << 20)) {
        seed = seed * 1103515245u + 12345u;
        big += std::to_string(seed % 997) + ((seed >> 8) % 5 ? " " : "\n");
    }
    writeFile(dir / "in" / "big.txt", big);
    // Dropping the first character and adding a word gives the second file different content at
    // nearly the same size, so adding it takes long enough as well.
    writeFile(dir / "in" / "more.txt", big.substr(1) + "more");
    BusyLog log;
    window::CreateRequest request;
    request.files = {(dir / "in" / "big.txt").string()};
    request.bases = {(dir / "in").string() + "/"};
    request.archivePath = (dir / "new.kel").string();
    request.compression = "Best";
    engines->own("KEL").CreateArchive(model, request, log);
    ASSERT_TRUE(fs::exists(dir / "new.kel"));
    EXPECT_TRUE(log.namedBeforeWaiting(request.files[0]));

    engines->own("KEL").AddFileToArchive(model, (dir / "in" / "more.txt").string(), request.archivePath, 9, log);
    // The log still holds the calls of the creation. Since the search begins at the last "show",
    // only the calls of this second operation count.
    EXPECT_TRUE(log.namedBeforeWaiting((dir / "in" / "more.txt").string()));
    // GoogleTest evaluates the streamed part only when the check fails, so `front()` is never
    // called on an empty list.
    EXPECT_TRUE(log.messages.empty()) << log.texts_().front();
}

TEST_F(WindowTest, FifosAndDevicesAreRefusedByNameBeforeAnythingIsRead) {
    ASSERT_EQ(::mkfifo((dir / "pipe.kel").c_str(), 0600), 0);
    // Reading either would not end: opening a FIFO for reading normally waits for a writer, and
    // /dev/zero delivers bytes without limit. The type must therefore be checked before the first
    // read, or this test would hang.
    for (const fs::path& path : {dir / "pipe.kel", fs::path("/dev/zero")}) {
        SCOPED_TRACE(path.string());
        ui.messages.clear();
        ui.files.push_back(path);
        EXPECT_TRUE(commands.openCommand());
        ASSERT_FALSE(ui.messages.empty());
        // The text is matched only up to the bracket, because what follows names the type, which
        // differs between a FIFO and a device.
        EXPECT_TRUE(ui.messages.back().text.find(path.string() + ": not a regular file (") != std::string::npos)
            << ui.messages.back().text;
        EXPECT_FALSE(model.IsArchiveOpen());
    }
    // Added to an open archive: refused with its name, the archive unchanged.
    const auto archive = kel();
    commands.openPath(archive.string());
    const std::string before = readFile(archive);
    ui.files.push_back(dir / "pipe.kel");
    commands.addFiles();
    EXPECT_TRUE(ui.saw("Error :" + (dir / "pipe.kel").string() + ": not a regular file (a FIFO); nothing was added"));
    EXPECT_EQ(readFile(archive), before);
}

TEST_F(WindowTest, DeletingSeveralSelectedEntriesIsOneRewrite) {
    const auto archive = kel();
    commands.openPath(archive.string());
    // The two selected rows are not adjacent. Once row 0 is gone, the entry of row 2 has moved to
    // row 1, so removing them one by one by index would hit the wrong entry.
    selectRow(0);
    model.rows.at(2).selected = true;
    // One queued answer has to cover both entries: the question is about the selection, not about
    // each entry.
    ui.answers = {common::Answer::Yes};
    commands.deleteFile();
    EXPECT_EQ(names(model), (std::vector<std::string>{"b.txt"}));
    EXPECT_TRUE(formats::verifyArchive(archive).empty());
}

TEST(NewArchive, AFifoChosenAsASingleFileIsRefusedByName) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    ScriptedInteraction ui;
    window::NewArchiveModel m(false);
    EXPECT_FALSE(m.addSingleFilePath((dir / "pipe").string(), ui));
    ASSERT_EQ(ui.messages.size(), 1u);
    // Unlike an empty or a missing file, which is skipped without a word, this one is reported
    // with its path.
    EXPECT_EQ(ui.messages.back().text, (dir / "pipe").string() + ": not a regular file (a FIFO)");
    EXPECT_TRUE(m.lstFile.empty());
}

TEST_F(WindowTest, AddFilesTakesSeveralFilesInOneRewrite) {
    const auto archive = kel();
    commands.openPath(archive.string());
    writeFile(dir / "n1.txt", "first new");
    writeFile(dir / "n2.txt", "second new");
    // One of them already in the archive: none is added.
    writeFile(dir / "again/b.txt", "same name");
    const std::string before = readFile(archive);
    // The inner list is one answer of a chooser that allows several files. n1.txt alone would be
    // acceptable, yet the clash of the other file holds it back too, so the archive must stay
    // identical byte for byte.
    ui.fileChoices = {{dir / "n1.txt", dir / "again/b.txt"}};
    commands.addFiles();
    EXPECT_EQ(readFile(archive), before);
    ui.fileChoices = {{dir / "n1.txt", dir / "n2.txt"}};
    commands.addFiles();
    // New entries go behind the existing ones, in the order in which they were chosen.
    EXPECT_EQ(names(model), (std::vector<std::string>{"docs\\a.txt", "b.txt", "pic.jpeg", "n1.txt", "n2.txt"}));
    EXPECT_TRUE(formats::verifyArchive(archive).empty());
}
