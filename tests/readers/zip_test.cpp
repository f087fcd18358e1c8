// The ZIP reader on archives made by zip and 7z, and on archives written here to show each fault.
#include "readers/cls_zip.h"

#include "common/interaction.h"
#include "reduce_encoder.h"
#include "readers/zip_crypto.h"
#include "support/test_support.h"
#include "zip_test_support.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using namespace zip_test;
namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so it must expand
// inside the test body. The argument must be a string literal, because it is joined to " missing"
// at compile time.
#define REQUIRE_TOOL(name)                                                 \
    if (!testing_support::haveProgram(name)) GTEST_SKIP() << name " missing"

// Runs the program with `dir` as its working folder, so an archive argument such as "../a.zip"
// lands beside the source folder and not in it. ASSERT_EQ leaves this helper alone: the test is
// marked failed, but the caller goes on with its next line.
void tool(const fs::path& dir, const std::string& program, const std::vector<std::string>& args) {
    std::string output;
    const int status = testing_support::run(program, args, &output, dir);
    ASSERT_EQ(status, 0) << program << ": " << output;
}

// One archive opened for a test. `record` must stay declared before `zip`, which is built from it,
// since members are initialised in declaration order. The one `ui` serves both opening and
// extraction, so its messages and prompts add up over both. Set `ui.passwords` after construction
// and before calling extract.
struct Opened {
    readers::CurrentArchive record;
    readers::Cls_Zip zip{record};
    common::ScriptedInteraction ui;
    std::int16_t status = 0;

    explicit Opened(const fs::path& path) { status = zip.Get_Contents(path.string(), ui); }
    // Marks every entry. The number of marks must equal FileCount(); unpack answers -10 when it
    // does not, as MethodsTheReaderDoesNotExtract shows.
    std::int16_t extract(const fs::path& to) {
        return zip.unpack(readers::Marks(std::size_t(zip.FileCount()), true), to.string(), ui);
    }
    /// 1-based number of the entry called `name`, or 0.
    std::int32_t find(const std::string& name) const {
        // Entries count from 1, so the loop includes FileCount() itself. With duplicate names the
        // lowest number is returned.
        for (std::int32_t i = 1; i <= zip.FileCount(); ++i)
            if (zip.FileName(i) == name) return i;
        // 0 is free to mean "not found", because no entry has that number.
        return 0;
    }
};

/// The files every tool archive holds.
struct SourceTree {
    TempDir dir;
    std::string text = sampleText(40000);
    // 3,145,728 bytes of text plus 200,000 of noise, many times the 32 KB window of Deflate and
    // the 64 KB of Deflate64. The noise adds a stretch that does not compress.
    std::string big = sampleText(3 << 20, 21) + noise(200000, 8); // streams through the window
    std::string binary = noise(5000);
    SourceTree() {
        writeFile(dir / "src/readme.txt", text);
        writeFile(dir / "src/big.log", big);
        writeFile(dir / "src/docs/data.bin", binary);
        writeFile(dir / "src/empty.txt", "");
        // The times are set after all files are written, since creating data.bin changes the time
        // of its folder. The seconds are even because ZIP's DOS time counts in steps of two: 20 is
        // kept exactly, 21 would not be.
        for (auto name : {"readme.txt", "big.log", "docs/data.bin", "empty.txt", "docs"}) {
            std::string out;
            testing_support::run("touch", {"-d", "2025-01-14 13:26:20", name}, &out, dir / "src");
        }
    }
    fs::path src() const { return dir / "src"; }
    // Compares the tree below `to` with the strings the sources were written from. The contents
    // are compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
    void expectExtracted(const fs::path& to) const {
        EXPECT_TRUE(readFile(to / "readme.txt") == text);
        EXPECT_TRUE(readFile(to / "big.log") == big);
        EXPECT_TRUE(readFile(to / "docs/data.bin") == binary); // the stored name, its case kept
        EXPECT_FALSE(fs::exists(to / "DOCS"));
        // An empty entry must still produce a file, and it must not be taken for a folder.
        EXPECT_TRUE(fs::is_regular_file(to / "empty.txt"));
        EXPECT_EQ(fs::file_size(to / "empty.txt"), 0u);
    }
};

