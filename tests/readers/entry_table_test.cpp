// The compact entry tables: every field comes back as it was given, names of every length and
// shape, many entries, rewritten entries.
#include "readers/cls_zip.h"
#include "readers/entry_table.h"
#include "readers/table_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using readers::EntryTable;
using readers::ListedEntry;

// Entries with known fields are pushed into a table, kept in a plain vector or recomputed from
// their index, and compared with what the table gives back. Reading starts only after many pushes,
// so damage done to earlier entries by later growth would show. EntryTable is tested with odd
// names and extreme values, then with many entries, replacement and reuse after clear(). ZipTable
// is tested through its iterator, with the mode worked out by readZipMetadata as the reference.
void expectSame(const ListedEntry& a, const ListedEntry& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.packedBytes, b.packedBytes);
    EXPECT_EQ(a.sizeBytes, b.sizeBytes);
    EXPECT_EQ(a.crc, b.crc);
    EXPECT_EQ(a.method, b.method);
    EXPECT_EQ(a.dosDate, b.dosDate);
    EXPECT_EQ(a.dosTime, b.dosTime);
    EXPECT_EQ(a.isDir, b.isDir);
    EXPECT_EQ(a.encrypted, b.encrypted);
    EXPECT_EQ(a.versionMadeBy, b.versionMadeBy);
    EXPECT_EQ(a.versionNeeded, b.versionNeeded);
    EXPECT_EQ(a.systemMadeBy, b.systemMadeBy);
    EXPECT_EQ(a.systemNeeded, b.systemNeeded);
    EXPECT_EQ(a.comment, b.comment);
    EXPECT_EQ(a.attributes, b.attributes);
    EXPECT_EQ(a.unixMode, b.unixMode);
    EXPECT_EQ(a.linkTarget, b.linkTarget);
    EXPECT_EQ(a.dataPosition, b.dataPosition);
    EXPECT_EQ(a.type, b.type);
}

/// Names of every shape a reader meets: empty, slashes only, folders, long ones that need a
/// block of their own, bytes of every value.
std::vector<std::string> oddNames() {
    std::vector<std::string> names = {"", "/", "//", "a", "a/", "/a", "a/b", "a//b/", "a/b/", "a/b/c", "dir/", "dir/file",
                                      "dir/sub/", "dir/sub/x", "./x", "\xc3\xa4/\xc3\xb6"};
    // The first two pairs sit on either side of 2^7 and 2^14, where a length stored seven bits to
    // a byte would need one more byte.
    for (std::size_t length : {127u, 128u, 16383u, 16384u, 70000u, 300000u}) names.push_back(std::string(length, 'n'));
    // Both the folder part and the file part are long, 201001 bytes together with the slash.
    names.push_back(std::string(200000, 'd') + "/" + std::string(1000, 'f'));
    std::string bytes;
    // The counter is an int because an unsigned char would wrap to 0 and never reach 256. The
    // resulting name starts with a zero byte and has a slash in its middle.
    for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
    names.push_back(bytes);
    // The length is given because a constructor that looks for the terminator would stop after
    // "nul".
    names.push_back(std::string("nul\0inside", 10));
    return names;
}

