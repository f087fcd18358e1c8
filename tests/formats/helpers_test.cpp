// File and text helpers of the engines.
#include "common/interaction.h"
#include "formats/helpers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace formats;
using common::ScriptedInteraction;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// The checksum text is eight uppercase hex digits, and the trailer is eight characters at the end
// of the file that must match the checksum of everything before them.
TEST(Helpers, CrcTextsAndTrailer) {
    TempDir dir;
    writeFile(dir / "abc", "abc");
    writeFile(dir / "empty", "");
    EXPECT_EQ(FileCrcText(dir / "abc"), "352441C2");
    // An empty file is a valid input with a zero checksum padded to eight digits, while a missing
    // file gives no value at all.
    EXPECT_EQ(FileCrcText(dir / "empty"), "00000000");
    EXPECT_FALSE(FileCrcText(dir / "missing").has_value());

    std::string big(3 << 20, 'q'); // spans several read chunks
    big[12345] = 'x';
    writeFile(dir / "big", big);
    ASSERT_TRUE(AppendCrcTrailer(dir / "big"));
    EXPECT_TRUE(CheckCrcTrailer(dir / "big"));
    std::string withTrailer = readFile(dir / "big");
    EXPECT_EQ(withTrailer.size(), big.size() + 8);
    // Offset 2,097,157 lies in the third mebibyte, so the damage is found only if the check reads
    // well past the start. The file size stays the same.
    withTrailer[(2 << 20) + 5] = 'y';
    writeFile(dir / "big", withTrailer);
    EXPECT_FALSE(CheckCrcTrailer(dir / "big"));

    // Seven bytes are one too few to hold a trailer, so the check has to fail before it splits off
    // the last eight.
    writeFile(dir / "short", "1234567");
    EXPECT_FALSE(CheckCrcTrailer(dir / "short"));
    writeFile(dir / "only", "00000000");
    EXPECT_TRUE(CheckCrcTrailer(dir / "only")); // CRC of nothing
    // A missing file and a wrong checksum both give false, so the result alone does not tell them
    // apart.
    EXPECT_FALSE(CheckCrcTrailer(dir / "missing"));
}