TEST(ZipReader, ListsAndExtractsAnInfoZipArchive) {
    REQUIRE_TOOL("zip");
    SourceTree tree;
    // Four arguments give five entries: with -r, zip also records the folder itself as "docs/"
    // next to "docs/data.bin".
    tool(tree.src(), "zip", {"-q", "-r", "../a.zip", "readme.txt", "big.log", "docs", "empty.txt"});
    Opened z(tree.dir / "a.zip");
    EXPECT_EQ(z.status, 0);
    EXPECT_EQ(z.record.ArchiveKind, readers::kKindZip);
    ASSERT_EQ(z.zip.FileCount(), 5);
    EXPECT_EQ(z.record.ArchiveCount, 5);

    const auto readme = z.find("readme.txt");
    ASSERT_NE(readme, 0);
    EXPECT_EQ(z.zip.UnCompressed_Size(readme), tree.text.size());
    EXPECT_LT(z.zip.Compressed_Size(readme), tree.text.size());
    EXPECT_EQ(z.zip.CRC32(readme), common::crc32(tree.text));
    EXPECT_EQ(z.zip.Method(readme), "Deflated");
    EXPECT_FALSE(z.zip.IsDir(readme));
    EXPECT_FALSE(z.zip.Encrypted(readme));
    // The version is stored as the number 20 and shown as major and minor, "2.0".
    EXPECT_EQ(z.zip.VersionNeeded(readme), "2.0");
    EXPECT_EQ(z.zip.SystemMadeBy(readme), "UNIX");
    EXPECT_EQ(z.zip.SystemNeeded(readme), "MS-DOS and OS/2 (FAT / VFAT / FAT32 file systems)");
    const readers::DateTime when = z.zip.FileDateTime(readme);
    // Equal to the time SourceTree gave the file with touch, so a slip in unpacking any date or
    // time field shows here.
    EXPECT_EQ(when, (readers::DateTime{2025, 1, 14, 13, 26, 20, true}));

    const auto folder = z.find("docs/");
    ASSERT_NE(folder, 0);
    EXPECT_TRUE(z.zip.IsDir(folder));
    const auto empty = z.find("empty.txt");
    ASSERT_NE(empty, 0);
    // Deflate cannot shrink zero bytes, so zip stores the file as it is. The CRC-32 of no data is
    // 0.
    EXPECT_EQ(z.zip.Method(empty), "No Compression");
    EXPECT_EQ(z.zip.CRC32(empty), 0u);

    // Out of range and 0 give empty answers.
    EXPECT_EQ(z.zip.FileName(0), "");
    // The archive has five entries, so 6 is the first number past the end.
    EXPECT_EQ(z.zip.FileName(6), "");
    EXPECT_EQ(z.zip.Compressed_Size(-1), 0u);

    EXPECT_EQ(z.extract(tree.dir / "out"), 0);
    // The streamed part is evaluated only when the expectation fails, so messages[0] is read only
    // when there is a message.
    EXPECT_TRUE(z.ui.messages.empty()) << z.ui.messages[0].text;
    tree.expectExtracted(tree.dir / "out");
}

TEST(ZipReader, StoredLargeEntriesStream) {
    REQUIRE_TOOL("zip");
    SourceTree tree;
    // -0 turns compression off, which sends the 3 MB entry through the path for stored data and
    // not through the inflater.
    tool(tree.src(), "zip", {"-q", "-0", "-r", "../stored.zip", "readme.txt", "big.log", "docs", "empty.txt"});
    Opened z(tree.dir / "stored.zip");
    ASSERT_EQ(z.zip.FileCount(), 5);
    EXPECT_EQ(z.zip.Method(z.find("big.log")), "No Compression");
    EXPECT_EQ(z.extract(tree.dir / "out"), 0);
    EXPECT_TRUE(z.ui.messages.empty());
    tree.expectExtracted(tree.dir / "out");
}

TEST(ZipReader, SevenZipDeflate64) {
    REQUIRE_TOOL("7z");
    SourceTree tree;
    // -mm=Deflate64 selects the method with the 64 KB window. As with zip, the folder gets an
    // entry of its own, which makes five.
    tool(tree.src(), "7z", {"a", "-bd", "-tzip", "-mm=Deflate64", "../d64.zip", "readme.txt", "big.log", "docs",
                            "empty.txt"});
    Opened z(tree.dir / "d64.zip");
    ASSERT_EQ(z.zip.FileCount(), 5);
    EXPECT_EQ(z.zip.Method(z.find("big.log")), "Enhanced Deflating");
    EXPECT_EQ(z.extract(tree.dir / "out"), 0);
    EXPECT_TRUE(z.ui.messages.empty()) << z.ui.messages[0].text;
    tree.expectExtracted(tree.dir / "out");
}

