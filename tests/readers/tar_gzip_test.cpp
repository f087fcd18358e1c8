// TAR and GZIP readers against archives made by tar and gzip.
#include "frame_support.h"

#include "common/crc32.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace frame_test;

namespace {

// Holds one test's archive folder, reader and scripted answers. A test writes an archive below
// dir, calls load to list it, then extractAll to unpack what was listed. A later load replaces the
// listing, but ui keeps its messages until the test clears them.
struct Fixture {
    TempDir dir;
    common::ScriptedInteraction ui;
    readers::Cls_GetFileType files;

    fs::path src() const { return dir / "src"; }
    void load(const fs::path& archive) { ASSERT_EQ(files.Get_Contents(archive.string(), ui), 0); }
    fs::path extractAll() {
        fs::path out = dir / "out";
        fs::create_directories(out);
        // One mark per listed entry, all set, so load must have run first. The target is the same
        // folder at each call; a test that extracts twice removes it in between.
        files.unpack(readers::Marks(static_cast<std::size_t>(files.FileCount()), true), out.string(), ui);
        return out;
    }
};

// 131 characters, more than the 100 bytes of a TAR name field, but with a slash where ustar can
// split it: "./ddd…" goes to the prefix field and "eee…/b.txt" to the name field.
const std::string kLongFolder = std::string(60, 'd') + "/" + std::string(70, 'e');
// 124 characters without a slash. Ustar has nowhere to split such a name, so the ustar pass leaves
// this file out.
const std::string kLongName = std::string(120, 'n') + ".txt";

} // namespace

