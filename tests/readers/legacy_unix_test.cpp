// Unix metadata and names of the old kinds: LZH names in Shift_JIS, LZH Unix headers, ARJ made on
// Unix.
#include "legacy_support.h"
#include "unix_tree.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "readers/legacy_input.h"

#include <sys/stat.h>

using namespace legacy_test;

namespace {

const std::string kJapanese = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"; // "日本語"
const std::string kFolder = "d\xe6\x97\xa5\xe6\x9c\xac";                // "d日本"

/// The listed names with "\" (level 0 paths) shown as "/".
std::vector<std::string> listedNames(const fs::path& archive) {
    common::ScriptedInteraction ui;
    readers::Cls_GetFileType listing;
    listing.Get_Contents(archive.string(), ui);
    std::vector<std::string> names;
    for (std::int32_t i = 1; i <= listing.FileCount(); ++i) {
        std::string name = listing.FileName(i);
        for (char& c : name)
            if (c == '\\') c = '/';
        names.push_back(name);
    }
    return names;
}

TEST(LzhNames, ShiftJisNamesOfEveryLevel) {
    // jlha writes names in the code page it is told; Japanese LHA writes them in Shift_JIS.
    if (!testing_support::haveProgram("jlha")) GTEST_SKIP() << "jlha missing";
    testing_support::ScopedEnv env;
    env.set("LC_ALL", "C.UTF-8"); // the Java runtime reads the UTF-8 names of the files
    env.set("JAVA_TOOL_OPTIONS", "-Dlha.encoding=MS932");
    TempDir dir;
    writeFile(dir / "in" / kFolder / (kJapanese + ".txt"), "hi\n");
    for (const char* level : {"c0", "c1", "c2"}) {
        SCOPED_TRACE(level);
        const fs::path archive = dir / (std::string(level) + ".lzh");
        ASSERT_NO_FATAL_FAILURE(tool(dir / "in", "jlha", {level, archive.string(), kFolder}));
        ASSERT_NE(readFile(archive).find("\x93\xfa\x96\x7b\x8c\xea.txt"), std::string::npos); // stored as Shift_JIS
        const auto names = listedNames(archive);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.back(), kFolder + "/" + kJapanese + ".txt");
        common::ScriptedInteraction ui;
        EXPECT_EQ(extractAll(archive, dir / level, ui), std::vector<std::string>{});
        EXPECT_EQ(readTree(dir / level), (Files{{kFolder + "/" + kJapanese + ".txt", "hi\n"}}));
    }
}