TEST(Helpers, PathsAndFolders) {
    TempDir dir;
    // The separator added here is a forward slash, whatever the name says, and a path that already
    // ends in one is left unchanged.
    EXPECT_EQ(WithBackslash("/a/b"), "/a/b/");
    EXPECT_EQ(WithBackslash("/a/b/"), "/a/b/");
    // The last part is taken as a file name, so the folders needed are those down to x/y/z.
    ASSERT_TRUE(MakeFolderPath(dir / "x/y/z/file.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y/z"));
    // A regular file standing where a folder is needed makes creation fail, and the reason is
    // returned through the optional error string.
    writeFile(dir / "blocker", "");
    std::string error;
    EXPECT_FALSE(MakeFolderPath(dir / "blocker/sub/file.txt", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(MakeSubfolder(dir.path(), "pack"), dir / "pack");
    EXPECT_EQ(MakeSubfolder(dir.path(), "pack"), dir / "pack"); // existing is fine
    EXPECT_TRUE(std::filesystem::is_directory(dir / "pack"));

    writeFile(dir / "x/docs/a.txt", "a");
    std::string base = (dir / "x").string() + "/";
    // The base, including its final slash, is cut off and the remaining slashes become
    // backslashes.
    EXPECT_EQ(RelativeName((dir / "x/docs/a.txt").string(), base), "docs\\a.txt");
    // A file directly in the base folder gives an empty string, not "none.txt", so callers must
    // expect an empty result.
    EXPECT_EQ(RelativeName((dir / "x/none.txt").string(), base), "");
}

TEST(Helpers, ConfirmQuestions) {
    TempDir dir;
    ScriptedInteraction ui;
    // With no file in the way both functions agree at once and ask nothing.
    EXPECT_TRUE(ConfirmOverwrite(dir / "none", 5, ui));
    EXPECT_TRUE(ConfirmReplaceArchive(dir / "none", ui));
    EXPECT_TRUE(ui.messages.empty());

    writeFile(dir / "f", "1234");
    // Answers are used up in order: No for the first call below, Yes for the second.
    ui.answers = {common::Answer::No, common::Answer::Yes};
    EXPECT_FALSE(ConfirmOverwrite(dir / "f", 10, ui));
    EXPECT_EQ(ui.messages[0].text, "File [" + (dir / "f").string() +
                                       "] is already exist !. Do you want to overwrite ?\r\nOld file size : 4 bytes\r\n"
                                       "New file size : 10 bytes");
    EXPECT_EQ(ui.messages[0].title, "Bramble");
    EXPECT_TRUE(std::filesystem::exists(dir / "f"));
    EXPECT_TRUE(ConfirmOverwrite(dir / "f", 10, ui));
    // A Yes also deletes the old file, so once ConfirmOverwrite returns true the previous content
    // is gone.
    EXPECT_FALSE(std::filesystem::exists(dir / "f"));

    writeFile(dir / "a.kel", "old");
    ui = {};
    ui.answers = {common::Answer::No};
    EXPECT_FALSE(ConfirmReplaceArchive(dir / "a.kel", ui));
    // This is an ASSERT because both messages are indexed below. Refusing yields the question and
    // then a cancel notice.
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, "File : [ " + (dir / "a.kel").string() + " ] is already exist !, do you want to overwrite ?");
    EXPECT_EQ(ui.messages[0].title, "Caution");
    EXPECT_EQ(ui.messages[1].text, "Cancel to create new file !!");
    EXPECT_EQ(readFile(dir / "a.kel"), "old");
    ui.answers = {common::Answer::Yes};
    EXPECT_TRUE(ConfirmReplaceArchive(dir / "a.kel", ui));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.kel"));
}

// The expected order is by name with files and folders mixed, so the folder deep comes before
// s.txt. The zero-byte empty.txt is left out without a message.
TEST(Helpers, CollectFolderFilesOrderAndSkips) {
    TempDir dir;
    auto root = dir / "docs";
    writeFile(root / "a.txt", "a");
    writeFile(root / "b.txt", "b");
    writeFile(root / "empty.txt", "");
    writeFile(root / "sub/s.txt", "s");
    writeFile(root / "sub/deep/d.txt", "d");
    writeFile(root / "zed/z.txt", "z");
    ScriptedInteraction ui;
    // The lists run in parallel, one base per file. Entries already present must stay in front,
    // and z.txt is preset here to provoke the duplicate message.
    std::vector<std::string> files{(root / "zed/z.txt").string()}, bases{"given"};
    std::string base = dir.path().string() + "/";
    CollectFolderFiles(root, files, bases, base, ui);
    std::vector<std::string> want = {(root / "zed/z.txt").string(),      (root / "a.txt").string(),
                                     (root / "b.txt").string(),          (root / "sub/deep/d.txt").string(),
                                     (root / "sub/s.txt").string()};
    EXPECT_EQ(files, want);
    EXPECT_EQ(bases, (std::vector<std::string>{"given", base, base, base, base}));
    ASSERT_EQ(ui.messages.size(), 1u); // z.txt was listed already
    EXPECT_EQ(ui.messages[0].text, "File [ " + (root / "zed/z.txt").string() +
                                       " ] already exist in list ! - two same files  is not allowed in one folder !");
    // The base is the parent of the collected folder, so the relative name keeps the leading docs.
    EXPECT_EQ(RelativeName(files[3], base), "docs\\sub\\deep\\d.txt");

    ui = {};
    CollectFolderFiles(dir / "missing", files, bases, base, ui);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Error while enumerating path !");
    EXPECT_EQ(ui.messages[0].title, "Bramble Archiver");

    ui = {};
    // Paths that differ only in letter case count as the same file.
    EXPECT_TRUE(IsAlreadyListed("/X/A.TXT", {"/x/a.txt"}, ui));
    EXPECT_FALSE(IsAlreadyListed("/x/a.txt", {}, ui));
}
