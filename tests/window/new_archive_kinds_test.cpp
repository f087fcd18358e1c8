// The new-archive dialogs' other kinds: TAR with every filter and 7z, made through the window's
// command and checked and extracted by the standard tools.
#include "common/interaction.h"
#include "window/engines.h"
#include "window_fixtures.h"
#include "writers/tree_support.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using testing_support::haveProgram;
using testing_support::run;
using testing_support::TempDir;

// Makes archives through the new-archive model and the window's commands, without widgets, and has
// tar and 7z read the results back. The scripted interaction plays the user: paths pushed to its
// files answer the save dialog, and its messages can be read afterwards. A test picks the kind,
// adds the source folder, settles the path and calls newArchiveOk, then looks at the disk and the
// messages. The kind comes first because it decides the suffix, the choices on offer and which
// files are accepted.
class NewArchiveKinds : public testing::Test {
protected:
    common::WindowModel model;
    common::ScriptedInteraction ui;
    std::unique_ptr<window::Engines> engines = window::makeEngines();
    window_tests::RecordingSurface surface;
    // Must stay below the four members it is built from: members are initialised in order of
    // declaration, and `engines` is dereferenced here.
    window::Commands commands{model, ui, *engines, surface};
    TempDir dir;

    // Finding a kind by label keeps the tests free of its place in the list. An unknown label
    // fails the test but still returns 0, so the caller goes on with a valid index.
    int kindOf(const window::NewArchiveModel& d, const std::string& label) {
        for (std::size_t i = 0; i < d.kinds().size(); ++i)
            if (d.kinds()[i].label == label) return static_cast<int>(i);
        ADD_FAILURE() << "no kind " << label;
        return 0;
    }
};

TEST_F(NewArchiveKinds, EveryTarKindIsMadeFromTheDialogAndReadByTar) {
    if (!haveProgram("tar")) GTEST_SKIP() << "tar is not installed";
    // 5 shifted by 30 is 5,368,709,120, more than 32 bits hold, so the value is widened before the
    // shift.
    writer_tests::makeTree(dir / "src/tree", std::uint64_t{5} << 30);
    const std::pair<const char*, const char*> kinds[] = {
        {"TAR", ".tar"}, {"TAR+gzip", ".tar.gz"}, {"TAR+xz", ".tar.xz"}, {"TAR+zstd", ".tar.zst"}, {"TAR+bzip2", ".tar.bz2"}};
    for (const auto& [label, suffix] : kinds) {
        SCOPED_TRACE(label);
        window::NewArchiveModel d(false);
        d.setKind(kindOf(d, label));
        d.AddFolderToList((dir / "src/tree").string(), ui);
        // The model has no txtPath yet, so newArchiveOk has to ask and takes this answer. For
        // TAR+xz, "made" must become made.tar.xz.
        ui.files.push_back(dir / "made"); // typed without a suffix
        ASSERT_TRUE(commands.newArchiveOk(d));
        const fs::path archive = dir / (std::string("made") + suffix);
        ASSERT_TRUE(fs::exists(archive)) << ui.messages.back().text;
        EXPECT_EQ(model.txt, archive.string()); // shown in the window
        const fs::path out = dir / (std::string("out") + suffix);
        fs::create_directories(out);
        std::string text;
        // One command serves all five kinds, since tar recognises the compression by itself when
        // it reads a file. With -p the stored permissions are restored without the umask, which
        // the comparison needs.
        ASSERT_EQ(run("tar", {"-xpf", archive.string(), "-C", out.string()}, &text), 0) << text;
        // The archive holds `tree` as its top folder, so the comparison starts one level above it
        // on both sides.
        writer_tests::expectSameTree(dir / "src", out);
    }
}

