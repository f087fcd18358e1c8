// Unix metadata of ZIP entries: names in their code pages, modes from the external attributes,
// times from the NTFS and extended-timestamp fields.
#include "readers/cls_zip.h"

#include "common/interaction.h"
#include "support/test_support.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace zip_test;
namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeFile;

std::string field(std::uint16_t id, const std::string& data) {
    common::ByteWriter w;
    w.u16le(id).u16le(std::uint16_t(data.size())).text(data);
    return w.take();
}

std::string unicodePath(std::string_view stored, std::string_view utf8, std::uint8_t version = 1) {
    common::ByteWriter w;
    w.u8(version).u32le(common::crc32(stored)).text(utf8);
    return field(0x7075, w.take());
}

std::string ntfsTimes(std::uint64_t mtimeTicks) {
    common::ByteWriter w;
    w.u32le(0).u16le(1).u16le(24).u64le(mtimeTicks).u64le(mtimeTicks).u64le(mtimeTicks);
    return field(0x000A, w.take());
}

std::string extendedTimestamp(std::int32_t mtime) {
    common::ByteWriter w;
    w.u8(3).u32le(std::uint32_t(mtime)); // the central copy: modification time only
    return field(0x5455, w.take());
}

TEST(ZipNames, CodePagesAndTheUnicodePathField) {
    const std::string greek = "\xce\xb1\xce\xb2.txt"; // "αβ.txt"
    struct Case {
        const char* what;
        std::string stored, extra, want;
    };
    const Case cases[] = {
        {"plain ASCII", "a/b.txt", "", "a/b.txt"},
        {"valid UTF-8 without the flag", "gr\xc3\xbc\xc3\x9f.txt", "", "gr\xc3\xbc\xc3\x9f.txt"},
        {"code page 437", "\x81" "ber/\x84rger.txt", "", "\xc3\xbc" "ber/\xc3\xa4rger.txt"},
        {"box drawing of 437, not 1252", "\xc9\xcd\xbb", "", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"},
        {"0x7075 wins", "ab.txt", unicodePath("ab.txt", greek), greek},
        {"0x7075 after another field", "ab.txt", extendedTimestamp(1) + unicodePath("ab.txt", greek), greek},
        {"0x7075 of a renamed entry", "cd.txt", unicodePath("ab.txt", greek), "cd.txt"},
        {"0x7075 of another version", "ab.txt", unicodePath("ab.txt", greek, 2), "ab.txt"},
        {"0x7075 cut short", "ab.txt", field(0x7075, "\x01\x02"), "ab.txt"},
        {"0x7075 not UTF-8", "ab.txt", unicodePath("ab.txt", "\xff"), "ab.txt"},
        {"field longer than the extra", "\x82", std::string("\x75\x70\x40\x00\x01", 5), "\xc3\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readers::zipEntryName(c.stored, c.extra), c.want);
    }
}

TEST(ZipMetadata, ModesAndTimes) {
    // 2025-01-14 12:26:20.1234567 UTC as FILETIME ticks.
    constexpr std::int64_t kSeconds = 1736857580;
    constexpr std::uint64_t kTicks = std::uint64_t(kSeconds) * 10000000u + 116444736000000000u + 1234567u;
    struct Case {
        const char* what;
        std::uint16_t madeBy;
        std::uint32_t external;
        std::string name, extra;
        std::uint32_t mode;
        std::optional<std::int64_t> seconds;
        std::uint32_t nanoseconds;
    };
    const Case cases[] = {
        {"Unix executable", 0x031E, 0100755u << 16, "run.sh", "", 0100755, std::nullopt, 0},
        {"Unix set-id bits kept for the writer to drop", 0x031E, 0106755u << 16, "su", "", 0106755, std::nullopt, 0},
        {"Unix link", 0x031E, 0120777u << 16, "l", "", 0120777, std::nullopt, 0},
        {"Unix folder", 0x031E, (040755u << 16) | 0x10, "d/", "", 040755, std::nullopt, 0},
        {"Unix mode without a type", 0x031E, 0600u << 16, "f", "", 0100600, std::nullopt, 0},
        {"Darwin", 0x1314, 0100700u << 16, "f", "", 0100700, std::nullopt, 0},
        {"Unix host without a mode", 0x031E, 0x01, "f", "", 0100444, std::nullopt, 0},
        {"DOS read-only", 0x0014, 0x21, "f", "", 0100444, std::nullopt, 0},
        {"DOS archive bit", 0x0014, 0x20, "f", "", 0100666, std::nullopt, 0},
        {"DOS folder", 0x0014, 0x10, "d/", "", 040777, std::nullopt, 0},
        {"NTFS folder by name", 0x0A3F, 0, "d/", "", 040777, std::nullopt, 0},
        {"extended timestamp", 0x031E, 0100644u << 16, "f", extendedTimestamp(std::int32_t(kSeconds)), 0100644,
         kSeconds, 0},
        {"before 1970", 0x031E, 0100644u << 16, "f", extendedTimestamp(-86400), 0100644, -86400, 0},
        {"NTFS", 0x0A3F, 0x20, "f", ntfsTimes(kTicks), 0100666, kSeconds, 123456700},
        {"NTFS over the extended timestamp", 0x031E, 0100644u << 16, "f",
         extendedTimestamp(5) + ntfsTimes(kTicks), 0100644, kSeconds, 123456700},
        {"NTFS field without time tag", 0x0A3F, 0x20, "f", field(0x000A, std::string(8, '\0')), 0100666,
         std::nullopt, 0},
        {"timestamp flag without modification time", 0x031E, 0100644u << 16, "f",
         field(0x5455, std::string("\x06\x01\x02\x03\x04", 5)), 0100644, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        readers::ZipEntry e;
        e.madeBy = c.madeBy;
        e.externalAttributes = c.external;
        e.name = c.name;
        e.extra = c.extra;
        readers::readZipMetadata(e);
        EXPECT_EQ(e.mode, c.mode) << std::oct << e.mode;
        EXPECT_EQ(e.mtimeSeconds, c.seconds);
        EXPECT_EQ(e.mtimeNanoseconds, c.nanoseconds);
    }
}

/// The archive's list as the reader gives it.
struct Listed {
    readers::CurrentArchive record;
    readers::Cls_Zip zip{record};
    common::ScriptedInteraction ui;
    explicit Listed(const fs::path& path) { zip.Get_Contents(path.string(), ui); }
    const readers::ZipEntry* find(const std::string& name) const {
        for (const auto& e : zip.entries())
            if (e.name == name) return &e;
        return nullptr;
    }
};

TEST(ZipNames, CentralRecordsWrittenHere) {
    // A name of code page 437 and one with its Unicode path, as DOS and Windows tools store them.
    Member dos = storedMember("\x8e" "pfel.txt", "a"); // "Äpfel.txt"
    dos.madeBy = 0x0014;
    dos.externalAttributes = 0x20;
    Member unicode = storedMember("_.txt", "b");
    unicode.extra = unicodePath("_.txt", "\xe6\x97\xa5.txt");
    TempDir dir;
    writeFile(dir / "n.zip", buildZip({dos, unicode}));
    Listed z(dir / "n.zip");
    ASSERT_EQ(z.zip.FileCount(), 2);
    EXPECT_EQ(z.zip.FileName(1), "\xc3\x84pfel.txt");
    EXPECT_EQ(z.zip.FileName(2), "\xe6\x97\xa5.txt");
}

TEST(ZipNames, SevenZipSetsTheUtf8FlagAndNtfsTimes) {
    if (!testing_support::haveProgram("7z")) GTEST_SKIP() << "7z missing";
    TempDir dir;
    const std::string name = "gr\xc3\xbc\xc3\x9f" "e.txt";
    writeFile(dir / "src" / name, "x");
    std::string out;
    ASSERT_EQ(testing_support::run("touch", {"-d", "2025-01-14 12:26:20.5 UTC", name}, &out, dir / "src"), 0);
    ASSERT_EQ(testing_support::run("7z", {"a", "-tzip", "../a.zip", name}, &out, dir / "src"), 0) << out;
    Listed z(dir / "a.zip");
    const readers::ZipEntry* e = z.find(name);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->flags & 0x800);
    EXPECT_EQ(e->mtimeSeconds, 1736857580);
    EXPECT_EQ(e->mtimeNanoseconds, 500000000u);
}

} // namespace