TEST(ZipReader, TraditionalEncryption) {
    struct Maker {
        const char* tool;
        std::vector<std::string> args;
    };
    // The two programs take the same password differently: zip as a separate argument after -P, 7z
    // joined to -p. ZipCrypto has to be named for 7z to get the traditional cipher.
    const std::vector<Maker> makers = {
        {"zip", {"-q", "-P", "s3cret", "-r", "../enc.zip", "readme.txt", "big.log", "docs", "empty.txt"}},
        {"7z", {"a", "-bd", "-tzip", "-mem=ZipCrypto", "-ps3cret", "../enc.zip", "readme.txt", "big.log", "docs",
                "empty.txt"}},
    };
    for (const auto& maker : makers) {
        SCOPED_TRACE(maker.tool);
        // A missing program skips its own pass and not the whole test, so the other one is still
        // tried.
        if (!testing_support::haveProgram(maker.tool)) continue;
        // A new tree for each pass, so that enc.zip comes from this pass's program and is not an
        // older archive being added to.
        SourceTree tree;
        tool(tree.src(), maker.tool, maker.args);
        {
            Opened z(tree.dir / "enc.zip");
            const auto readme = z.find("readme.txt");
            ASSERT_NE(readme, 0);
            // Checked before any password is set: the encrypted state is known from the listing
            // alone.
            EXPECT_TRUE(z.zip.Encrypted(readme));
            z.ui.passwords = {"s3cret"};
            EXPECT_EQ(z.extract(tree.dir / "good"), 0);
            EXPECT_EQ(z.ui.passwordPrompts, 1); // once per run, for every encrypted entry
            using Prompt = common::ScriptedInteraction::PasswordPrompt;
            EXPECT_EQ(z.ui.passwordPromptsSeen,
                      (std::vector<Prompt>{{"Password required", "Please write valid password!"}}));
            EXPECT_TRUE(z.ui.messages.empty()) << z.ui.messages[0].text;
            tree.expectExtracted(tree.dir / "good");
        }
        {
            Opened z(tree.dir / "enc.zip");
            z.ui.passwords = {""};
            EXPECT_EQ(z.extract(tree.dir / "bad"), -1);
            EXPECT_EQ(z.ui.texts_(), std::vector<std::string>{"Password is incorrect"});
            EXPECT_FALSE(fs::exists(tree.dir / "bad/readme.txt"));
            EXPECT_FALSE(fs::exists(tree.dir / "bad/big.log"));
        }
    }
}

/// An entry encrypted here with a fixed encryption header, so that a wrong password is sure to fail.
Member encryptedMember(Member m, const std::string& password, bool timeCheck = false) {
    // Eleven fixed bytes; with the check byte added next they make the 12-byte header that
    // traditional encryption puts before the data.
    Bytes buf = toBytes("fixedheadr!");
    // The check byte lets a reader test a password before decoding. It is normally the top byte of
    // the CRC. An entry with a data descriptor uses the top byte of the DOS time instead: the
    // default time 0x6B4A gives 0x6B.
    buf.push_back(timeCheck ? std::uint8_t(m.dosTime >> 8) : std::uint8_t(m.crc >> 24));
    buf.insert(buf.end(), m.stored.begin(), m.stored.end());
    readers::Cls_Encrypt cipher;
    cipher.initKeys(password);
    // Header and data go through in one call because the key state changes with each byte; the
    // data must continue from the state the header left.
    cipher.encryptArray(buf);
    m.stored = toString(buf);
    // Flag bit 0 marks the entry as encrypted. `crc` and `size` keep describing the plain data,
    // while `stored` is now 12 bytes longer.
    m.flags |= 1;
    // buildZip turns this into flag bit 3, which tells the reader to compare the check byte with
    // the time and not with the CRC.
    m.descriptor = timeCheck;
    return m;
}