TEST_F(NewArchiveKinds, SevenZipFromTheDialogOpensWithItsPassword) {
    if (!haveProgram("7z")) GTEST_SKIP() << "7z is not installed";
    // The program alone is not enough here; the library must be in one of these two places as
    // well.
    if (!fs::exists("/usr/lib/p7zip/7z.so") && !fs::exists("/usr/lib/7zip/7z.so")) GTEST_SKIP() << "no 7-Zip library";
    writer_tests::makeTree(dir / "src/tree", 0);
    window::NewArchiveModel d(true);
    d.setKind(kindOf(d, "7z"));
    EXPECT_TRUE(d.currentKind().password);
    EXPECT_TRUE(d.currentKind().volumes);
    EXPECT_FALSE(d.currentKind().comment);
    d.AddFolderToList((dir / "src/tree").string(), ui);
    // With the path set beforehand, no answer for the save dialog is needed.
    d.txtPath = (dir / "made.7z").string();
    d.addPassword = true;
    d.txtPass = "PASS";
    ASSERT_TRUE(commands.newArchiveOk(d));
    EXPECT_EQ(model.txt, (dir / "made.7z").string()); // shown in the window
    std::string text;
    // If a wrong password passed this test, the data would not be encrypted at all.
    EXPECT_NE(run("7z", {"t", "-pwrong", (dir / "made.7z").string()}, &text), 0);
    ASSERT_EQ(run("7z", {"x", "-pPASS", "-o" + (dir / "out").string(), (dir / "made.7z").string()}, &text), 0) << text;
    // 7z stores times in steps of 100 ns, so the comparison is told that unit, and hard links are
    // not asked for.
    writer_tests::expectSameTree(dir / "src", dir / "out", {.links = true, .hardLinks = false, .timeUnitNs = 100});
}

TEST_F(NewArchiveKinds, SevenZipWithEncryptedNamesFromTheDialogListsOnlyWithItsPassword) {
    if (!haveProgram("7z")) GTEST_SKIP() << "7z is not installed";
    if (!fs::exists("/usr/lib/p7zip/7z.so") && !fs::exists("/usr/lib/7zip/7z.so")) GTEST_SKIP() << "no 7-Zip library";
    writer_tests::makeTree(dir / "src/tree", 0);
    // Without a password the choice does not stand; with one it is the dialog's.
    for (const bool names : {false, true}) {
        SCOPED_TRACE(names ? "names encrypted" : "data only");
        window::NewArchiveModel d(false);
        d.setKind(kindOf(d, "7z"));
        // Not on offer while no password is wanted; setAddPassword below has to change that.
        EXPECT_FALSE(d.namesEncryptable());
        d.AddFolderToList((dir / "src/tree").string(), ui);
        const fs::path archive = dir / (names ? "hidden.7z" : "open.7z");
        d.txtPath = archive.string();
        d.setAddPassword(true);
        d.txtPass = "PASS";
        ASSERT_TRUE(d.namesEncryptable());
        d.encryptNames = names;
        ASSERT_TRUE(commands.newArchiveOk(d));
        ASSERT_TRUE(fs::exists(archive));
        std::string text;
        // A wrong password lists the names of an archive whose data alone is encrypted, and nothing
        // of one whose names are.
        const int wrong = run("7z", {"l", "-pwrong", archive.string()}, &text);
        if (names) {
            EXPECT_NE(wrong, 0) << text;
            // The stored paths begin with "tree/", so finding it in the output means that names
            // were readable.
            EXPECT_EQ(text.find("tree/"), std::string::npos) << text;
        } else {
            EXPECT_EQ(wrong, 0) << text;
            EXPECT_NE(text.find("tree/"), std::string::npos) << text;
        }
        // The archive's stem names the output folder, hidden or open, so the two rounds do not mix
        // their files.
        ASSERT_EQ(run("7z", {"x", "-pPASS", "-o" + (dir / archive.stem().string()).string(), archive.string()}, &text), 0) << text;
        writer_tests::expectSameTree(dir / "src", dir / archive.stem().string(), {.links = true, .hardLinks = false, .timeUnitNs = 100});
    }
}

