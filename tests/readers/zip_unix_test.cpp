// Unix metadata of ZIP entries: names in their code pages, modes from the external attributes,
// times from the NTFS and extended-timestamp fields.
#include "readers/cls_zip.h"

#include "common/interaction.h"
#include "common/window_model.h"
#include "platform/platform.h"
#include "readers/window_front.h"
#include "cli/cli_run.h"
#include "support/test_support.h"
#include "unix_tree.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <optional>

namespace {

using namespace zip_test;
namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeFile;

// Checks how the names, modes and times of ZIP entries are decoded and how they end up on disk.
// Two table tests pass hand-built extra fields straight to the reader's functions. The others take
// whole archives, built in memory or made by zip and 7z, list them through the reader or extract
// them with bramble-cli, and compare the trees with what another tool writes. The builders each
// return one complete extra field, so a test can join several by adding the strings. Tests that
// need an outside program skip when it is missing.
std::string field(std::uint16_t id, const std::string& data) {
    common::ByteWriter w;
    // The size counts the data only, without the four bytes of id and size. A Unicode path of 8
    // bytes makes 1 + 4 + 8 = 13 bytes of data, so the field starts 75 70 0D 00 and is 17 bytes
    // long.
    w.u16le(id).u16le(std::uint16_t(data.size())).text(data);
    return w.take();
}

// The CRC is that of the stored name, not of the UTF-8 one. It ties the field to the name it was
// made for: when the entry is renamed and the field stays behind, the CRC no longer fits and the
// reader keeps the stored name.
std::string unicodePath(std::string_view stored, std::string_view utf8, std::uint8_t version = 1) {
    common::ByteWriter w;
    w.u8(version).u32le(common::crc32(stored)).text(utf8);
    return field(0x7075, w.take());
}

std::string ntfsTimes(std::uint64_t mtimeTicks) {
    common::ByteWriter w;
    // Four reserved bytes, then tag 1 with a size of 24, which is the three 8-byte times that
    // follow. The data is 4 + 2 + 2 + 24 = 32 bytes.
    w.u32le(0).u16le(1).u16le(24).u64le(mtimeTicks).u64le(mtimeTicks).u64le(mtimeTicks);
    return field(0x000A, w.take());
}

std::string extendedTimestamp(std::int32_t mtime) {
    common::ByteWriter w;
    // Flag value 3 has the bits of the modification and the access time set, though one time
    // follows. The cast keeps the bits of a negative time: -86400 is stored as 0xFFFEAE80 and has
    // to be read back as signed.
    w.u8(3).u32le(std::uint32_t(mtime)); // the central copy: modification time only
    return field(0x5455, w.take());
}

// Pins the order in which a name is decided: a 0x7075 field that fits comes first, then the stored
// bytes if they are valid UTF-8, and code page 437 last.
TEST(ZipNames, CodePagesAndTheUnicodePathField) {
    const std::string greek = "\xce\xb1\xce\xb2.txt"; // "αβ.txt"
    struct Case {
        const char* what;
        std::string stored, extra, want;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: "\x81ber"
    // would swallow the "be". In the last row the field claims 0x40 = 64 bytes where one is left,
    // so it is ignored and the byte 0x82 is decoded by code page 437 as "é".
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
        // EXPECT instead of ASSERT lets the remaining rows run after a failure, and the trace
        // names the row.
        EXPECT_EQ(readers::zipEntryName(c.stored, c.extra), c.want);
    }
}

// Fills in what the central directory would give for an entry and checks what readZipMetadata
// derives from it.
TEST(ZipMetadata, ModesAndTimes) {
    // 2025-01-14 12:26:20.1234567 UTC as FILETIME ticks.
    constexpr std::int64_t kSeconds = 1736857580;
    // FILETIME counts 100 ns ticks from 1601, and 116444736000000000 ticks lie between that and
    // 1970. The 1234567 ticks left over a whole second are 123456700 ns, the value the NTFS rows
    // expect.
    constexpr std::uint64_t kTicks = std::uint64_t(kSeconds) * 10000000u + 116444736000000000u + 1234567u;
    struct Case {
        const char* what;
        std::uint16_t madeBy;
        std::uint32_t external;
        std::string name, extra;
        std::uint32_t mode;
        // Empty means that no extra field gave a time. Zero and negative values are real times, as
        // in the row before 1970, so neither could stand for "none".
        std::optional<std::int64_t> seconds;
        std::uint32_t nanoseconds;
    };
    // The high byte of madeBy picks the host: 3 is Unix, 0x13 Darwin, 0 DOS and 0x0A NTFS. Unix
    // hosts keep the mode in the upper 16 bits of the external attributes; if these are zero, the
    // DOS bits below decide, so 0x01 (read-only) gives 0100444. A mode without a type becomes a
    // regular file: 0600 gives 0100600. In the last row flag 6 lacks bit 0, so the four bytes that
    // follow are not taken as a modification time.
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
        // A new entry for each row, so that no time or mode of the row before can make this one
        // pass.
        readers::ZipEntry e;
        e.madeBy = c.madeBy;
        e.externalAttributes = c.external;
        e.name = c.name;
        e.extra = c.extra;
        // Works in place on the four members set above, so they have to be filled in first.
        readers::readZipMetadata(e);
        EXPECT_EQ(e.mode, c.mode) << std::oct << e.mode;
        EXPECT_EQ(e.mtimeSeconds, c.seconds);
        EXPECT_EQ(e.mtimeNanoseconds, c.nanoseconds);
    }
}