TEST(ZipReader, WrongPasswordStopsTheRun) {
    const std::string text = sampleText(3000);
    // The order matters: a plain entry before the encrypted ones shows what stays written, a plain
    // one after them shows that the run really ended. The two encrypted entries cover both kinds
    // of check byte.
    const std::vector<Member> members = {
        storedMember("plain.txt", "before"),
        encryptedMember(deflatedMember("one.txt", text), "pw"),
        encryptedMember(storedMember("two.txt", "second"), "pw", true),
        storedMember("after.txt", "after"),
    };
    TempDir dir;
    writeFile(dir / "e.zip", buildZip(members));
    {
        Opened z(dir / "e.zip");
        z.ui.passwords = {"pw"};
        EXPECT_EQ(z.extract(dir.path() / "good"), 0);
        // Two encrypted entries, one prompt: the password is kept for the rest of the run.
        EXPECT_EQ(z.ui.passwordPrompts, 1);
        EXPECT_TRUE(z.ui.messages.empty());
        EXPECT_TRUE(readFile(dir / "good/one.txt") == text);
        EXPECT_EQ(readFile(dir / "good/two.txt"), "second");
    }
    // Make sure "Pw" really gives another check byte for this header.
    Bytes probe = toBytes(members[1].stored.substr(0, 12));
    readers::Cls_Encrypt cipher;
    // Decrypts the header in place, so probe[11] then holds the check byte as "Pw" would give it.
    cipher.ZipPrepareKey(probe, "Pw");
    // One byte is a weak check: about one wrong password in 256 passes it. If "Pw" were such a
    // one, the run below would fail later with another message, so the test stops here.
    ASSERT_NE(probe[11], std::uint8_t(members[1].crc >> 24));
    {
        Opened z(dir / "e.zip");
        z.ui.passwords = {"Pw"};
        EXPECT_EQ(z.extract(dir.path() / "bad"), -1);
        EXPECT_EQ(z.ui.texts_(), std::vector<std::string>{"Password is incorrect"});
        EXPECT_EQ(readFile(dir / "bad/plain.txt"), "before"); // entries before stay written
        EXPECT_FALSE(fs::exists(dir / "bad/one.txt"));
        // after.txt is not encrypted, yet it is not extracted: a wrong password ends the run and
        // does not just skip the entry.
        EXPECT_FALSE(fs::exists(dir / "bad/after.txt"));
    }
}

TEST(ZipReader, CommentIsReadThroughTheEndRecord) {
    const std::vector<Member> members = {deflatedMember("a.txt", sampleText(3000)), storedMember("b.txt", "bee")};
    // A comment that itself holds an end-record signature must not fool the search.
    const std::string comment = std::string("see PK\x05\x06 here, ") + std::string(300, 'c');
    TempDir dir;
    // The braces fill `comment`, the first field of ZipOptions; the other fields keep their
    // defaults.
    writeFile(dir / "c.zip", buildZip(members, {comment}));
    Opened z(dir / "c.zip");
    ASSERT_EQ(z.zip.FileCount(), 2);
    EXPECT_EQ(z.zip.CommentsPack(), comment);
    EXPECT_EQ(z.record.ArchiveComment, comment);
    EXPECT_TRUE(z.ui.messages.empty());
    EXPECT_EQ(z.extract(dir.path() / "out"), 0);
    EXPECT_EQ(readFile(dir / "out/b.txt"), "bee");
}

TEST(ZipReader, WithoutEndRecordTheLocalHeadersAreScanned) {
    std::vector<Member> members = {deflatedMember("a.txt", sampleText(3000)), storedMember("b.txt", "bee")};
    TempDir dir;
    ZipOptions noEnd;
    noEnd.endRecord = false;
    // The central directory is still written here; just the record that points to it is absent.
    writeFile(dir / "plain.zip", buildZip(members, noEnd));
    {
        Opened z(dir / "plain.zip");
        EXPECT_EQ(z.zip.FileCount(), 2);
        EXPECT_TRUE(z.ui.messages.empty());
    }
    // Data descriptors leave the local sizes 0: "Unknown header" once, and the directory still found.
    for (auto& m : members) m.descriptor = true;
    // With descriptors, buildZip writes 0 for the CRC and both sizes in the local header, so a
    // scan cannot step over the data to the next header.
    writeFile(dir / "desc.zip", buildZip(members, noEnd));
    {
        Opened z(dir / "desc.zip");
        EXPECT_EQ(z.zip.FileCount(), 2);
        EXPECT_EQ(z.ui.texts_(), std::vector<std::string>{"Unknown header"});
        EXPECT_EQ(z.extract(dir.path() / "out"), 0);
        // The local headers hold size 0, so a complete file shows that the sizes came from
        // elsewhere.
        EXPECT_EQ(readFile(dir / "out/a.txt"), sampleText(3000));
    }
    // Cut before the directory: the local headers make the list.
    const std::string whole = buildZip({deflatedMember("a.txt", "alpha alpha alpha"), storedMember("b.txt", "bee")});
    // Cuts at the first central record signature, leaving the local headers and their data. The
    // members are small and have no descriptors, so each local header gives the size needed to
    // reach the next one.
    writeFile(dir / "cut.zip", whole.substr(0, whole.find("PK\x01\x02")));
    {
        Opened z(dir / "cut.zip");
        ASSERT_EQ(z.zip.FileCount(), 2);
        EXPECT_EQ(z.zip.FileName(2), "b.txt");
        EXPECT_EQ(z.extract(dir.path() / "cut"), 0);
        EXPECT_EQ(readFile(dir / "cut/b.txt"), "bee");
    }
}