TEST(EntryTable, EveryFieldComesBackForNamesOfEveryShape) {
    EntryTable table;
    std::vector<ListedEntry> given;
    // Decides which optional fields an entry gets. The different divisors below vary the
    // combinations, so a present field often sits next to an absent one.
    std::size_t k = 0;
    for (const std::string& name : oddNames()) {
        ListedEntry e;
        e.name = name;
        // Forty one-bits, so from k = 1 on the sum carries into the next bit. A field cut to 32
        // bits would fail here, and sizeBytes covers the top of the 64-bit range.
        e.packedBytes = 0xFFFFFFFFFFull + k;
        e.sizeBytes = UINT64_MAX - k;
        e.crc = 0xDEADBEEF ^ static_cast<std::uint32_t>(k);
        e.method = k % 2 ? "Deflate" : "Stored";
        e.dosDate = static_cast<std::uint16_t>(0x5A21 + k);
        e.dosTime = static_cast<std::uint16_t>(0x6B3C + k);
        e.isDir = !name.empty() && name.back() == '/';
        e.encrypted = k % 3 == 0;
        if (k % 4 == 1) e.versionMadeBy = "2.0";
        if (k % 5 == 2) e.systemNeeded = "unKnown";
        if (k % 6 == 3) e.comment = "comment " + std::to_string(k);
        if (k % 2) e.attributes = static_cast<std::uint32_t>(k);
        if (k % 3) e.unixMode = 0100644u + static_cast<std::uint32_t>(k);
        // Covers three states: no target for k = 1, "target/a/" for k = 4, and a target that is
        // present but empty for k = 8. The last must not come back as absent.
        if (k % 4 == 0) e.linkTarget = k % 8 ? std::string("target/" + name) : std::string();
        e.dataPosition = 512 * k;
        e.type = static_cast<char>('0' + k % 8);
        table.push_back(e);
        given.push_back(e);
        ++k;
    }
    ASSERT_EQ(table.size(), given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
        SCOPED_TRACE(i);
        expectSame(table[i], given[i]);
        // The single-field accessors must agree with the full entry that operator[] builds.
        EXPECT_EQ(table.name(i), given[i].name);
        EXPECT_EQ(table.texts(i).method, given[i].method);
    }
    expectSame(table.front(), given.front());
    expectSame(table.back(), given.back());
}

TEST(EntryTable, ManyEntriesAndRewrittenOnes) {
    constexpr std::size_t kCount = 100000;
    EntryTable table;
    for (std::size_t i = 0; i < kCount; ++i) {
        ListedEntry e;
        // Gives 97 files to a folder, so neighbours mostly share the folder part of their name.
        // Entry 4096 is in folder_42, since 4096 / 97 is 42 with a remainder.
        e.name = "folder_" + std::to_string(i / 97) + "/file_" + std::to_string(i);
        e.sizeBytes = i;
        e.method = i % 7 ? "Stored" : "Deflate";
        table.push_back(e);
    }
    ASSERT_EQ(table.size(), kCount);
    // The first and last entries, both sides of 2^12, and one just past 2^16, where a 16-bit index
    // would have wrapped.
    for (std::size_t i : {std::size_t(0), std::size_t(4095), std::size_t(4096), std::size_t(65537), kCount - 1}) {
        EXPECT_EQ(table.name(i), "folder_" + std::to_string(i / 97) + "/file_" + std::to_string(i));
        EXPECT_EQ(table.row(i).sizeBytes, i);
        EXPECT_EQ(table.texts(i).method, i % 7 ? "Stored" : "Deflate");
    }
    // A rewrite keeps the name unless it changes; the neighbours stay as they were.
    ListedEntry e = table[4096];
    e.sizeBytes = 7;
    // Only the size differs from what is stored; the name is handed in unchanged.
    table.replace(4096, e);
    e.name = "renamed";
    e.linkTarget = "there";
    // Entry 4097 receives the changed copy of entry 4096, so its name, size and link target all
    // differ from what it held.
    table.replace(4097, e);
    // The expected entry 4096 is rebuilt from e by undoing the two changes made after it was
    // stored. Its size stays 7. A target here would mean that the second replace had reached its
    // neighbour.
    expectSame(table[4096], [&] {
        ListedEntry x = e;
        x.name = "folder_42/file_4096";
        x.linkTarget.reset();
        return x;
    }());
    expectSame(table[4097], e);
    EXPECT_EQ(table.name(4098), "folder_42/file_4098");
    table.clear();
    EXPECT_TRUE(table.empty());
    // After clear() the numbering starts again at 0, and the table must be usable as if new.
    table.push_back(e);
    expectSame(table[0], e);
}