/// The process's umask for one test (children inherit it): 022, as a normal user's.
class Umask {
public:
    // umask() can only be read by setting it, so one call sets the new mask and gives the old one
    // to keep.
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }
    // A copy would restore the mask a second time, perhaps after another Umask has taken effect.
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t old_;
};

bool haveCli() { return fs::exists(testing_support::binDir() / "bramble-cli"); }

/// Extracts `archive` with bramble-cli into `dest`.
void cliExtract(const fs::path& archive, const fs::path& dest) {
    const auto r = cli_tests::cli({"extract", archive.string(), dest.string()});
    // ASSERT in a helper leaves the helper only. Callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to end the test too.
    ASSERT_EQ(r.status, 0) << r.output;
}

/// The archive's list as the reader gives it.
struct Listed {
    // Has to stay above `zip`, which is built from it: members are constructed in the order of
    // their declaration.
    readers::CurrentArchive record;
    readers::Cls_Zip zip{record};
    common::ScriptedInteraction ui;
    explicit Listed(const fs::path& path) { zip.Get_Contents(path.string(), ui); }
    // Returns a copy, so the result stays valid after the Listed is gone. If a name occurs twice,
    // the first entry is given.
    std::optional<readers::ZipEntry> find(const std::string& name) const {
        for (const readers::ZipEntry e : zip.entries())
            if (e.name == name) return e;
        return std::nullopt;
    }
};

TEST(ZipNames, CentralRecordsWrittenHere) {
    // A name of code page 437 and one with its Unicode path, as DOS and Windows tools store them.
    Member dos = storedMember("\x8e" "pfel.txt", "a"); // "Äpfel.txt"
    // Host 0 makes the attributes DOS ones, so unixMode(1) below is empty. The second member keeps
    // the attributes of storedMember, which give 0100644.
    dos.madeBy = 0x0014;
    dos.externalAttributes = 0x20;
    Member unicode = storedMember("_.txt", "b");
    unicode.extra = unicodePath("_.txt", "\xe6\x97\xa5.txt");
    TempDir dir;
    writeFile(dir / "n.zip", buildZip({dos, unicode}));
    Listed z(dir / "n.zip");
    // ASSERT, because the checks below ask for entries 1 and 2; the numbering starts at 1.
    ASSERT_EQ(z.zip.FileCount(), 2);
    EXPECT_EQ(z.zip.FileName(1), "\xc3\x84pfel.txt");
    EXPECT_EQ(z.zip.unixMode(1), std::nullopt); // DOS attributes only
    EXPECT_EQ(z.zip.unixMode(2), 0100644u);
    EXPECT_EQ(z.zip.FileName(2), "\xe6\x97\xa5.txt");
}