TEST(ZipReader, NamesAndFolders) {
    Member utf8 = storedMember("gr\xc3\xbc\xc3\x9f.txt", "x");
    // Flag bit 11 declares the name to be UTF-8. `legacy` leaves it clear, so its byte 0x82 is
    // read as code page 437 and comes out as the UTF-8 pair C3 A9.
    utf8.flags = 0x800;
    Member legacy = storedMember("caf\x82.txt", "y"); // code page 437 e-acute
    Member slashFile = storedMember("notdir/", "data"); // a slash name with data is a file
    Member folder = storedMember("sub/deeper/", "");
    TempDir dir;
    writeFile(dir / "n.zip", buildZip({utf8, legacy, slashFile, folder}));
    Opened z(dir / "n.zip");
    ASSERT_EQ(z.zip.FileCount(), 4);
    EXPECT_EQ(z.zip.FileName(1), "gr\xc3\xbc\xc3\x9f.txt");
    EXPECT_EQ(z.zip.FileName(2), "caf\xc3\xa9.txt");
    // Both names end in a slash; the data size decides. "notdir/" has 4 bytes and is a file,
    // "sub/deeper/" has none and is a folder.
    EXPECT_FALSE(z.zip.IsDir(3));
    EXPECT_TRUE(z.zip.IsDir(4));
    // The result is not checked, so the test does not fix what happens when "notdir/" is written.
    z.extract(dir.path() / "out");
    EXPECT_EQ(readFile(dir / "out/gr\xc3\xbc\xc3\x9f.txt"), "x");
    // The archive has no entry for "sub"; the parent folder must be created along the way.
    EXPECT_TRUE(fs::is_directory(dir / "out/sub/deeper"));
}

TEST(ZipReader, MethodsTheReaderDoesNotExtract) {
    Member shrunk = storedMember("shrunk.bin", "zz");
    // Overwriting the method afterwards leaves size and CRC as for stored data, which is enough to
    // reach the choice of decoder.
    shrunk.method = 1;
    Member bzip = storedMember("b.bz", "zz");
    bzip.method = 12;
    TempDir dir;
    writeFile(dir / "m.zip", buildZip({shrunk, bzip, storedMember("ok.txt", "fine")}));
    Opened z(dir / "m.zip");
    EXPECT_EQ(z.zip.Method(1), "Shrunk");
    EXPECT_EQ(z.zip.Method(2), "BZip2");
    // Extraction goes on past both failures, as ok.txt shows below, but the result is -10. The
    // archives in HostileArchives whose entries are merely damaged give 0.
    EXPECT_EQ(z.extract(dir.path() / "out"), -10);
    // Each one named with its reason (BZip2 is decoded now: this one's bytes are not BZip2).
    EXPECT_EQ(z.ui.texts_(), (std::vector<std::string>{"shrunk.bin: method Shrunk (1) is not supported",
                                                       "Entry [b.bz] is damaged and was not extracted: the BZip2 data is damaged"}));
    EXPECT_FALSE(fs::exists(dir / "out/shrunk.bin"));
    EXPECT_FALSE(fs::exists(dir / "out/b.bz"));
    EXPECT_EQ(readFile(dir / "out/ok.txt"), "fine");
    // Marks that do not match the count.
    EXPECT_EQ(z.zip.unpack(readers::Marks(2, true), (dir.path() / "out").string(), z.ui), -10);
}

