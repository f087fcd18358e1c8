// bramble-cli create, add, delete and convert end to end, read back by the independent reader.
#include "cli_run.h"
#include "formats/independent_reader.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <zlib.h>

using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;
using independent::namesOf;
using independent::readBack;
using cli_tests::cli;
using cli_tests::has;
using cli_tests::Result;

namespace {



// Reference result for the packing tests: the same zlib call at a known level. n goes in as the
// room available and comes back as the bytes written, so the string is cut to it afterwards.
std::string zlibAt(const std::string& data, int level) {
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), level);
    out.resize(n);
    return out;
}

/// dir/docs/{a.txt, sub/b.txt, empty.txt} and dir/single.txt
void makeTree(const TempDir& dir) {
    // The repeated word gives zlib something to shorten. The empty file is there to be left out by
    // create, and comment.txt has a CR LF and asterisks to show that a comment is copied
    // unchanged.
    writeFile(dir / "docs/a.txt", "alpha alpha alpha alpha");
    writeFile(dir / "docs/sub/b.txt", "beta");
    writeFile(dir / "docs/empty.txt", "");
    writeFile(dir / "single.txt", "single");
    writeFile(dir / "comment.txt", "from a file: *x*\r\n");
}

} // namespace

TEST(CliWrite, CreateFromAFolderAndAFile) {
    TempDir dir;
    makeTree(dir);
    // The slash after docs must make no difference: the entry names still start with the folder's
    // own name.
    auto r = cli({"create", (dir / "new.kel").string(), "--level", "High", "--password", "pw secret", "--comment-file",
                  (dir / "comment.txt").string(), (dir / "docs").string() + "/", (dir / "single.txt").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    auto a = readBack(dir / "new.kel");
    // docs/empty.txt is missing from the list on purpose; an empty file gets no entry here.
    EXPECT_EQ(namesOf(a), (std::vector<std::string>{"docs\\a.txt", "docs\\sub\\b.txt", "single.txt"}));
    // The zlib stream starts after four other bytes, hence substr(4). Equal bytes show that "High"
    // means zlib level 7.
    EXPECT_EQ(a.entries[0].packedBytes.substr(4), zlibAt("alpha alpha alpha alpha", 7));
    EXPECT_EQ(a.comment, "from a file: *x*\r\n");
    EXPECT_TRUE(independent::digestMatches(a.passwordField, "pw secret"));
    r = cli({"list", (dir / "new.kel").string(), "--password", "pw secret"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "docs\\sub\\b.txt")) << r.output;
}

// Separates what is wrong with the command line (status 2: an extension or a level it does not
// know) from what fails at run time (status 1: a missing source), and checks that neither leaves
// an archive.
TEST(CliWrite, CreateRefusesAndAsks) {
    TempDir dir;
    makeTree(dir);
    EXPECT_EQ(cli({"create", (dir / "x.rar").string(), (dir / "docs").string()}).status, 2); // a kind it cannot make
    EXPECT_EQ(cli({"create", (dir / "x.kel").string(), "--level", "standard", (dir / "docs").string()}).status, 2);
    EXPECT_EQ(cli({"create", (dir / "x.kel").string(), (dir / "missing").string()}).status, 1);
    EXPECT_FALSE(fs::exists(dir / "x.kel"));

    // The old content is no archive at all: the question is about the file being there, not about
    // what it holds.
    writeFile(dir / "old.dun", "old");
    auto r = cli({"create", (dir / "old.dun").string(), "--no", (dir / "single.txt").string()});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(has(r.output, "Cancel to create new file !!")) << r.output;
    EXPECT_EQ(readFile(dir / "old.dun"), "old");
    r = cli({"create", (dir / "old.dun").string(), "--yes", (dir / "single.txt").string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readBack(dir / "old.dun").entries.at(0).content, "single");
}

// One password-protected archive goes through a refused add, a good one, a repeated one and then
// deletes, down to the last entry.
TEST(CliWrite, AddAndDelete) {
    TempDir dir;
    makeTree(dir);
    ASSERT_EQ(cli({"create", (dir / "e.dun").string(), "--password", "pw", (dir / "docs").string()}).status, 0);
    EXPECT_EQ(cli({"add", (dir / "e.dun").string(), (dir / "single.txt").string(), "--password", "nope"}).status, 1);
    auto r = cli({"add", (dir / "e.dun").string(), (dir / "single.txt").string(), "--password", "pw"});
    ASSERT_EQ(r.status, 0) << r.output;
    // The same file again: a name already in the archive is refused, not replaced.
    r = cli({"add", (dir / "e.dun").string(), (dir / "single.txt").string(), "--password", "pw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.output, "File [single.txt] already exist in archive ! \r\nBramble cannot overwrite")) << r.output;
    auto a = readBack(dir / "e.dun");
    EXPECT_EQ(namesOf(a), (std::vector<std::string>{"docs\\a.txt", "docs\\sub\\b.txt", "single.txt"}));
    // Without a level option the data is what zlib makes at level 9.
    EXPECT_EQ(a.entries[2].packedBytes.substr(4), zlibAt("single", 9));

    const std::string before = readFile(dir / "e.dun");
    // An entry stored as docs\a.txt can be named with a forward slash. Answering no is status 0
    // and must leave the file the same byte for byte.
    EXPECT_EQ(cli({"delete", (dir / "e.dun").string(), "docs/a.txt", "--password", "pw", "--no"}).status, 0);
    EXPECT_EQ(readFile(dir / "e.dun"), before);
    r = cli({"delete", (dir / "e.dun").string(), "docs/a.txt", "single.txt", "--password", "pw", "--yes"});
    ASSERT_EQ(r.status, 0) << r.output;
    a = readBack(dir / "e.dun");
    EXPECT_EQ(namesOf(a), (std::vector<std::string>{"docs\\sub\\b.txt"}));
    // The rewrite has to carry the password over; otherwise a delete would quietly open the
    // archive to everyone.
    EXPECT_TRUE(independent::digestMatches(a.passwordField, "pw"));
    // A name that matches nothing is an error and must not count as having emptied the archive.
    EXPECT_EQ(cli({"delete", (dir / "e.dun").string(), "nothing.txt", "--password", "pw", "--yes"}).status, 1);
    EXPECT_TRUE(fs::exists(dir / "e.dun"));
    EXPECT_EQ(cli({"delete", (dir / "e.dun").string(), "docs\\sub\\b.txt", "--password", "pw", "--yes"}).status, 0);
    EXPECT_FALSE(fs::exists(dir / "e.dun")); // the last entry takes the archive with it, as the window does
}

// Runs both kinds of self-unpacking program with a target folder as argument. With --vav the
// program s.exe takes the place of s.dun; convert to an installer folder keeps the archive it
// started from.
TEST(CliWrite, VavAndInstallerExtractWhenRun) {
    TempDir dir;
    makeTree(dir);
    auto r = cli({"create", (dir / "s.dun").string(), "--vav", (dir / "docs").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Sucess convert archive to  VAV!!!")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "s.dun"));
    ASSERT_EQ(run((dir / "s.exe").string(), {(dir / "vav").string()}, &r.output), 0) << r.output;
    EXPECT_EQ(readFile(dir / "vav/docs/sub/b.txt"), "beta");

    ASSERT_EQ(cli({"create", (dir / "k.kel").string(), (dir / "docs").string()}).status, 0);
    r = cli({"convert", (dir / "k.kel").string(), (dir / "setup").string(), "--yes"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Converting to KEL INSTALLER sucessfully !")) << r.output;
    ASSERT_EQ(run((dir / "setup/Setup.exe").string(), {(dir / "installed").string()}, &r.output), 0) << r.output;
    EXPECT_EQ(readFile(dir / "installed/docs/a.txt"), "alpha alpha alpha alpha");
    EXPECT_TRUE(fs::exists(dir / "k.kel"));
}