TEST(ZipNames, InfoZipNamesComeOutAsUnzipWritesThem) {
    // zip on Linux stores the bytes of the name as they are (UTF-8 here) without the flag, so
    // they must not be taken for code page 437.
    for (const char* program : {"zip", "unzip"})
        if (!testing_support::haveProgram(program)) GTEST_SKIP() << program << " missing";
    if (!haveCli()) GTEST_SKIP() << "bramble-cli not built";
    testing_support::ScopedEnv env;
    // Set before the programs start, because they inherit it and pick their character set from it.
    env.set("LC_ALL", "C.UTF-8");
    TempDir dir;
    const std::string folder = "\xc3\xa9t\xc3\xa9", name = "gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5.txt";
    writeFile(dir / "src" / folder / name, "x");
    std::string out;
    // zip runs inside src, so the stored names start with the folder and not with the scratch
    // path; "../u.zip" puts the archive beside src.
    ASSERT_EQ(testing_support::run("zip", {"-qr", "../u.zip", folder}, &out, dir / "src"), 0) << out;
    ASSERT_EQ(testing_support::run("unzip", {"-q", "u.zip", "-d", "ref"}, &out, dir.path()), 0) << out;
    ASSERT_NO_FATAL_FAILURE(cliExtract(dir / "u.zip", dir / "ours"));
    EXPECT_EQ(testing_support::readFile(dir / "ref" / folder / name), "x");
    EXPECT_EQ(testing_support::readFile(dir / "ours" / folder / name), "x");
    Listed z(dir / "u.zip");
    EXPECT_TRUE(z.find(folder + "/" + name).has_value());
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
    const std::optional<readers::ZipEntry> e = z.find(name);
    ASSERT_TRUE(e.has_value());
    // Bit 11 of the general purpose flags says that the name is UTF-8.
    EXPECT_TRUE(e->flags & 0x800);
    EXPECT_EQ(e->mtimeSeconds, 1736857580);
    // The half second is 5000000 ticks of 100 ns. It can't come from the DOS time, which counts in
    // steps of two seconds.
    EXPECT_EQ(e->mtimeNanoseconds, 500000000u);
}