TEST(ZipReader, ReducedEntries) {
    std::vector<Member> members;
    // Byte 0x90 introduces a copy in Reduce's second stage, so the same byte in plain data has to
    // be escaped. The text has one in the middle and two in a row at the very end, where an
    // unfinished escape would lose output.
    const std::string text = sampleText(2000, 6) + "\x90 and more \x90\x90";
    for (int factor = 1; factor <= 4; ++factor) {
        Member m;
        m.name = "r" + std::to_string(factor) + ".txt";
        // Factors 1 to 4 are ZIP methods 2 to 5.
        m.method = std::uint16_t(factor + 1);
        const Bytes packed = reduce_test::reduce(text, factor);
        m.stored = toString(packed);
        m.size = text.size();
        m.crc = common::crc32(text);
        members.push_back(m);
    }
    TempDir dir;
    writeFile(dir / "r.zip", buildZip(members));
    Opened z(dir / "r.zip");
    // The members were added in factor order and entries count from 1, so the factor is also the
    // entry number.
    for (int factor = 1; factor <= 4; ++factor)
        EXPECT_EQ(z.zip.Method(factor), "Reduce Factor " + std::to_string(factor));
    EXPECT_EQ(z.extract(dir.path() / "out"), 0);
    EXPECT_TRUE(z.ui.messages.empty());
    for (int factor = 1; factor <= 4; ++factor)
        EXPECT_TRUE(readFile(dir / ("out/r" + std::to_string(factor) + ".txt")) == text);
}