std::uint16_t crc16(const std::string& data) {
    return readers::crc16Update(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

/// A chain of extended headers of levels 1 and 2 (each: its size, type, data; 0 ends it).
std::string extendedChain(const std::vector<std::pair<std::uint8_t, std::string>>& headers) {
    common::ByteWriter w;
    for (const auto& [type, bytes] : headers) w.u16le(static_cast<std::uint16_t>(3 + bytes.size())).u8(type).text(bytes);
    w.u16le(0);
    return w.take();
}

std::string le16(std::uint16_t v) { return common::ByteWriter().u16le(v).take(); }
std::string le32(std::uint32_t v) { return common::ByteWriter().u32le(v).take(); }

/// The header checksum of levels 0 and 1: the sum of the bytes after the first two.
std::string withChecksum(std::string header) {
    unsigned sum = 0;
    for (std::size_t i = 2; i < header.size(); ++i) sum += static_cast<unsigned char>(header[i]);
    header[1] = static_cast<char>(sum & 0xFF);
    return header;
}

/// One stored LZH entry of `level` as LHa for UNIX writes it: the mode and time in the Unix
/// extension (level 0) or in the permission (0x50) and time (0x54) headers.
std::string lzhEntry(int level, const std::string& name, const std::string& data, std::uint16_t mode,
                     std::uint32_t unixTime, std::uint32_t dosStamp, std::uint8_t attribute = 0x20, char os = 'U',
                     const std::string& method = "-lh0-") {
    common::ByteWriter h;
    if (level == 0) {
        common::ByteWriter body;
        body.text(method).u32le(static_cast<std::uint32_t>(data.size())).u32le(static_cast<std::uint32_t>(data.size()));
        body.u32le(dosStamp).u8(attribute).u8(0).u8(static_cast<std::uint8_t>(name.size())).text(name).u16le(crc16(data));
        if (os == 'U') body.u8('U').u8(0).u32le(unixTime).u16le(mode).u16le(0).u16le(0);
        h.u8(static_cast<std::uint8_t>(body.size())).u8(0).text(body.str());
        return withChecksum(h.take()) + data;
    }
    std::vector<std::pair<std::uint8_t, std::string>> unix;
    if (os == 'U') unix = {{0x50, le16(mode)}, {0x54, le32(unixTime)}};
    if (level == 1) {
        const std::string chain = extendedChain(unix); // starts with the first size: the base header's end
        common::ByteWriter body;
        body.text(method).u32le(static_cast<std::uint32_t>(chain.size() - 2 + data.size()));
        body.u32le(static_cast<std::uint32_t>(data.size())).u32le(dosStamp).u8(attribute).u8(1);
        body.u8(static_cast<std::uint8_t>(name.size())).text(name).u16le(crc16(data)).u8(static_cast<std::uint8_t>(os));
        body.text(chain.substr(0, 2));
        h.u8(static_cast<std::uint8_t>(body.size())).u8(0).text(body.str());
        return withChecksum(h.take()) + chain.substr(2) + data;
    }
    // Level 2 opens its chain with the header's own CRC-16 (over the header, that field zero).
    unix.insert(unix.begin(), {{0x00, std::string(2, '\0')}, {0x01, name}});
    const std::string chain = extendedChain(unix);
    h.u16le(static_cast<std::uint16_t>(24 + chain.size())).text(method).u32le(static_cast<std::uint32_t>(data.size()));
    h.u32le(static_cast<std::uint32_t>(data.size())).u32le(unixTime).u8(attribute).u8(2).u16le(crc16(data));
    h.u8(static_cast<std::uint8_t>(os)).text(chain);
    std::string header = h.take();
    const std::uint16_t headerCrc = crc16(header);
    header[27] = static_cast<char>(headerCrc & 0xFF);
    header[28] = static_cast<char>(headerCrc >> 8);
    return header + data;
}

struct stat statOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

TEST(LzhUnix, PermissionAndTimeHeadersOfEveryLevel) {
    const mode_t mask = ::umask(022);
    constexpr std::uint32_t kTime = 1614834367;     // 2021-03-04 05:06:07 UTC
    constexpr std::uint32_t kDosStamp = 0x52642A03; // another time: the Unix one wins
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        TempDir dir;
        const std::string unix = lzhEntry(level, "run.sh", "#!/bin/sh\n", 0100755, kTime, kDosStamp) +
                                 lzhEntry(level, "ro.txt", "ro\n", 0100444, kTime + 2, kDosStamp) +
                                 lzhEntry(level, "setuid", "x", 0104750, kTime, kDosStamp);
        // libarchive's check of a header refuses a read-only attribute, and a level-1 folder
        // (its extended headers count in its packed size): these rows are not given to bsdtar.
        const std::string more = lzhEntry(level, "dos-ro.txt", "d", 0, 0, kDosStamp, 0x21, 'M') +
                                 lzhEntry(level, "sub/", "", 040750, kTime - 100, kDosStamp, 0x10, 'U', "-lhd-") +
                                 lzhEntry(level, "sub/in.txt", "in", 0100640, kTime, kDosStamp);
        writeFile(dir / "u.lzh", unix + more + '\0');
        writeFile(dir / "unix.lzh", unix + '\0');
        common::ScriptedInteraction ui;
        EXPECT_EQ(extractAll(dir / "u.lzh", dir / "out", ui), std::vector<std::string>{});
        EXPECT_EQ(readFile(dir / "out/run.sh"), "#!/bin/sh\n");
        EXPECT_EQ(statOf(dir / "out/run.sh").st_mode & 07777, 0755u);
        EXPECT_EQ(statOf(dir / "out/run.sh").st_mtim.tv_sec, kTime);
        EXPECT_EQ(statOf(dir / "out/ro.txt").st_mode & 07777, 0444u);
        EXPECT_EQ(statOf(dir / "out/ro.txt").st_mtim.tv_sec, kTime + 2);
        EXPECT_EQ(statOf(dir / "out/setuid").st_mode & 07777, 0750u); // never set-id
        EXPECT_EQ(statOf(dir / "out/dos-ro.txt").st_mode & 07777, 0444u);
        EXPECT_EQ(statOf(dir / "out/sub").st_mode & 07777, 0750u);
        EXPECT_EQ(statOf(dir / "out/sub").st_mtim.tv_sec, kTime - 100); // after its content
        if (testing_support::haveProgram("bsdtar")) {
            // libarchive reads LZH too: the same files, modes and times.
            fs::create_directories(dir / "ref");
            ASSERT_NO_FATAL_FAILURE(tool(dir.path(), "bsdtar", {"-xpf", "unix.lzh", "-C", "ref"}));
            auto ref = unix_tree::snapshot(dir / "ref");
            auto ours = unix_tree::snapshot(dir / "out");
            ref["setuid"].permissions &= 0777; // bsdtar run as root sets it; Bramble never does
            for (const char* name : {"dos-ro.txt", "sub", "sub/in.txt"}) ours.erase(name);
            EXPECT_EQ(ours, ref);
        }
        readers::Cls_GetFileType listing;
        listing.Get_Contents((dir / "u.lzh").string(), ui);
        EXPECT_EQ(listing.unixMode(1), 0100755u);
        EXPECT_EQ(listing.FileDateTime(2), (readers::DateTime{2021, 3, 4, 5, 6, 9, true})); // to the second
        EXPECT_EQ(listing.unixMode(4), std::nullopt); // MS-DOS: its attribute only
        EXPECT_EQ(listing.unixMode(5), 040750u);
    }
    ::umask(mask);
}

TEST(LzhUnix, SymbolicLinksOfLhaForUnix) {
    // A link is an "lhd" entry of mode S_IFLNK named "NAME|TARGET"; nothing is written through it.
    constexpr std::uint32_t kTime = 1614834367;
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        TempDir dir;
        fs::create_directories(dir / "outside");
        const std::string out = (dir / "outside").string();
        std::string archive = lzhEntry(level, "run.sh", "#!/bin/sh\n", 0100755, kTime, 0) +
                              lzhEntry(level, "ln|run.sh", "", 0120777, kTime, 0, 0x20, 'U', "-lhd-") +
                              lzhEntry(level, "away|" + out, "", 0120777, kTime, 0, 0x20, 'U', "-lhd-") +
                              lzhEntry(level, "away/planted.txt", "planted", 0100644, kTime, 0);
        archive += '\0';
        writeFile(dir / "l.lzh", archive);
        common::ScriptedInteraction ui;
        const auto messages = extractAll(dir / "l.lzh", dir / "x", ui);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("away/planted.txt: a symbolic link is in its path"), std::string::npos) << messages[0];
        EXPECT_TRUE(fs::is_empty(dir / "outside"));
        EXPECT_EQ(fs::read_symlink(dir / "x/ln"), "run.sh");
        EXPECT_EQ(fs::read_symlink(dir / "x/away"), out);
        EXPECT_EQ(statOf(dir / "x/ln").st_mtim.tv_sec, kTime);
        if (testing_support::haveProgram("bsdtar")) {
            fs::create_directories(dir / "ref");
            std::string output;
            testing_support::run("bsdtar", {"-xpf", "l.lzh", "-C", "ref"}, &output, dir.path()); // refuses the file too
            EXPECT_EQ(unix_tree::snapshot(dir / "x"), unix_tree::snapshot(dir / "ref")) << output;
        }
        readers::Cls_GetFileType listing;
        listing.Get_Contents((dir / "l.lzh").string(), ui);
        EXPECT_EQ(listing.FileName(2), "ln");
        EXPECT_FALSE(listing.IsDir(2));
        EXPECT_EQ(listing.linkTarget(2), "run.sh");
    }
}

