// ARJ, LZH, ARC and Cabinet listing against archives made by arj, jlha, arc and gcab; RAR block
// headers built here (no free RAR writer exists).
#include "frame_support.h"

#include "common/bytes.h"
#include "common/crc32.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

using namespace frame_test;

namespace {

/// CRC-16 of ARC and LZH (reflected polynomial A001, initial 0).
std::uint32_t crc16(std::string_view data) {
    std::uint32_t crc = 0;
    // Each byte goes into the low end and is shifted out to the right, lowest bit first. The
    // single byte 0x01, for example, gives 0xC0C1.
    for (char c : data) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and
        // would set bits above the low eight.
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Lays out the files that the tools pack: 12 bytes that arj, jlha and arc store as they are, and
// 13893 bytes of numbered lines that they do compress. The constructor sets TZ for the whole
// process, so the tools started later inherit it and it stays set after the test.
struct Sample {
    TempDir dir;
    std::string small = "hello world\n";
    std::string numbers;
    Sample() {
        ::setenv("TZ", "UTC", 1); // the tools store local time; the checks below read UTC
        for (int i = 1; i <= 3000; ++i) numbers += std::to_string(i) + "\n";
        writeFile(dir / "a.txt", small);
        writeFile(dir / "nums.txt", numbers);
        writeFile(dir / "sub/b.txt", "x\n");
        // The times are set after all writing, which would otherwise renew them. One time for all
        // files lets expectListing compare against a single constant, and its even second survives
        // DOS timestamps, which count in steps of two.
        for (const char* f : {"a.txt", "nums.txt", "sub/b.txt"}) {
            // 2021-03-04 05:06:08 UTC
            std::array<timespec, 2> t{timespec{1614834368, 0}, timespec{1614834368, 0}};
            ::utimensat(AT_FDCWD, (dir / f).c_str(), t.data(), 0);
        }
    }
};

// What one entry must show. The meaning of crc follows the archive kind: a CRC-32 for ARJ, a
// CRC-16 for LZH and ARC, and 0 for Cabinet.
struct Expect {
    std::string name;
    std::uint64_t size;
    std::uint32_t crc;
    std::string method;
};

/// The listing; `extractable` kinds are extracted by legacy_test, the others do nothing on unpack.
void expectListing(readers::Cls_GetFileType& files, const std::vector<Expect>& want, bool extractable = true) {
    // A wrong count ends this helper before it reads entries that may not exist, but the calling
    // test carries on with its own checks.
    ASSERT_EQ(files.FileCount(), static_cast<std::int32_t>(want.size()));
    for (std::size_t k = 0; k < want.size(); ++k) {
        // The expected rows count from 0 and the entries of the listing from 1.
        auto i = static_cast<std::int32_t>(k + 1);
        SCOPED_TRACE(want[k].name);
        EXPECT_EQ(files.FileName(i), want[k].name);
        EXPECT_EQ(files.UnCompressed_Size(i), want[k].size);
        EXPECT_EQ(files.CRC32(i), want[k].crc);
        EXPECT_EQ(files.Method(i), want[k].method);
        EXPECT_EQ(readers::isoDateTimeText(files.FileDateTime(i)), "2021-03-04 05:06:08");
        EXPECT_FALSE(files.IsDir(i));
    }
    EXPECT_EQ(files.CanUnpack(), extractable);
    if (extractable) return;
    common::ScriptedInteraction ui;
    EXPECT_EQ(files.unpack(readers::Marks(want.size(), true), "/nonexistent", ui), 0);
    EXPECT_TRUE(ui.messages.empty());
}

} // namespace

TEST(Listing, Arj) {
    REQUIRE_TOOL("arj");
    Sample s;
    ASSERT_NO_FATAL_FAILURE(tool(s.dir.path(), "arj", {"a", "t.arj", "a.txt", "nums.txt", "sub/b.txt"}));
    common::ScriptedInteraction ui;
    readers::Cls_GetFileType files;
    ASSERT_EQ(files.Get_Contents((s.dir / "t.arj").string(), ui), 0);
    EXPECT_EQ(files.kindName(), "ARJ");
    expectListing(files, {{"a.txt", s.small.size(), common::crc32(s.small), "No Compression"},
                          {"nums.txt", s.numbers.size(), common::crc32(s.numbers), "Maximum"},
                          {"sub/b.txt", 2, common::crc32(std::string_view("x\n")), "No Compression"}});
    EXPECT_EQ(files.SystemMadeBy(1), "UNIX");
    EXPECT_EQ(files.SystemNeeded(1), "unKnown");
    EXPECT_EQ(files.CommentsPack(), "");
    // Finding the dot at index 1 demands one character before it without tying the test to a
    // particular arj version.
    EXPECT_EQ(files.VersionNeeded(1).find('.'), 1u);
}

TEST(Listing, LzhLevelsZeroOneAndTwo) {
    REQUIRE_TOOL("jlha");
    Sample s;
    // The same two files are packed with each header level, and the listing must not differ
    // between them. Each level has its own archive name, so jlha starts a new file every time.
    for (const char* level : {"0", "1", "2"}) {
        SCOPED_TRACE(level);
        std::string archive = std::string("t") + level + ".lzh";
        ASSERT_NO_FATAL_FAILURE(tool(s.dir.path(), "jlha", {std::string("c") + level, archive, "a.txt", "nums.txt"}));
        common::ScriptedInteraction ui;
        readers::Cls_GetFileType files;
        ASSERT_EQ(files.Get_Contents((s.dir / archive).string(), ui), 0);
        EXPECT_EQ(files.kindName(), "LZH/LHA");
        expectListing(files, {{"a.txt", s.small.size(), crc16(s.small), "no compression (could be a directory or a file)"},
                              {"nums.txt", s.numbers.size(), crc16(s.numbers),
                               "LZH with 8kb window, static canonical Huffman"}});
        EXPECT_EQ(files.CommentsFile(1), "Not Supported");
    }
}

TEST(Listing, Arc) {
    REQUIRE_TOOL("arc");
    Sample s;
    ASSERT_NO_FATAL_FAILURE(tool(s.dir.path(), "arc", {"a", "t.arc", "a.txt", "nums.txt"}));
    common::ScriptedInteraction ui;
    readers::Cls_GetFileType files;
    ASSERT_EQ(files.Get_Contents((s.dir / "t.arc").string(), ui), 0);
    EXPECT_EQ(files.kindName(), "ARC");
    expectListing(files, {{"a.txt", s.small.size(), crc16(s.small), "unpacked"},
                          {"nums.txt", s.numbers.size(), crc16(s.numbers), "squeezed (after packing)"}});
}

TEST(Listing, Cabinet) {
    REQUIRE_TOOL("gcab");
    Sample s;
    ASSERT_NO_FATAL_FAILURE(tool(s.dir.path(), "gcab", {"-c", "-z", "t.cab", "a.txt", "nums.txt"}));
    common::ScriptedInteraction ui;
    readers::Cls_GetFileType files;
    ASSERT_EQ(files.Get_Contents((s.dir / "t.cab").string(), ui), 0);
    EXPECT_EQ(files.kindName(), "Cabinet");
    // A cabinet keeps no checksum per file, so 0 is expected. Files are compressed together in
    // folders, so there is no packed size for a single file either, which the next check covers.
    expectListing(files, {{"a.txt", s.small.size(), 0, "MsZip"}, {"nums.txt", s.numbers.size(), 0, "MsZip"}});
    EXPECT_EQ(files.Compressed_Size(1), 0u);
    EXPECT_EQ(files.VersionNeeded(1), "1.3");
    EXPECT_EQ(files.VersionMadeBy(1), "Unknown");
    EXPECT_EQ(files.SystemMadeBy(1), "UnKnown");
}

namespace {

/// A RAR 2.x/3.x file block: base header, fields, name.
std::string rarFile(const std::string& name, std::uint16_t flags, std::uint32_t packed, const std::string& data,
                    std::uint8_t method = 0x33, std::string extra = {}) {
    common::ByteWriter w;
    // HEAD_SIZE counts the 7 bytes of the base header, 25 bytes of fields, the name and the extra
    // bytes. For doc.txt that is 7 + 25 + 7 = 39. The packed data is not included.
    std::uint16_t size = static_cast<std::uint16_t>(7 + 25 + name.size() + extra.size());
    w.u16le(0).u8(0x74).u16le(flags).u16le(size);
    // data supplies only the unpacked size and the CRC; what follows the header is a filler of
    // packed bytes. Such a block can be listed but holds nothing that would unpack to data.
    w.u32le(packed).u32le(static_cast<std::uint32_t>(data.size())).u8(3).u32le(common::crc32(data));
    // The DOS date 0x5A2E and time 0x6B4A stand for 2025-01-14 13:26:20, and 29 is listed as
    // version 2.9; the test below expects both.
    w.u32le(0x5A2E6B4A).u8(29).u8(method).u16le(static_cast<std::uint16_t>(name.size())).u32le(0x20);
    w.text(name).text(extra).text(std::string(packed, 'P'));
    return w.take();
}

// The length is given because the marker ends in a zero byte, at which the constructor would
// otherwise stop after 6 bytes.
const std::string kRarMarker("Rar!\x1a\x07\x00", 7);

std::string rarMain() {
    common::ByteWriter w;
    // The size field of 13 is the 7 bytes of the base header plus the 6 bytes written after it.
    w.u16le(0).u8(0x73).u16le(0).u16le(13).u16le(0).u32le(0);
    return w.take();
}

} // namespace

TEST(Listing, RarHeadersFoldersEncryptionAndOptionalFields) {
    TempDir dir;
    // The second block carries 8 bytes of extended time after its name: HEAD_SIZE covers them.
    std::string archive = kRarMarker + rarMain() + rarFile("doc.txt", 0, 5, "hello") +
                          rarFile("secret.bin", 0x04 | 0x1000, 3, "abc", 0x35, std::string(8, 'T')) +
                          rarFile("folder", 0xE0, 0, "", 0x30);
    writeFile(dir / "t.rar", archive);
    common::ScriptedInteraction ui;
    readers::Cls_GetFileType files;
    ASSERT_EQ(files.Get_Contents((dir / "t.rar").string(), ui), 0);
    EXPECT_EQ(files.kindName(), "RAR");
    // Finding the third name shows that the extra 8 bytes were skipped correctly; a reader that
    // ignored them would look for the next block in the wrong place.
    ASSERT_EQ(names(files), (std::vector<std::string>{"doc.txt", "secret.bin", "folder"}));
    EXPECT_EQ(files.Method(1), "Normal");
    EXPECT_EQ(files.Method(2), "Maximum");
    EXPECT_EQ(files.CRC32(1), common::crc32(std::string_view("hello")));
    EXPECT_TRUE(files.Encrypted(2));
    // The name has no trailing slash, so the folder is recognized from the 0xE0 flags of its
    // block.
    EXPECT_TRUE(files.IsDir(3));
    EXPECT_EQ(files.VersionNeeded(1), "2.9");
    EXPECT_EQ(files.SystemMadeBy(1), "UNIX");
    EXPECT_EQ(readers::isoDateTimeText(files.FileDateTime(1)), "2025-01-14 13:26:20");
    EXPECT_TRUE(ui.messages.empty());

    // A file that begins with "Ra" but is no RAR lists nothing; a truncated block is reported.
    writeFile(dir / "fake.rar", "Rabbit hole, not an archive");
    ASSERT_EQ(files.Get_Contents((dir / "fake.rar").string(), ui), 0);
    // The same object listed three entries just before, so a count of 0 and a null current() also
    // show that the earlier listing was dropped.
    EXPECT_EQ(files.FileCount(), 0);
    EXPECT_EQ(files.current(), nullptr);
    // Keeps the marker, the 13 bytes of the main block and 20 of the 39 header bytes of doc.txt,
    // 40 bytes in all, so the input ends among the fields.
    writeFile(dir / "cut.rar", archive.substr(0, kRarMarker.size() + 13 + 20));
    ASSERT_EQ(files.Get_Contents((dir / "cut.rar").string(), ui), 0);
    EXPECT_EQ(files.FileCount(), 0);
    // Get_Contents returns 0 here too, so the damage shows only in the message. As ui is shared
    // with the runs above, the single text also shows that fake.rar raised none.
    EXPECT_EQ(ui.texts_(), std::vector<std::string>{"Error: Input past end of file"});
}