/// Every file below `root`, relative, sorted.
std::vector<std::string> filesBelow(const fs::path& root) {
    std::vector<std::string> out;
    // With an error code the iterator does not throw: a root that does not exist gives an empty
    // list.
    std::error_code ec;
    // Folders get a trailing "/", so an expected list tells an empty folder from a file of the
    // same name.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
    // Directory order is unspecified; sorting makes lists comparable with ==.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ZipReader, HostileArchives) {
    // Each case: the messages, the result, every file that exists afterwards below the test folder
    // (nothing outside dest/) and the good entries' content.
    TempDir dir;
    const fs::path dest = dir / "dest";
    const std::string escape = ": its name leads outside the destination folder";
    // `messages` must match exactly and in order, over opening and extraction together. `written`
    // is relative to the test folder and in filesBelow's sorted form, so it also lists h.zip. The
    // names in `intact` are relative to dest/.
    struct Case {
        const char* name;
        std::string archive;
        std::vector<std::string> messages;
        std::int16_t result;
        std::vector<std::string> written;
        std::vector<std::pair<std::string, std::string>> intact;
    };
    const std::vector<std::string> onlyFine = {"dest/", "dest/fine.txt", "h.zip"};
    std::vector<Case> cases;

    // "a/../../evil2.txt" starts inside the destination but ends one level above it, so looking at
    // the first part of a name is not enough. The folder entry has its own message. Refused
    // entries leave the result at 0.
    cases.push_back({"traversal names",
                     buildZip({storedMember("../evil.txt", "x"), storedMember("/abs.txt", "x"),
                               storedMember("a/../../evil2.txt", "x"), storedMember("../outdir/", ""),
                               storedMember("fine.txt", "ok")}),
                     {"error writing file ../evil.txt" + escape, "error writing file /abs.txt" + escape,
                      "error writing file a/../../evil2.txt" + escape, "error creating directory ../outdir/" + escape},
                     0, onlyFine, {{"fine.txt", "ok"}}});
    {
        // The end record claims more entries than the directory holds.
        ZipOptions o;
        // The end record says 5 while the directory holds 2. Both real entries must still be
        // listed and extracted, with one message for the difference.
        o.countOverride = 5;
        cases.push_back({"truncated directory",
                         buildZip({storedMember("fine.txt", "ok"), storedMember("two.txt", "2")}, o),
                         {"Error in zipfile"}, 0, {"dest/", "dest/fine.txt", "dest/two.txt", "h.zip"},
                         {{"fine.txt", "ok"}, {"two.txt", "2"}}});
    }
    {
        // A claimed size of 4 GB for 1 KB of data: decoding stops at what the data gives, and the
        // entry is damaged.
        Member m = deflatedMember("fine.txt", "ok");
        // The stream really decodes to the 2 bytes of "ok", against a claim of 4,294,967,280.
        m.size = 0xFFFFFFF0u;
        cases.push_back({"bogus size", buildZip({m}),
                         {"Entry [fine.txt] is damaged and was not extracted: Error in decompressed size"}, 0,
                         {"dest/", "h.zip"}, {}});
        // The opposite case: 5000 bytes come out of the stream where 10 are claimed.
        Member small = deflatedMember("fine.txt", sampleText(5000));
        small.size = 10; // claims less than the stream holds
        cases.push_back({"size too small", buildZip({small, storedMember("two.txt", "2")}),
                         {"Entry [fine.txt] is damaged and was not extracted: Incorrect Uncompressed Size"}, 0,
                         {"dest/", "dest/two.txt", "h.zip"}, {{"two.txt", "2"}}});
    }
    {
        // Damage in the middle makes a copy reach before the first byte: the entry is named, no
        // file is left, and the next entry still comes out.
        Member m = deflatedMember("bad.txt", sampleText(5000));
        m.stored[m.stored.size() / 2] ^= 0x55;
        // buildZip takes the packed size and the offsets from the shortened string, so the
        // archive's structure stays consistent and the fault is confined to the stream.
        m.stored.resize(m.stored.size() - 10);
        cases.push_back({"corrupt stream", buildZip({m, storedMember("fine.txt", "ok")}),
                         {"Entry [bad.txt] is damaged and was not extracted: the data cannot be decoded"}, 0,
                         onlyFine, {{"fine.txt", "ok"}}});
    }
    {
        // Packed size beyond the end of the file: what is there is taken, found wrong, and nothing
        // is left under the entry's name.
        std::string z = buildZip({storedMember("fine.txt", "ok")});
        // Byte 20 of a central record is the low byte of the packed size, so 2 becomes 127. The
        // data starts at 38 (30 header bytes and 8 for the name) in a file of 116 bytes, which
        // leaves 78 to read. They include directory bytes, hence the wrong CRC.
        z[z.find("PK\x01\x02") + 20] = '\x7F';
        cases.push_back({"packed size past the end", z,
                         {"Entry [fine.txt] is damaged and was not extracted: CRC calculation failed"}, 0,
                         {"h.zip"}, {}});
    }
    {
        // Wrong local header signature: "Error in zipfile", the next entry still comes out.
        std::string z = buildZip({storedMember("first.txt", "1"), storedMember("fine.txt", "ok")});
        // Changes the third byte of the first local signature. The central directory is untouched,
        // so both entries are still listed.
        z[2] = 'X';
        cases.push_back({"bad local header", z, {"Entry [first.txt] is damaged and was not extracted: Error in zipfile"},
                         0, onlyFine, {{"fine.txt", "ok"}}});
    }
    {
        // A dynamic block with an incomplete literal/length code.
        std::vector<std::uint8_t> lit(258, 0);
        // A single code of length 1 uses half of the code space and leaves the other half without
        // a symbol. The end-of-block symbol 256 has no code either.
        lit['a'] = 1;
        BitWriter w;
        // The list has 258 lengths because dynamicHeader subtracts 257 to get the count field and
        // needs at least that many. The two distance codes of length 1 form a complete set, so the
        // literal set is the one at fault.
        dynamicHeader(w, true, lit, {1, 1});
        Member m = storedMember("fine.txt", "aaa");
        m.method = 8;
        // Just the block header, with no symbols after it: the error has to come from building the
        // tables.
        m.stored = toString(w.take());
        cases.push_back({"incomplete Huffman code", buildZip({m}),
                         {"Entry [fine.txt] is damaged and was not extracted: Error in tree creation (Static)"}, 0,
                         {"h.zip"}, {}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, files from the case before could satisfy or spoil the checks of this one.
        fs::remove_all(dest);
        writeFile(dir / "h.zip", c.archive);
        Opened z(dir / "h.zip");
        // An archive that lists nothing is not extracted and counts as result 0.
        const std::int16_t result = z.zip.FileCount() ? z.extract(dest) : 0;
        EXPECT_EQ(z.ui.texts_(), c.messages);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(filesBelow(dir.path()), c.written);
        for (const auto& [name, content] : c.intact) EXPECT_EQ(readFile(dest / name), content) << name;
        // An absolute name would land outside the test folder, where filesBelow cannot see it.
        EXPECT_FALSE(fs::exists("/abs.txt"));
    }
}

TEST(ZipReader, PrependedDataMovesEveryOffset) {
    TempDir dir;
    // The end record gives the directory's offset as 40, but it now stands at 1040, and the local
    // header given as 0 is at 1000. The reader has to find the shift of 1000 and apply it to both.
    writeFile(dir / "sfx.zip", std::string(1000, 'S') + buildZip({storedMember("fine.txt", "ok")}));
    Opened z(dir / "sfx.zip");
    ASSERT_EQ(z.zip.FileCount(), 1);
    EXPECT_EQ(z.extract(dir.path() / "out"), 0);
    EXPECT_EQ(readFile(dir / "out/fine.txt"), "ok");
}

TEST(ZipReader, RandomDamageNeverCrashes) {
    const std::string good = buildZip({deflatedMember("a.txt", sampleText(4000)), storedMember("b/", ""),
                                       storedMember("b/c.txt", "cee"), deflatedMember("d.bin", noise(2000))},
                                      {"comment"});
    TempDir dir;
    // A fixed seed, so a failing round can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 100; ++round) {
        // Each round starts from the good archive again; damage does not build up.
        std::string bad = good;
        // Overwrites about one byte in a hundred, and at least one.
        for (std::size_t k = 0; k < bad.size() / 100 + 1; ++k) bad[rng() % bad.size()] = char(rng());
        // Rounds 0, 7 and so on up to 98, fifteen in all, are also cut to a random length, which
        // may be 0.
        if (round % 7 == 0) bad.resize(rng() % bad.size());
        writeFile(dir / "x.zip", bad);
        Opened z(dir / "x.zip");
        // Damage can change the entry count too; the upper limit keeps a round from running
        // through a huge list.
        if (z.zip.FileCount() > 0 && z.zip.FileCount() < 100) {
            // Damage may set the encryption flag of an entry, so a password is ready for the
            // prompt.
            z.ui.passwords = {"pw"};
            z.extract(dir.path() / "out");
        }
        // Nothing beside the archive and the destination; no partial output left in it.
        for (const auto& p : filesBelow(dir.path())) {
            EXPECT_TRUE(p == "x.zip" || p.starts_with("out/")) << p;
            // out/ is not emptied between rounds, so a partial file left by any round would be
            // caught here.
            EXPECT_EQ(p.find(".bramble-part"), std::string::npos) << p;
        }
    }
}

} // namespace