TEST(Tar, GnuAndPaxLongNamesUstarPrefixAndLinks) {
    REQUIRE_TOOL("tar");
    for (const char* format : {"--format=gnu", "--format=pax", "--format=ustar"}) {
        SCOPED_TRACE(format);
        Fixture f;
        writeFile(f.src() / "a.txt", "hello\n");
        writeFile(f.src() / kLongFolder / "b.txt", std::string(1000, 'b'));
        if (std::string(format) != "--format=ustar") writeFile(f.src() / kLongName, "long");
        fs::create_symlink("a.txt", f.src() / "link");
        fs::create_hard_link(f.src() / "a.txt", f.src() / "hard");
        // A fixed order and one fixed time for every entry make the listing predictable. With
        // names sorted, a.txt comes before hard, so hard is stored as a link to it.
        ASSERT_NO_FATAL_FAILURE(tool(f.src(), "tar", {format, "--sort=name", "--mtime=@1700000000", "-cf",
                                                      (f.dir / "t.tar").string(), "."}));
        f.load(f.dir / "t.tar");
        EXPECT_EQ(f.files.kindName(), "TAR");
        std::vector<std::string> want = {"./", "./a.txt", "./" + std::string(60, 'd') + "/", "./" + kLongFolder + "/",
                                         "./" + kLongFolder + "/b.txt", "./hard"};
        if (std::string(format) != "--format=ustar") want.push_back("./" + kLongName);
        want.push_back("./link");
        // Both lists are sorted so that the comparison does not depend on the order in which tar
        // walks the folders.
        std::sort(want.begin(), want.end());
        auto got = names(f.files);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
        for (std::int32_t i = 1; i <= f.files.FileCount(); ++i) {
            auto name = f.files.FileName(i);
            EXPECT_EQ(f.files.Method(i), "Stored");
            // A TAR header has a checksum of itself but none of the data, so the reader reports 0.
            EXPECT_EQ(f.files.CRC32(i), 0u);
            // 1700000000 seconds after 1970 is this moment in UTC.
            EXPECT_EQ(readers::isoDateTimeText(f.files.FileDateTime(i)), "2023-11-14 22:13:20");
            if (name.ends_with("b.txt")) {
                EXPECT_EQ(f.files.UnCompressed_Size(i), 1000u);
            }
            EXPECT_EQ(f.files.IsDir(i), name.ends_with("/"));
        }

        fs::path out = f.extractAll();
        EXPECT_TRUE(f.ui.messages.empty()) << f.ui.messages.size();
        // Folders of file entries are made upper-case; folder entries keep their names.
        EXPECT_EQ(readFile(out / "a.txt"), "hello\n");
        EXPECT_EQ(readFile(out / kLongFolder / "b.txt"), std::string(1000, 'b'));
        if (std::string(format) != "--format=ustar") {
            EXPECT_EQ(readFile(out / kLongName), "long");
        }
        EXPECT_EQ(fs::read_symlink(out / "link"), "a.txt"); // made as links
        // The count of 2 shows that a.txt and hard are one file on disk, not two copies.
        EXPECT_EQ(fs::hard_link_count(out / "hard"), 2u);
        // GNU tar stores a long name as the data of a pseudo-entry with this name. The reader has
        // to use it up and not write it out as a file.
        EXPECT_FALSE(fs::exists(out / "././@LongLink"));
        struct stat st {};
        ASSERT_EQ(::stat((out / "a.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1700000000); // the archive's time exactly
    }
}

TEST(Tar, BlockArithmeticOctalFieldsAndManyEntries) {
    Fixture f;
    std::string archive;
    // Sizes run from 0 to 903 bytes in steps of 7, which covers no data, one block and two blocks
    // with many amounts of padding. One wrong rounding would misplace the headers that follow.
    for (int i = 0; i < 130; ++i) archive += tarEntry("f" + std::to_string(i), std::string(std::size_t(i) * 7, 'x'));
    // 512 bytes fill a block exactly and need no padding; 513 need a second block with 511 bytes
    // of padding.
    archive += tarEntry("s512", std::string(512, '5')) + tarEntry("s513", std::string(513, '6'));
    archive += tarEnd();
    writeFile(f.dir / "many.tar", archive);
    f.load(f.dir / "many.tar");
    ASSERT_EQ(f.files.FileCount(), 132);
    EXPECT_EQ(f.files.UnCompressed_Size(131), 512u);
    EXPECT_EQ(f.files.UnCompressed_Size(132), 513u);
    fs::path out = f.extractAll();
    EXPECT_EQ(readFile(out / "s513"), std::string(513, '6'));
    EXPECT_EQ(readFile(out / "f129"), std::string(129 * 7, 'x'));
    EXPECT_TRUE(f.ui.messages.empty());

    // "0001750" padded with zero bytes and spaces is 1000.
    std::string h = tarHeader("odd", 0);
    // The size field is 12 bytes at offset 124. Octal 1750 is 512 + 448 + 40 = 1000. The explicit
    // length keeps the two zero bytes in the string.
    h.replace(124, 12, std::string("  0001750 \0\0", 12));
    // 1000 bytes of data round up to two blocks, hence 1024 bytes here.
    writeFile(f.dir / "odd.tar", h + std::string(1024, 'z') + tarEnd());
    f.load(f.dir / "odd.tar");
    EXPECT_EQ(f.files.UnCompressed_Size(1), 1000u);
}

TEST(GZip, ListsNameTimeCrcAndExtracts) {
    REQUIRE_TOOL("gzip");
    Fixture f;
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    writeFile(f.dir / "notes.txt", text);
    ::utimensat(AT_FDCWD, (f.dir / "notes.txt").c_str(),
                std::array<timespec, 2>{timespec{1700000000, 0}, timespec{1700000000, 0}}.data(), 0);
    // gzip stores the file's name and modification time in its header, which is where the values
    // checked below come from.
    ASSERT_NO_FATAL_FAILURE(tool(f.dir.path(), "gzip", {"-9", "notes.txt"}));
    fs::rename(f.dir / "notes.txt.gz", f.dir / "renamed.zip"); // content decides, not the name
    f.load(f.dir / "renamed.zip");
    EXPECT_EQ(f.files.kindName(), "GZIP");
    ASSERT_EQ(f.files.FileCount(), 1);
    EXPECT_EQ(f.files.FileName(1), "notes.txt");
    EXPECT_EQ(f.files.UnCompressed_Size(1), text.size());
    EXPECT_EQ(f.files.CRC32(1), common::crc32(text));
    // What remains is the deflate data: 10 bytes of fixed header, 10 for "notes.txt" with its zero
    // byte, and 8 of trailer (CRC and size) are taken off.
    EXPECT_EQ(f.files.Compressed_Size(1), fs::file_size(f.dir / "renamed.zip") - 10 - 10 - 8);
    EXPECT_EQ(f.files.Method(1), "Deflate");
    EXPECT_EQ(f.files.SystemMadeBy(1), "UNIX");
    EXPECT_EQ(f.files.VersionMadeBy(1), "UnKnown");
    EXPECT_EQ(readers::isoDateTimeText(f.files.FileDateTime(1)), "2023-11-14 22:13:20");
    EXPECT_TRUE(f.files.CanUnpack());
    fs::path out = f.extractAll();
    EXPECT_EQ(readFile(out / "notes.txt"), text);
    EXPECT_TRUE(f.ui.messages.empty());
}

TEST(GZip, NamesDerivedFromTheArchiveName) {
    Fixture f;
    // The flag byte after the method is 0, so no name follows the header. 03 00 is an empty
    // deflate stream, and the zero trailer is the CRC and size of no data.
    const std::string bare = std::string("\x1f\x8b\x08\x00\0\0\0\0\0\x03", 10) + std::string("\x03\0", 2) +
                             std::string(8, '\0'); // empty member, no name
    struct Case { const char* file; const char* name; };
    // A .tgz or .taz ending becomes .tar, .gz and .Z are dropped, and another ending gives an
    // empty name.
    for (auto c : {Case{"data.tgz", "data.tar"}, Case{"notes.txt.gz", "notes.txt"}, Case{"old.Z", "old"},
                   Case{"x.taz", "x.tar"}, Case{"plain.bin", ""}}) {
        SCOPED_TRACE(c.file);
        writeFile(f.dir / c.file, bare);
        f.load(f.dir / c.file);
        EXPECT_EQ(f.files.FileName(1), c.name);
    }
    // A member with no name at all is written under the archive's name plus ".out".
    fs::path out = f.extractAll();
    // The loop leaves its last case, plain.bin, loaded, so that is the archive extracted here.
    EXPECT_TRUE(fs::exists(out / "plain.bin.out"));
}

TEST(GZip, EveryMemberOfAConcatenationIsExtractedAndChecked) {
    REQUIRE_TOOL("gzip");
    Fixture f;
    writeFile(f.dir / "one", "first part\n");
    writeFile(f.dir / "two", std::string(70000, 'q'));
    ASSERT_NO_FATAL_FAILURE(tool(f.dir.path(), "gzip", {"one", "two"}));
    std::string both = readFile(f.dir / "one.gz") + readFile(f.dir / "two.gz");
    writeFile(f.dir / "both.gz", both);
    f.load(f.dir / "both.gz");
    EXPECT_EQ(f.files.FileName(1), "one");                  // the first member's header
    EXPECT_EQ(f.files.UnCompressed_Size(1), 70011u);         // every member joined
    // Neither trailer holds this value: it has to be computed over the joined data.
    EXPECT_EQ(f.files.CRC32(1), common::crc32("first part\n" + std::string(70000, 'q')));
    fs::path out = f.extractAll();
    EXPECT_EQ(readFile(out / "one"), "first part\n" + std::string(70000, 'q'));
    EXPECT_TRUE(f.ui.messages.empty());

    // A damaged trailer of the first member names the entry once and leaves no file.
    std::string bad = both;
    // The trailer is the member's last 8 bytes and begins with the CRC, so this changes the first
    // CRC byte of the first member.
    bad[readFile(f.dir / "one.gz").size() - 8] ^= 0x55;
    writeFile(f.dir / "bad.gz", bad);
    f.load(f.dir / "bad.gz");
    EXPECT_TRUE(f.ui.messages.empty()); // named where it is extracted
    f.ui.messages.clear();
    // The good extraction left a file "one" here, which would spoil the check that the damaged one
    // leaves none.
    fs::remove_all(out);
    out = f.extractAll();
    EXPECT_EQ(f.ui.texts_(),
              std::vector<std::string>{"Entry [one] is damaged and was not extracted: CRC calculation failed"});
    EXPECT_FALSE(fs::exists(out / "one"));
}

TEST(Tar, AnArchiveCutInsideAHeaderIsNeverAQuietSuccess) {
    Fixture f;
    // Each entry takes 1024 bytes, a header block and a padded data block, so b.txt starts at 1024
    // and the end blocks at 2048.
    const std::string whole = tarEntry("a.txt", "alpha") + tarEntry("b.txt", "bravo") + tarEnd();
    writeFile(f.dir / "cut.tar", whole.substr(0, 1024 + 300)); // a.txt, then 300 bytes of b.txt's header
    f.load(f.dir / "cut.tar");
    ASSERT_EQ(f.files.FileCount(), 1);
    fs::path out = f.extractAll();
    EXPECT_EQ(readFile(out / "a.txt"), "alpha");
    EXPECT_EQ(f.ui.texts_(), std::vector<std::string>{
                                 "The archive ends inside an entry's header: the entries from there on are missing"});
    // Cut at a block boundary, with no end blocks: nothing is missing, nothing is said.
    writeFile(f.dir / "short.tar", whole.substr(0, 2048));
    f.load(f.dir / "short.tar");
    f.ui.messages.clear();
    fs::remove_all(out);
    out = f.extractAll();
    EXPECT_EQ(readFile(out / "b.txt"), "bravo");
    EXPECT_TRUE(f.ui.messages.empty()) << f.ui.texts_().front();
}

TEST(Tar, AnEntryWhoseHeaderFailsItsChecksumIsNamedAndNotWritten) {
    REQUIRE_TOOL("tar");
    Fixture f;
    writeFile(f.src() / "a.txt", "alpha");
    writeFile(f.src() / "b.txt", "bravo");
    ASSERT_NO_FATAL_FAILURE(tool(f.src(), "tar", {"--format=gnu", "-cf", (f.dir / "t.tar").string(), "a.txt", "b.txt"}));
    std::string bytes = readFile(f.dir / "t.tar");
    // The time field starts at offset 136. Flipping the lowest bit turns an octal digit into
    // another octal digit, so the field still parses and just the checksum, off by one, reveals
    // the change.
    bytes[137] = static_cast<char>(bytes[137] ^ 0x01); // a digit of a.txt's time
    writeFile(f.dir / "t.tar", bytes);
    f.load(f.dir / "t.tar");
    fs::path out = f.extractAll();
    EXPECT_EQ(f.ui.texts_(),
              std::vector<std::string>{"Entry [a.txt] is damaged and was not extracted: its header fails its checksum"});
    EXPECT_FALSE(fs::exists(out / "a.txt"));
    // The damaged header's size field is intact, so the next header is still found.
    EXPECT_EQ(readFile(out / "b.txt"), "bravo");
}