TEST_F(NewArchiveKinds, TheSaveDialogGivesTheKindsSuffixAndTheKindItsChoices) {
    window::NewArchiveModel d(false);
    EXPECT_EQ(d.kinds()[0].label, "KEL");
    d.setKind(kindOf(d, "TAR+gzip"));
    struct Case {
        const char* typed;
        const char* kept;
    };
    // A suffix that belongs to the kind is kept as typed, whatever its case, and .tgz counts as
    // one for TAR+gzip. Any other ending is part of the name: pack.v2 becomes pack.v2.tar.gz.
    const Case cases[] = {{"pack", "pack.tar.gz"}, {"pack.tgz", "pack.tgz"}, {"pack.TAR.GZ", "pack.TAR.GZ"},
                          {"pack.v2", "pack.v2.tar.gz"}};
    for (const auto& c : cases) {
        ui.files.push_back(dir / c.typed);
        ASSERT_TRUE(d.browseSavePath(ui));
        EXPECT_EQ(d.txtPath, (dir / c.kept).string());
    }
    d.txtPath = (dir / "x.tar.gz").string();
    // The double suffix is swapped as a whole: x.tar.gz becomes x.tar.xz, with no remnant of the
    // old one.
    d.setKind(kindOf(d, "TAR+xz"));
    EXPECT_EQ(d.txtPath, (dir / "x.tar.xz").string());
    EXPECT_FALSE(d.currentKind().password);
    EXPECT_FALSE(d.currentKind().comment);
    d.setKind(kindOf(d, "TAR"));
    EXPECT_FALSE(d.currentKind().level);
    // Index 0 is KEL, as checked at the top. The path has been x.tar.xz and x.tar on the way here.
    d.setKind(0);
    EXPECT_EQ(d.txtPath, (dir / "x.kel").string());
    EXPECT_TRUE(d.currentKind().comment && d.currentKind().password && d.currentKind().level);
    // An empty file is kept by TAR, left out by KEL.
    testing_support::writeFile(dir / "empty", "");
    // The answer depends on the kind set at the time of adding: the same file is refused here and
    // accepted after the switch to TAR.
    EXPECT_FALSE(d.addSingleFilePath((dir / "empty").string(), ui));
    d.setKind(kindOf(d, "TAR"));
    EXPECT_TRUE(d.addSingleFilePath((dir / "empty").string(), ui));
}

TEST_F(NewArchiveKinds, AFailedCreationSaysWhyAndLeavesNothing) {
    writer_tests::makeTree(dir / "src/tree", 0);
    window::NewArchiveModel d(false);
    d.setKind(kindOf(d, "TAR+zstd"));
    d.AddFolderToList((dir / "src/tree").string(), ui);
    d.txtPath = (dir / "no/such/folder/x.tar.zst").string();
    // The result is not looked at; the message and the disk are what this test is about.
    commands.newArchiveOk(d);
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.back().kind, common::MessageKind::Critical);
    EXPECT_NE(ui.messages.back().text.find("cannot write"), std::string::npos) << ui.messages.back().text;
    // Looks for the topmost missing folder, so even a partly created path would be noticed.
    EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(NewArchiveKinds, CancelledInTheBusyWindowMakesNothing) {
    writer_tests::makeTree(dir / "src/tree", 0);
    window::NewArchiveModel d(false);
    d.setKind(kindOf(d, "TAR+gzip"));
    d.AddFolderToList((dir / "src/tree").string(), ui);
    d.txtPath = (dir / "c.tar.gz").string();
    // Counted after the folder is added, so that only messages of the creation itself can make a
    // difference.
    const std::size_t before = ui.messages.size();
    ui.cancelAfterProgress = true;
    commands.newArchiveOk(d);
    EXPECT_FALSE(fs::exists(dir / "c.tar.gz"));
    EXPECT_EQ(ui.messages.size(), before); // stopped by the user: nothing to report
    // No partial file may stay behind either. rfind with position 0 matches at the start only:
    // ".c.tar.gz.1" gives 0 and fails, "src" gives npos and passes.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().rfind(".c.tar.gz.", 0), std::string::npos) << e.path();
}

} // namespace
