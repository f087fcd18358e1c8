// A failed command followed by an edit, through the window's commands on real archives: the
// archive on disk keeps every entry and its password whatever failed before.
#include "common/window_model.h"
#include "formats/convert.h"
#include "formats/independent_reader.h"
#include "platform/archive_lock.h"
#include "platform/platform.h"
#include "window/commands.h"
#include "window/engines.h"
#include "window_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>

using common::ScriptedInteraction;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using window_tests::makeArchive;
using window_tests::RecordingSurface;
namespace fs = std::filesystem;

namespace {

// The strings in failure and edit are matched literally in the test body, and its final else
// branches stand for "ReopenWrongPassword" and "Convert", so a misspelled or new value would
// silently run as one of those.
struct Sequence {
    bool dun;
    std::string password;
    std::string failure; // what fails first
    std::string edit;    // what follows
};

// Builds names such as DunPassword_ReopenWrongPassword_ThenAdd. googletest wants parameter names
// that are unique and made of letters, digits and underscores, so new values for failure or edit
// must keep to that.
std::string nameOf(const Sequence& s) {
    return std::string(s.dun ? "Dun" : "Kel") + (s.password.empty() ? "" : "Password") + "_" + s.failure + "_Then" +
           s.edit;
}
std::string sequenceName(const ::testing::TestParamInfo<Sequence>& info) { return nameOf(info.param); }
// googletest finds this overload by argument-dependent lookup and prints a failing parameter by
// name instead of as raw bytes.
void PrintTo(const Sequence& s, std::ostream* os) { *os << nameOf(s); }

// Without a password two failures remain, with one there are four, so each format gives (2 + 4) x
// 3 edits = 18 sequences and the two formats give 36.
std::vector<Sequence> sequences() {
    std::vector<Sequence> out;
    for (bool dun : {false, true})
        for (const std::string password : {"", "dunpass"})
            for (const char* failure : {"ExtractAllPasswordKept", "ExtractAllUnwritable", "ExtractSelectedUnwritable",
                                        "ReopenWrongPassword"}) {
                // Both failures with "Password" in their name need a protected archive: one relies
                // on the password being kept, the other on a wrong one being refused.
                if (password.empty() && std::string(failure).find("Password") != std::string::npos) continue;
                for (const char* edit : {"Add", "Delete", "Convert"}) out.push_back({dun, password, failure, edit});
            }
    return out;
}

class FailedThenEdit : public ::testing::TestWithParam<Sequence> {
protected:
    // Runs after the members below are constructed, so the engines and commands already exist when
    // BRAMBLE_HOME is set. Each case gets its own home inside its temporary folder.
    void SetUp() override {
        ::setenv("BRAMBLE_HOME", (dir.path() / "home").c_str(), 1);
        platform::setProgramFolderForTesting(testing_support::binDir());
        model.SetupduN();
    }
    void TearDown() override { ::unsetenv("BRAMBLE_HOME"); }

    TempDir dir;
    common::WindowModel model;
    ScriptedInteraction ui;
    std::unique_ptr<window::Engines> engines = window::makeEngines();
    RecordingSurface surface;
    // Members are initialized in declaration order, so commands has to stay below the four objects
    // it is built from.
    window::Commands commands{model, ui, *engines, surface};
};

TEST_P(FailedThenEdit, TheArchiveKeepsItsEntriesAndPassword) {
    const Sequence& s = GetParam();
    const fs::path archive = dir / (s.dun ? "pw.dun" : "pw.kel");
    makeArchive(dir / "src", archive, {{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}}, s.dun, s.password);
    // Taken from the file on disk by the independent reader before anything fails. The last checks
    // compare the edited archive's field with this value.
    const std::string fieldBefore = independent::readBack(archive).passwordField;
    ui.passwords = {s.password};
    commands.openPath(archive.string());
    ASSERT_EQ(model.rows.size(), 3u);
    for (auto& r : model.rows) r.selected = false;
    // The second row is what Extract Selected and Delete act on, and it matches expected.begin() +
    // 1 further down.
    model.rows[1].selected = true; // b.txt

    if (s.failure == "ExtractAllPasswordKept") {
        // The password given at opening is kept for the open archive: Extract All asks nothing.
        ui.folders = {dir / "out"};
        fs::create_directories(dir / "out");
        // If Extract All did ask again it would be handed this wrong password, so both the prompt
        // count and the extracted text would give it away.
        ui.passwords = {"wrong"};
        const int prompts = ui.passwordPrompts;
        commands.extractAll(true);
        EXPECT_EQ(ui.passwordPrompts, prompts);
        EXPECT_FALSE(ui.saw("Password Invalid"));
        EXPECT_EQ(readFile(dir / "out" / archive.stem() / "b.txt"), "bravo");
    } else if (s.failure == "ExtractAllUnwritable") {
        // This folder is never created, so the extraction has no place to write. The check after
        // the branches also makes sure the command did not create it.
        ui.folders = {dir / "missing"};
        commands.extractAll(true);
    } else if (s.failure == "ExtractSelectedUnwritable") {
        ui.folders = {dir / "missing"};
        commands.extractSelected(true);
    } else {
        ui.passwords = {"wrong"};
        commands.openPath(archive.string());
        // A refused reopening leaves the list empty, so the edit that follows starts without any
        // rows.
        EXPECT_TRUE(model.rows.empty());
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));