TEST(ZipUnix, InfoZipTreeComesOutAsBsdtarWritesIt) {
    for (const char* program : {"zip", "bsdtar"})
        if (!testing_support::haveProgram(program)) GTEST_SKIP() << program << " missing";
    if (!haveCli()) GTEST_SKIP() << "bramble-cli not built";
    // Set before anything is created. Both extractors run as children and inherit it, so their
    // modes can be compared whatever mask the tests were started with.
    Umask mask(022);
    TempDir dir;
    unix_tree::makeSourceTree(dir / "src");
    // With "y" zip stores a symbolic link as a link, its target being the entry's data; without it
    // zip would store the file the link points to.
    std::vector<std::string> args = {"-qry", (dir / "t.zip").string()};
    for (const auto& n : unix_tree::sourceNames()) args.push_back(n);
    std::string out;
    ASSERT_EQ(testing_support::run("zip", args, &out, dir / "src"), 0) << out;

    ASSERT_NO_FATAL_FAILURE(cliExtract(dir / "t.zip", dir / "ours"));
    fs::create_directories(dir / "ref");
    // "-p" makes bsdtar restore the stored permissions in full.
    ASSERT_EQ(testing_support::run("bsdtar", {"-xpf", (dir / "t.zip").string(), "-C", (dir / "ref").string()}, &out), 0)
        << out;
    const auto ours = unix_tree::snapshot(dir / "ours");
    EXPECT_EQ(ours, unix_tree::snapshot(dir / "ref"));

    // The window's Extract All writes the same tree.
    platform::setWorkingFolderForTesting(dir / "work");
    common::WindowModel window;
    common::ScriptedInteraction ui;
    // Listing has to come first: the extraction is given no archive path, only the window model
    // that this call fills.
    readers::ListForeignArchive(window, (dir / "t.zip").string(), ui);
    readers::ExtractForeignArchive(window, (dir / "window").string(), ui);
    EXPECT_EQ(unix_tree::snapshot(dir / "window"), ours);

    // What that means, spelled out.
    ASSERT_EQ(ours.count("run.sh"), 1u);
    EXPECT_EQ(ours.at("run.sh").permissions, 0755u);
    // The odd second shows that the time came from the extra field, since a DOS time holds even
    // seconds only.
    EXPECT_EQ(ours.at("run.sh").seconds, 1614834367); // 2021-03-04 05:06:07 UTC, an odd second
    EXPECT_EQ(ours.at("ro.txt").permissions, 0444u);
    EXPECT_EQ(ours.at("sub").permissions, 0750u);
    EXPECT_EQ(ours.at("sub").seconds, 1557126489); // set after its content was written
    EXPECT_EQ(ours.at("link-file").target, "plain.txt");
    EXPECT_EQ(ours.at("link-dir").target, "sub");
    EXPECT_EQ(ours.at("abs").target, "/etc/passwd");
    // The time of the link itself, 2020-01-02 03:04:05 UTC, not that of its target.
    EXPECT_EQ(ours.at("abs").seconds, 1577934245);

    // The listing gives the modes and the targets (decoded from the entries' data).
    const auto list = cli_tests::cli({"list", (dir / "t.zip").string(), "--json"});
    EXPECT_EQ(list.status, 0) << list.output;
    // JSON has no octal numbers, so modes appear in decimal: 0100755 is 32768 + 493 = 33261.
    for (const char* part : {"{\"name\": \"run.sh\", ", "\"mode\": 33261, \"link\": null}", // 0100755
                             "{\"name\": \"sub/\", ", "\"mode\": 16872, \"link\": null}",  // 040750
                             "\"mode\": 41471, \"link\": \"plain.txt\"}",                    // 0120777
                             "\"link\": \"/etc/passwd\"}"})
        EXPECT_TRUE(cli_tests::has(list.output, part)) << part << "\n" << list.output;

    // `test` reads the links' targets too, and writes nothing.
    const auto r = cli_tests::cli({"test", (dir / "t.zip").string()});
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(ZipUnix, EncryptedLinkIsMadeWithThePassword) {
    if (!testing_support::haveProgram("zip")) GTEST_SKIP() << "zip missing";
    if (!haveCli()) GTEST_SKIP() << "bramble-cli not built";
    TempDir dir;
    unix_tree::makeSourceTree(dir / "src");
    std::string out;
    // The target of a link is its entry's data, so "-P" encrypts it like the content of a file.
    ASSERT_EQ(testing_support::run("zip", {"-qry", "-P", "secret", "../e.zip", "link-file", "plain.txt"}, &out, dir / "src"),
              0)
        << out;
    const auto r = cli_tests::cli({"extract", (dir / "e.zip").string(), (dir / "out").string(), "--password", "secret"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fs::read_symlink(dir / "out/link-file"), "plain.txt");
    // Listed without the password: the mode, but no target.
    const auto list = cli_tests::cli({"list", (dir / "e.zip").string(), "--json"});
    // The mode stands in the central directory, which is not encrypted, so 41471 (0120777) is
    // known without the password. The target is not, and is given as null.
    EXPECT_TRUE(cli_tests::has(list.output, "\"mode\": 41471, \"link\": null}")) << list.output;
}

TEST(ZipUnix, SevenZipLinksAndNtfsTimes) {
    for (const char* program : {"7z", "bsdtar"})
        if (!testing_support::haveProgram(program)) GTEST_SKIP() << program << " missing";
    if (!haveCli()) GTEST_SKIP() << "bramble-cli not built";
    Umask mask(022);
    TempDir dir;
    unix_tree::makeSourceTree(dir / "src");
    // "-snl" makes 7z store symbolic links as links.
    std::vector<std::string> args = {"a", "-tzip", "-snl", (dir / "s.zip").string()};
    for (const auto& n : unix_tree::sourceNames()) args.push_back(n);
    std::string out;
    ASSERT_EQ(testing_support::run("7z", args, &out, dir / "src"), 0) << out;

    ASSERT_NO_FATAL_FAILURE(cliExtract(dir / "s.zip", dir / "ours"));
    fs::create_directories(dir / "ref");
    ASSERT_EQ(testing_support::run("bsdtar", {"-xpf", (dir / "s.zip").string(), "-C", (dir / "ref").string()}, &out), 0)
        << out;
    // bsdtar reads the DOS time only; the NTFS field holds the time to 100 ns, which the source has.
    const auto ours = unix_tree::snapshot(dir / "ours");
    const auto ref = unix_tree::snapshot(dir / "ref");
    const auto source = unix_tree::snapshot(dir / "src");
    // Equal sizes, together with the lookup of each reference name below, prove that both trees
    // hold the same names.
    ASSERT_EQ(ours.size(), ref.size());
    for (const auto& [name, node] : ref) {
        SCOPED_TRACE(name);
        ASSERT_EQ(ours.count(name), 1u);
        unix_tree::Node got = ours.at(name), want = node;
        EXPECT_EQ(got.seconds, source.at(name).seconds);
        // Cuts the source's time down to whole ticks of 100 ns, which is all the field can hold:
        // 123456789 becomes 123456700.
        EXPECT_EQ(got.nanoseconds, source.at(name).nanoseconds / 100 * 100);
        // The times were checked against the source above. Taking over the reference's times
        // leaves the comparison to cover everything else in the node.
        got.seconds = want.seconds;
        got.nanoseconds = want.nanoseconds;
        EXPECT_EQ(got, want);
    }
}

TEST(ZipUnix, NothingIsWrittenThroughALinkEntry) {
    if (!haveCli()) GTEST_SKIP() << "bramble-cli not built";
    TempDir dir;
    fs::create_directories(dir / "outside");
    // Builds a link as Unix tools store it: the target is the data, and the type 0120000 is in the
    // upper half of the attributes.
    auto link = [](std::string name, std::string target) {
        Member m = storedMember(std::move(name), std::move(target));
        m.externalAttributes = 0120777u << 16;
        return m;
    };
    Member damaged = link("bent", "plain.txt");
    // Flips one bit of the recorded CRC and leaves the data alone, so the target reads well but
    // fails its check.
    damaged.crc ^= 1;
    // The order matters: each link comes before the file whose path leads through it, so the link
    // may already be on disk when that file's turn comes.
    const std::vector<Member> members = {
        link("out", (dir / "outside").string()),         // absolute, to a folder outside
        storedMember("out/planted.txt", "planted"),      // then a file through it
        link("up", "../outside"),                        // relative, leading out
        storedMember("up/planted2.txt", "planted"),
        damaged,                                         // a target that fails its CRC
        storedMember("plain.txt", "plain"),
    };
    writeFile(dir / "h.zip", buildZip(members));
    // Into a new folder the entries go one at a time; into an existing one on the workers.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing destination" : "new destination");
        const fs::path dest = dir / (existing ? "old" : "new");
        if (existing) fs::create_directories(dest);
        const auto r = cli_tests::cli({"extract", (dir / "h.zip").string(), dest.string()});
        // Status 1 reports the refused and damaged entries; the others are extracted all the same,
        // as the checks below show.
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(cli_tests::has(r.output, "out/planted.txt: a symbolic link is in its path")) << r.output;
        EXPECT_TRUE(cli_tests::has(r.output, "up/planted2.txt: a symbolic link is in its path")) << r.output;
        EXPECT_TRUE(cli_tests::has(r.output, readers::damagedText("bent", "CRC calculation failed"))) << r.output;
        EXPECT_TRUE(fs::is_empty(dir / "outside"));
        const auto tree = unix_tree::snapshot(dest);
        ASSERT_EQ(tree.count("out"), 1u);
        EXPECT_EQ(tree.at("out").target, (dir / "outside").string()); // the links themselves are data
        EXPECT_EQ(tree.at("up").target, "../outside");
        // The CRC is checked before the link is made, so a damaged target leaves no link behind.
        EXPECT_EQ(tree.count("bent"), 0u);
        // This entry comes after the damaged one, so it also shows that a failure doesn't end the
        // run.
        EXPECT_EQ(testing_support::readFile(dest / "plain.txt"), "plain");
    }
}

} // namespace