namespace {

struct CliRun {
    int status;
    std::string output;
};

/// bramble-cli with TMPDIR set (no shell: through env).
CliRun cliWithTmpdir(const std::string& tmpdir, const std::vector<std::string>& args) {
    // env takes NAME=value arguments first, then the program and its own arguments. TMPDIR is thus
    // set for the child alone, and paths need no quoting.
    std::vector<std::string> all = {"TMPDIR=" + tmpdir, (testing_support::binDir() / "bramble-cli").string()};
    all.insert(all.end(), args.begin(), args.end());
    CliRun r;
    r.status = testing_support::run("env", all, &r.output);
    return r;
}

} // namespace

TEST(ZipCli, TestDecodesIntoNothing) {
    // No working folder can be made under /proc: `test` needs none, since it writes no file.
    if (!fs::exists(testing_support::binDir() / "bramble-cli")) GTEST_SKIP() << "bramble-cli not built";
    TempDir dir;
    const std::string text = sampleText(3000);
    writeFile(dir / "enc.zip", buildZip({storedMember("plain.txt", "plain"),
                                         encryptedMember(deflatedMember("secret.txt", text), "pw")}));
    // /proc as TMPDIR makes any attempt to create a working folder fail, so exit status 0 shows
    // that none was needed, even for an encrypted entry.
    auto r = cliWithTmpdir("/proc", {"test", (dir / "enc.zip").string(), "--password", "pw"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.output.find("enc.zip: OK") != std::string::npos) << r.output;

    // A damaged entry is still found, and still nothing is written.
    Member bad = storedMember("bad.txt", "abc");
    // The data stays as it was and one bit of the recorded CRC is flipped, so nothing but the CRC
    // comparison can notice.
    bad.crc ^= 1;
    writeFile(dir / "bad.zip", buildZip({bad}));
    // TMPDIR is now the test folder itself, so a working file left behind would appear in the list
    // checked below.
    r = cliWithTmpdir(dir.path().string(), {"test", (dir / "bad.zip").string()});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(r.output.find("CRC calculation failed") != std::string::npos) << r.output;
    EXPECT_EQ(filesBelow(dir.path()), (std::vector<std::string>{"bad.zip", "enc.zip"}));
}

TEST(ZipCli, ADirectoryClaimingMoreEntriesThanItHoldsFailsTheExtraction) {
    if (!fs::exists(testing_support::binDir() / "bramble-cli")) GTEST_SKIP() << "bramble-cli not built";
    TempDir dir;
    ZipOptions o;
    // The largest count the 16-bit field can hold, over a directory with one entry.
    o.countOverride = 65535;
    writeFile(dir / "claim.zip", buildZip({storedMember("fine.txt", "ok")}, o));
    auto r = cliWithTmpdir(dir.path().string(), {"extract", (dir / "claim.zip").string(), (dir / "out").string()});
    // In HostileArchives the reader's unpack gives 0 for this kind of archive, with the fault
    // reported as a message. The command line must still turn it into exit status 1.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(r.output.find("Error in zipfile") != std::string::npos) << r.output;
}
