// Own-format extraction never writes through a symbolic link that lies inside the chosen folder.
#include "common/interaction.h"
#include "common/window_model.h"
#include "formats/engine.h"
#include "formats/kel_writer.h"
#include "platform/platform.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace formats;
using common::ScriptedInteraction;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

// The caller gets a reference, not a copy, so an archive opened through one call is still open for
// the next call with the same flag.
Engine& engineFor(bool dun) { return dun ? ModBinder() : ModKEL2ND(); }

// stat follows links, so for a link this gives the mode of its target. The mask drops the file
// type bits: a regular file with st_mode 0100444 yields 0444. If stat fails, the zeroed struct
// makes the result 0.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

struct Kind {
    const char* name;
    bool dun;
};
const Kind kKinds[] = {{"KEL", false}, {"DUN", true}};

} // namespace

TEST(ExtractLinks, ALinkBelowTheDestinationRefusesTheEntriesBehindIt) {
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        platform::setWorkingFolderForTesting(dir / "work");
        kel_test::Archive a;
        a.dun = kind.dun;
        // Two entries lie behind the link and top.txt lies beside it, which shows that refusal is
        // decided per entry and does not stop the whole run.
        a.entries = {{"docs\\x.txt", "x"}, {"docs\\sub\\y.txt", "y"}, {"top.txt", "top"}};
        const fs::path archive = dir / (kind.dun ? "docsx.dun" : "docsx.kel");
        writeFile(archive, a.bytes());
        fs::create_directories(dir / "outside");
        fs::create_directories(dir / "dest/docsx");
        // The link leads to a real, empty folder, so a write that followed it would succeed and
        // leave a file there for the is_empty check to find.
        fs::create_directory_symlink(dir / "outside", dir / "dest/docsx/docs");
        ScriptedInteraction ui;
        std::string log;
        // The result is false although top.txt is written: one refused entry is enough to make the
        // whole extraction count as failed.
        EXPECT_FALSE(engineFor(kind.dun).ExtractAll(archive, dir / "dest", ui, log));
        EXPECT_TRUE(fs::is_empty(dir / "outside"));
        EXPECT_EQ(readFile(dir / "dest/docsx/top.txt"), "top");
        EXPECT_TRUE(ui.saw("Entry [docs\\x.txt] was not extracted: a symbolic link is in its path (docsx/docs)."));
        // The path in brackets ends at the link itself, not at the deeper sub folder, and is
        // relative to the destination.
        EXPECT_TRUE(ui.saw("Entry [docs\\sub\\y.txt] was not extracted: a symbolic link is in its path (docsx/docs)."));
        EXPECT_FALSE(ui.saw("All files sucess extract!!"));

        // The folder named after the archive being a link refuses every entry.
        fs::remove_all(dir / "dest");
        // remove_all deletes the link without following it, so the outside folder is still there
        // to be linked again.
        fs::create_directories(dir / "dest");
        fs::create_directory_symlink(dir / "outside", dir / "dest/docsx");
        // Starting with a fresh ui keeps messages of the earlier run from satisfying the checks
        // below.
        ui = {};
        EXPECT_FALSE(engineFor(kind.dun).ExtractAll(archive, dir / "dest", ui, log));
        EXPECT_TRUE(fs::is_empty(dir / "outside"));
        EXPECT_TRUE(ui.saw("Entry [top.txt] was not extracted: a symbolic link is in its path (docsx)."));

        // One entry into a chosen folder: the same rule.
        common::WindowModel window;
        window.SetupduN();
        // ExtractEntry takes no archive path, so the archive has to be opened on the same engine
        // first.
        ASSERT_TRUE(engineFor(kind.dun).OpenArchive(archive, window, ui));
        ui = {};
        // The second name decides where the file goes: docsx\x.txt runs into the docsx link, and
        // the refusal quotes this name rather than the stored docs\x.txt.
        EXPECT_FALSE(engineFor(kind.dun).ExtractEntry("docs\\x.txt", "docsx\\x.txt", dir / "dest", false, ui));
        EXPECT_TRUE(fs::is_empty(dir / "outside"));
        EXPECT_TRUE(ui.saw("Entry [docsx\\x.txt] was not extracted: a symbolic link is in its path (docsx)."));
    }
}

// A link as the last part of the path is handled differently from a link among its folders: it is
// replaced, not refused. One target is read-only and the other writable, so a mode change in
// either direction would show.
TEST(ExtractLinks, ALinkAtTheFilesPlaceIsReplacedAndItsTargetKeepsItsMode) {
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        platform::setWorkingFolderForTesting(dir / "work");
        kel_test::Archive a;
        a.dun = kind.dun;
        a.entries = {{"a.txt", "new a"}, {"ro.txt", "read only", 33}};
        const fs::path archive = dir / (kind.dun ? "pack.dun" : "pack.kel");
        writeFile(archive, a.bytes());
        // The content has to be written before the chmod to 0444, which would normally block a
        // later write.
        writeFile(dir / "outside/t.txt", "keep");
        ::chmod((dir / "outside/t.txt").c_str(), 0444);
        writeFile(dir / "outside/r.txt", "keep r");
        ::chmod((dir / "outside/r.txt").c_str(), 0644);
        fs::create_directories(dir / "dest/pack");
        fs::create_symlink(dir / "outside/t.txt", dir / "dest/pack/a.txt");
        fs::create_symlink(dir / "outside/r.txt", dir / "dest/pack/ro.txt");
        ScriptedInteraction ui;
        ui.defaultAnswer = common::Answer::Yes; // --yes
        std::string log;
        EXPECT_TRUE(engineFor(kind.dun).ExtractAll(archive, dir / "dest", ui, log));
        // The old size is that of the link, which is the length of its target path, not the 4
        // bytes of "keep". A target of /tmp/t/outside/t.txt would give 20 bytes. The new size is
        // the 5 characters of "new a".
        EXPECT_TRUE(ui.saw("File [" + (dir / "dest/pack/a.txt").string() +
                           "] is already exist !. Do you want to overwrite ?\r\nOld file size : " +
                           std::to_string((dir / "outside/t.txt").string().size()) +
                           " bytes\r\nNew file size : 5 bytes"));
        // Reading the content alone would not prove replacement, because readFile would also see
        // "new a" through a link that had been written through.
        EXPECT_FALSE(fs::is_symlink(dir / "dest/pack/a.txt"));
        EXPECT_EQ(readFile(dir / "dest/pack/a.txt"), "new a");
        EXPECT_EQ(readFile(dir / "dest/pack/ro.txt"), "read only");
        // Only the write bits for owner, group and others are compared, so the umask's effect on
        // the read bits does not matter.
        EXPECT_EQ(modeOf(dir / "dest/pack/ro.txt") & 0222, 0u);
        EXPECT_EQ(readFile(dir / "outside/t.txt"), "keep");
        EXPECT_EQ(modeOf(dir / "outside/t.txt"), 0444u);
        EXPECT_EQ(readFile(dir / "outside/r.txt"), "keep r");
        // Setting ro.txt read-only through a surviving link would have cleared the write bits
        // here.
        EXPECT_EQ(modeOf(dir / "outside/r.txt"), 0644u);
    }
}