    std::vector<std::string> expected = {"a.txt", "b.txt", "c.txt"};
    std::string before;
    // The file examined at the end. Add and Delete leave it at the archive itself, while Convert
    // points it at what the conversion produced.
    fs::path result = archive;
    // Puts the right password back in the script, replacing a "wrong" that a branch above may have
    // left there.
    ui.passwords = {s.password};
    if (s.edit == "Add") {
        writeFile(dir / "new.txt", "new file");
        ui.files = {dir / "new.txt"};
        commands.addFiles();
        expected.push_back("new.txt");
    } else if (s.edit == "Delete") {
        commands.deleteFile();
        // After a refused reopening the list is empty, so there is nothing to delete and all three
        // names must survive. In the other sequences b.txt, at index 1, must be gone.
        if (!model.rows.empty() || s.failure != "ReopenWrongPassword") expected.erase(expected.begin() + 1);
    } else {
        // The bytes are saved first because converting a DUN archive removes the original file.
        before = readFile(archive);
        ui.folders = {dir / "installer"};
        fs::create_directories(dir / "installer");
        commands.convertArchive();
        result = s.dun ? formats::selfExtractorPath(archive) : dir / "installer/Data.dat";
    }
    for (const auto& m : ui.messages) EXPECT_EQ(m.text.find("Subscript out of range"), std::string::npos) << m.text;

    std::string bytes = readFile(result);
    if (s.edit == "Convert" && s.dun) {
        // The program ends with the archive as it was.
        ASSERT_GT(bytes.size(), before.size());
        // Compares the tail only: with a 400-byte archive inside a 10,400-byte program, the
        // comparison starts at offset 10,000.
        EXPECT_EQ(bytes.substr(bytes.size() - before.size()), before);
        EXPECT_FALSE(fs::exists(archive));
        // The reader below expects a bare archive. The tail was just compared with these bytes, so
        // they can stand in for it.
        bytes = before;
    }
    std::string error;
    auto read = independent::read(bytes, &error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(independent::namesOf(*read), expected);
    EXPECT_EQ(read->passwordField, fieldBefore);
    if (!s.password.empty()) {
        // An unchanged field is checked above; this also ties it to the password itself, through
        // the digest.
        EXPECT_TRUE(independent::digestMatches(read->passwordField, s.password));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, FailedThenEdit, ::testing::ValuesIn(sequences()), sequenceName);

TEST(CommentMode, EveryOwnArchiveOpensWithThePaneTheSettingAsksFor) {
    TempDir dir;
    ::setenv("BRAMBLE_HOME", (dir.path() / "home").c_str(), 1);
    common::WindowModel model;
    ScriptedInteraction ui;
    auto engines = window::makeEngines();
    RecordingSurface surface;
    window::Commands commands{model, ui, *engines, surface};
    for (bool dun : {false, true}) {
        const fs::path archive = dir / (dun ? "c.dun" : "c.kel");
        makeArchive(dir / "src", archive, {{"a.txt", "alpha"}}, dun, {}, "a comment");
        // Each format is opened under both settings, "Y" expecting the pane and "T" expecting
        // none, although the archive has a comment either way.
        for (const auto& [mode, visible] : {std::pair{"Y", true}, std::pair{"T", false}}) {
            SCOPED_TRACE(archive.filename().string() + " mode " + mode);
            model.commentMode = mode;
            // A foreign archive opened before hid the pane.
            model.khususrar(true, "ZIP");
            // Starts from the opposite of the expected state, so the check passes only if opening
            // the archive really sets the pane.
            model.descriptionVisible = !visible;
            commands.openPath(archive.string());
            EXPECT_EQ(model.descriptionVisible, visible);
            // The list gives up width to the pane: 465 with it shown, 681 when the list has the
            // space to itself.
            EXPECT_EQ(model.listWidth, visible ? 465 : 681);
        }
    }
    ::unsetenv("BRAMBLE_HOME");
}

TEST(WindowEdits, WaitForAnotherWriterThenSaySoAndChangeNothing) {
    TempDir dir;
    ::setenv("BRAMBLE_HOME", (dir.path() / "home").c_str(), 1);
    common::WindowModel model;
    model.SetupduN();
    ScriptedInteraction ui;
    auto engines = window::makeEngines();
    RecordingSurface surface;
    window::Commands commands{model, ui, *engines, surface};
    const fs::path archive = dir / "busy.dun";
    makeArchive(dir / "src", archive, {{"a.txt", "alpha"}, {"b.txt", "bravo"}}, true);
    commands.openPath(archive.string());
    const std::string before = readFile(archive);
    std::string error;
    // A wait of zero takes the lock at once or fails. While other holds it, the window's commands
    // meet an archive that is busy.
    auto other = platform::ArchiveLock::acquire(archive, std::chrono::milliseconds(0), error);
    ASSERT_TRUE(other) << error;
    ::setenv("BRAMBLE_LOCK_WAIT_MS", "100", 1);
    writeFile(dir / "new.txt", "new");
    ui.files = {dir / "new.txt"};
    commands.addFiles();
    model.rows.at(0).selected = true;
    commands.deleteFile();
    int told = 0;
    // Each comparison adds 1 when the text is found, so the expected total of 2 is one message for
    // the refused add and one for the refused delete.
    for (const auto& m : ui.messages) told += m.text.find("is being changed by another program") != std::string::npos;
    EXPECT_EQ(told, 2);
    EXPECT_EQ(readFile(archive), before);
    // Once the other writer is done the same command goes through.
    other.reset();
    ui.files = {dir / "new.txt"};
    commands.addFiles();
    // a.txt is still listed although its row was selected for the refused delete: a refused
    // command is dropped, not carried out later when the lock is free.
    EXPECT_EQ(independent::namesOf(independent::readBack(archive)), (std::vector<std::string>{"a.txt", "b.txt", "new.txt"}));
    ::unsetenv("BRAMBLE_LOCK_WAIT_MS");
    ::unsetenv("BRAMBLE_HOME");
}

} // namespace