TEST(ArjUnix, ModesAndTimesOfArjForUnix) {
    if (!testing_support::haveProgram("arj")) GTEST_SKIP() << "arj missing";
    const fs::path cli = testing_support::binDir() / "bramble-cli";
    if (!fs::exists(cli)) GTEST_SKIP() << "bramble-cli not built";
    const mode_t mask = ::umask(022);
    TempDir dir;
    writeFile(dir / "in/run.sh", "#!/bin/sh\necho hi\n");
    writeFile(dir / "in/ro.txt", "read only\n");
    writeFile(dir / "in/sub/private.txt", "mine\n");
    ::chmod((dir / "in/run.sh").c_str(), 0755);
    ::chmod((dir / "in/ro.txt").c_str(), 0444);
    ::chmod((dir / "in/sub/private.txt").c_str(), 0600);
    std::string out;
    for (const char* f : {"run.sh", "ro.txt", "sub/private.txt"})
        testing_support::run("touch", {"-d", "2021-03-04 05:06:07 UTC", f}, &out, dir / "in");
    ASSERT_NO_FATAL_FAILURE(tool(dir / "in", "arj", {"a", "-r", "-y", (dir / "t.arj").string(), "run.sh", "ro.txt", "sub"}));
    ASSERT_EQ(testing_support::run(cli.string(), {"extract", "t.arj", "out"}, &out, dir.path()), 0) << out;
    for (const char* f : {"run.sh", "ro.txt", "sub/private.txt"}) {
        SCOPED_TRACE(f);
        const struct stat want = statOf(dir / "in" / f), got = statOf(dir / "out" / f);
        EXPECT_EQ(got.st_mode & 07777, want.st_mode & 07777);
        EXPECT_EQ(got.st_mtim.tv_sec, want.st_mtim.tv_sec); // odd seconds: the Unix time, not DOS words
        EXPECT_EQ(readFile(dir / "out" / f), readFile(dir / "in" / f));
    }
    ASSERT_EQ(testing_support::run(cli.string(), {"list", "t.arj", "--json"}, &out, dir.path()), 0) << out;
    EXPECT_NE(out.find("\"mode\": 33261, \"link\": null}"), std::string::npos) << out; // 0100755
    ::umask(mask);
}