TEST(ZipTable, EntriesComeBackWithTheirModeFromAttributesAndName) {
    readers::ZipTable table;
    struct Case {
        std::string name;
        std::uint16_t madeBy, method;
        std::uint32_t external;
        std::optional<std::int64_t> mtime;
    };
    // In the ZIP format a high byte of 3 in madeBy means Unix, with the mode in the upper 16 bits
    // of the external attributes; 0 means DOS, with attribute bits at the bottom. The times
    // include one before 1970, one near the lower limit, and a 0 that must stay distinct from no
    // time.
    const std::vector<Case> cases = {
        {"unix/file", 0x031E, 8, 0100755u << 16, 1736857580},
        {"unix/link", 0x031E, 0, 0120777u << 16, std::nullopt},
        {"unix/folder/", 0x031E, 0, 0040755u << 16, -86400},
        {"no type bits", 0x031E, 8, 0644u << 16, std::nullopt},
        {"dos/readonly.txt", 0x0014, 8, 0x21, INT64_MIN + 1},
        {"dos/folder/", 0x0014, 0, 0x10, std::nullopt},
        {"", 0x0014, 0, 0, std::nullopt},
        {std::string(70000, 'z'), 0x031E, 99, 0100600u << 16, 0},
    };
    std::vector<readers::ZipEntry> given;
    for (const Case& c : cases) {
        readers::ZipEntry e;
        e.name = c.name;
        e.madeBy = c.madeBy;
        e.needed = 20;
        e.flags = 0x0808;
        e.method = c.method;
        e.dosTime = 0x6B3C;
        e.dosDate = 0x5A21;
        e.crc = 0x12345678;
        // The sizes and the header offset all exceed 32 bits, so a narrowed field would show.
        e.packedBytes = 1ull << 33;
        e.sizeBytes = (1ull << 34) + 1;
        e.externalAttributes = c.external;
        e.localHeaderOffset = 1ull << 40;
        e.comment = c.name.size() % 2 ? "odd" : "";
        // The explicit length of 11 keeps the zero bytes inside the text, where the string would
        // otherwise end early.
        e.extra = c.method == 99 ? std::string("\x01\x99\x07\x00\x02\x00\x41\x45\x03\x08\x00", 11) : "";
        // Runs after the attributes and the name are set, because the mode comes from them. The
        // times of the case are assigned afterwards, so they are the ones stored.
        readers::readZipMetadata(e);
        e.mtimeSeconds = c.mtime;
        e.mtimeNanoseconds = c.mtime ? 500000000u : 0u;
        table.push_back(e);
        given.push_back(e);
    }
    ASSERT_EQ(table.size(), given.size());
    std::size_t i = 0;
    // The iterator and table.name(i) are checked against the same given entry, so i must advance
    // in step with the loop.
    for (const readers::ZipEntry e : table) {
        SCOPED_TRACE(i);
        const readers::ZipEntry& g = given[i];
        EXPECT_EQ(e.name, g.name);
        EXPECT_EQ(table.name(i), g.name);
        EXPECT_EQ(table.isFolderName(i), !g.name.empty() && g.name.back() == '/');
        EXPECT_EQ(e.madeBy, g.madeBy);
        EXPECT_EQ(e.needed, g.needed);
        EXPECT_EQ(e.flags, g.flags);
        EXPECT_EQ(e.method, g.method);
        EXPECT_EQ(e.dosTime, g.dosTime);
        EXPECT_EQ(e.dosDate, g.dosDate);
        EXPECT_EQ(e.crc, g.crc);
        EXPECT_EQ(e.packedBytes, g.packedBytes);
        EXPECT_EQ(e.sizeBytes, g.sizeBytes);
        EXPECT_EQ(e.externalAttributes, g.externalAttributes);
        EXPECT_EQ(e.localHeaderOffset, g.localHeaderOffset);
        EXPECT_EQ(e.comment, g.comment);
        EXPECT_EQ(e.extra, g.extra); // kept for the WinZip AES entry only, and only it has one here
        // The reference is the mode readZipMetadata gave before the push, so the table must return
        // the same one for Unix and DOS entries alike. A failure prints it in octal.
        EXPECT_EQ(e.mode, g.mode) << std::oct << e.mode;
        EXPECT_EQ(e.unixModeStored, g.unixModeStored);
        EXPECT_EQ(e.mtimeSeconds, g.mtimeSeconds);
        EXPECT_EQ(e.mtimeNanoseconds, g.mtimeNanoseconds);
        EXPECT_EQ(readers::zipMethodText(e), readers::zipMethodText(g));
        ++i;
    }
    // Catches an iteration that ends early, which the checks inside the loop could not notice.
    EXPECT_EQ(i, given.size());
}

} // namespace