TEST(ArjUnix, LinksAndSpecialFilesOfArjForUnix) {
    // With -hbfu ARJ for UNIX stores links and FIFOs as "UNIX special" entries.
    if (!testing_support::haveProgram("arj")) GTEST_SKIP() << "arj missing";
    const fs::path cli = testing_support::binDir() / "bramble-cli";
    if (!fs::exists(cli)) GTEST_SKIP() << "bramble-cli not built";
    TempDir dir;
    writeFile(dir / "in/t/sub/f", "data\n");
    fs::create_hard_link(dir / "in/t/sub/f", dir / "in/t/hl");
    fs::create_symlink("sub/f", dir / "in/t/sl");
    const std::string longTarget = "/" + std::string(300, 'x'); // past the five-bit length
    fs::create_symlink(longTarget, dir / "in/t/long");
    ASSERT_EQ(::mkfifo((dir / "in/t/fifo").c_str(), 0644), 0);
    ASSERT_NO_FATAL_FAILURE(
        tool(dir / "in", "arj", {"a", "-hbfu", "-y", (dir / "s.arj").string(), "t/sub/f", "t/hl", "t/sl", "t/long", "t/fifo"}));

    std::string out;
    EXPECT_EQ(testing_support::run(cli.string(), {"extract", "s.arj", "out"}, &out, dir.path()), 1) << out;
    EXPECT_NE(out.find("t/fifo: FIFOs are not extracted"), std::string::npos) << out;
    EXPECT_EQ(fs::read_symlink(dir / "out/t/sl"), "sub/f");
    EXPECT_EQ(fs::read_symlink(dir / "out/t/long"), longTarget);
    EXPECT_EQ(statOf(dir / "out/t/hl").st_ino, statOf(dir / "out/t/sub/f").st_ino); // one file, two names
    EXPECT_EQ(statOf(dir / "out/t/hl").st_nlink, 2u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out/t/fifo")));
    // `test` has nothing of a FIFO to check, and checks the rest.
    EXPECT_EQ(testing_support::run(cli.string(), {"test", "s.arj"}, &out, dir.path()), 0) << out;

    // The hard link alone: a copy of the data of the entry it names.
    ASSERT_EQ(testing_support::run(cli.string(), {"extract", "s.arj", "one", "t/hl"}, &out, dir.path()), 0) << out;
    EXPECT_EQ(readFile(dir / "one/t/hl"), "data\n");

    ASSERT_EQ(testing_support::run(cli.string(), {"list", "s.arj", "--json"}, &out, dir.path()), 0) << out;
    EXPECT_NE(out.find("\"link\": \"t/sub/f\"}"), std::string::npos) << out;
    EXPECT_NE(out.find("\"mode\": 41471, \"link\": \"sub/f\"}"), std::string::npos) << out; // 0120777
}

/// An ARJ archive made on Unix, written here: each entry stored, with a first extended header
/// when given (a "UNIX special" entry's kind and target). Header CRCs are left 0: the reader
/// does not check them.
struct ArjMember {
    std::string name, data;
    std::uint8_t fileType = 0; // 6: UNIX special
    std::string extended;
    std::uint16_t mode = 0100644;
};

std::string arjArchive(const std::vector<ArjMember>& members) {
    common::ByteWriter w;
    auto header = [&w](const std::string& basic, const std::string& extended) {
        w.u16le(0xEA60).u16le(static_cast<std::uint16_t>(basic.size())).text(basic).u32le(0);
        if (!extended.empty()) w.u16le(static_cast<std::uint16_t>(extended.size())).text(extended).u32le(0);
        w.u16le(0);
    };
    common::ByteWriter main;
    main.u8(30).u8(11).u8(1).u8(2).zeros(26).text(std::string("x.arj\0\0", 7));
    header(main.str(), {});
    for (const auto& m : members) {
        common::ByteWriter b;
        b.u8(30).u8(11).u8(1).u8(2).u8(0).u8(0).u8(m.fileType).u8(0).u32le(1614834367);
        b.u32le(static_cast<std::uint32_t>(m.data.size())).u32le(static_cast<std::uint32_t>(m.data.size()));
        b.u32le(common::crc32(m.data)).u16le(0).u16le(m.mode).u16le(0).text(m.name).u8(0).u8(0);
        header(b.str(), m.extended);
        w.text(m.data);
    }
    w.u16le(0xEA60).u16le(0);
    return w.take();
}

/// The first extended header of a UNIX special entry: "U", 0, kind and length, the target.
std::string unixSpecialHeader(int kind, const std::string& target) {
    common::ByteWriter w;
    w.u8('U').u8(0);
    if (target.size() < 31) w.u8(static_cast<std::uint8_t>(kind << 5 | static_cast<int>(target.size())));
    else w.u8(static_cast<std::uint8_t>(kind << 5 | 31)).u16le(static_cast<std::uint16_t>(target.size()));
    return w.text(target).take();
}

TEST(ArjUnix, LinksNeverLeadOutOfTheDestination) {
    TempDir dir;
    fs::create_directories(dir / "outside");
    writeFile(dir / "outside/f", "mine");
    const std::string outside = (dir / "outside").string();
    const auto passwdLinks = statOf("/etc/passwd").st_nlink;
    writeFile(dir / "h.arj", arjArchive({
        {"etc", "", 6, unixSpecialHeader(1, "/etc/passwd"), 0100644}, // a hard link to a file outside
        {"up", "", 6, unixSpecialHeader(1, "../outside/f"), 0100644}, // and one by ".."
        {"away", "", 6, unixSpecialHeader(2, outside), 0120777},
        {"away/planted.txt", "planted", 0, "", 0100644}, // a file through the link
        {"plain.txt", "plain", 0, "", 0100644},
    }));
    common::ScriptedInteraction ui;
    const auto messages = extractAll(dir / "h.arj", dir / "x", ui);
    ASSERT_EQ(messages.size(), 3u) << testing::PrintToString(messages);
    EXPECT_NE(messages[0].find("etc: its link target leads outside"), std::string::npos) << messages[0];
    EXPECT_NE(messages[1].find("up: its link target leads outside"), std::string::npos) << messages[1];
    EXPECT_NE(messages[2].find("away/planted.txt: a symbolic link is in its path"), std::string::npos) << messages[2];
    EXPECT_EQ(readTree(dir / "outside"), (Files{{"f", "mine"}}));
    EXPECT_EQ(statOf("/etc/passwd").st_nlink, passwdLinks);
    EXPECT_EQ(fs::read_symlink(dir / "x/away"), outside);
    EXPECT_EQ(readTree(dir / "x"), (Files{{"plain.txt", "plain"}}));
}

} // namespace
