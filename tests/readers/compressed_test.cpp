// Compressed TAR archives and single compressed files, made by tar with each filter and by the
// compressors themselves, listed and extracted by bramble-cli and compared with what tar and the
// compressors write.
#include "frame_support.h"
#include "gzip_builders.h"

#include "common/bytes.h"
#include "common/crc32.h"

#include <sys/stat.h>

#include <algorithm>

using namespace frame_test;

namespace {

const fs::path kCli = testing_support::binDir() / "bramble-cli";

/// Runs a shell command in `dir`; the test fails with its output when it does not succeed.
void shell(const fs::path& dir, const std::string& command) {
    std::string output;
    int status = testing_support::run("sh", {"-c", command}, &output, dir);
    ASSERT_EQ(status, 0) << command << ": " << output;
}

int cli(const fs::path& dir, const std::vector<std::string>& args, std::string* output) {
    return testing_support::run(kCli.string(), args, output, dir);
}

/// A small source tree: text, a file that spans many blocks of every compressor, an empty file,
/// a folder inside a folder, a name longer than 100 bytes; `big` adds one entry above the size
/// that is read whole.
void makeTree(const fs::path& root, bool big) {
    fs::create_directories(root / "src/deep/er");
    std::string text;
    for (int i = 0; i < 60000; ++i) text += "line " + std::to_string(i * 7919 % 100003) + "\n";
    writeFile(root / "src/text.txt", text);
    writeFile(root / "src/empty", "");
    writeFile(root / "src/deep/er" / (std::string(110, 'n') + ".txt"), "long name\n");
    std::string mixed;
    std::uint32_t x = 12345;
    for (int i = 0; i < (3 << 20); ++i) {
        x = x * 1103515245u + 12345u;
        mixed.push_back(i % 3 == 0 ? static_cast<char>(x >> 24) : static_cast<char>('a' + (i / 4096) % 26));
    }
    writeFile(root / "src/mixed.bin", mixed);
    if (big) {
        std::string large;
        for (int i = 0; large.size() < (9u << 20); ++i) large += "big " + std::to_string(i) + "\n";
        writeFile(root / "src/large.txt", large);
    }
    ::chmod((root / "src/text.txt").c_str(), 0600);
    ::chmod((root / "src/deep").c_str(), 0750);
    fs::create_symlink("../text.txt", root / "src/deep/to-text");
    fs::create_hard_link(root / "src/empty", root / "src/deep/also-empty");
    writeFile(root / "src/run.sh", "#!/bin/sh\n");
    ::chmod((root / "src/run.sh").c_str(), 0755);
}

/// Every entry of `expected` is in `got` with the same bytes, mode, time and link target, and
/// nothing else is there.
void expectSameTree(const fs::path& expected, const fs::path& got) {
    ASSERT_EQ(tree(got), tree(expected));
    for (const auto& rel : tree(expected)) {
        SCOPED_TRACE(rel);
        const fs::path e = expected / rel, g = got / rel;
        ASSERT_EQ(fs::is_symlink(g), fs::is_symlink(e));
        if (fs::is_symlink(e)) {
            EXPECT_EQ(fs::read_symlink(g), fs::read_symlink(e));
            continue;
        }
        struct stat es {}, gs {};
        ASSERT_EQ(::stat(e.c_str(), &es), 0);
        ASSERT_EQ(::stat(g.c_str(), &gs), 0);
        EXPECT_EQ(gs.st_mode, es.st_mode);
        if (rel.ends_with("/")) continue;
        EXPECT_EQ(gs.st_mtim.tv_sec, es.st_mtim.tv_sec);
        EXPECT_EQ(gs.st_nlink, es.st_nlink);
        EXPECT_EQ(readFile(g), readFile(e));
    }
}

struct TarCase {
    const char* name;
    const char* make; // shell command run in the tree's folder, writing `archive`
    const char* archive;
    const char* kind;
    bool big;
    const char* readFilter = nullptr; // what tar needs to read it back, where it does not see it itself
};

constexpr TarCase kTarCases[] = {
    {"gzip", "tar -czf t.tar.gz src", "t.tar.gz", "TAR+GZIP", true},
    {"pigz", "tar -I pigz -cf t.tgz src", "t.tgz", "TAR+GZIP", false},
    {"gzip members", "tar -cf t.tar src && head -c 1000000 t.tar | gzip >m.tgz && tail -c +1000001 t.tar | gzip >>m.tgz",
     "m.tgz", "TAR+GZIP", false},
    {"bzip2", "tar -cjf t.tar.bz2 src", "t.tar.bz2", "TAR+BZIP2", false},
    {"xz", "tar -cJf t.tar.xz src", "t.tar.xz", "TAR+XZ", false},
    {"xz blocks", "tar -cf - src | xz -T0 --block-size=1MiB >b.txz", "b.txz", "TAR+XZ", true},
    {"lzma", "tar -cf - src | xz --format=lzma >t.tar.lzma", "t.tar.lzma", "TAR+LZMA", false},
    {"lzip", "tar --lzip -cf t.tar.lz src", "t.tar.lz", "TAR+LZIP", false},
    {"zstd", "tar --zstd -cf t.tar.zst src", "t.tar.zst", "TAR+ZSTD", false},
    {"zstd frames", "tar -cf t.tar src && head -c 1000000 t.tar | zstd -q >f.tzst && tail -c +1000001 t.tar | zstd -q >>f.tzst",
     "f.tzst", "TAR+ZSTD", true},
    {"lz4", "tar -I lz4 -cf t.tar.lz4 src", "t.tar.lz4", "TAR+LZ4", false, "lz4"},
    // The legacy format: the big tree spans two of its 8 MiB blocks.
    {"lz4 legacy", "tar -cf t.tar src && lz4 -l -q -c t.tar >l.tar.lz4", "l.tar.lz4", "TAR+LZ4", true, "lz4"},
    {"compress", "tar -cf t.tar src && compress -c t.tar >t.tar.Z", "t.tar.Z", "TAR+COMPRESS", false},
};

bool toolsFor(const std::string& command) {
    for (const char* program : {"pigz", "bzip2", "xz", "lzip", "zstd", "lz4", "compress", "gzip"})
        if (command.find(program) != std::string::npos && !testing_support::haveProgram(program)) return false;
    return testing_support::haveProgram("tar");
}

class CompressedTar : public testing::TestWithParam<TarCase> {};

} // namespace

TEST_P(CompressedTar, ListsAndExtractsTheTreeAsTarDoes) {
    const TarCase& c = GetParam();
    if (!fs::exists(kCli)) GTEST_SKIP() << "bramble-cli not built";
    if (!toolsFor(c.make)) GTEST_SKIP() << "a tool of \"" << c.make << "\" is missing";
    TempDir dir;
    makeTree(dir.path(), c.big);
    ASSERT_NO_FATAL_FAILURE(shell(dir.path(), c.make));

    // The listing is the TAR's: names in tar's order, with the kind naming both layers.
    std::string listed, expectedNames;
    ASSERT_EQ(cli(dir.path(), {"list", c.archive, "--json"}, &listed), 0) << listed;
    EXPECT_NE(listed.find(std::string("{\"kind\": \"") + c.kind + "\""), std::string::npos) << listed;
    const std::string filter = c.readFilter ? std::string("-I ") + c.readFilter + " " : std::string();
    ASSERT_EQ(testing_support::run("sh", {"-c", "tar " + filter + "-tf " + c.archive}, &expectedNames, dir.path()), 0);
    readers::Cls_GetFileType files;
    common::ScriptedInteraction ui;
    ASSERT_EQ(files.Get_Contents((dir / c.archive).string(), ui), 0);
    std::string ours;
    for (const auto& name : names(files)) ours += name + "\n";
    EXPECT_EQ(ours, expectedNames);
    EXPECT_TRUE(ui.messages.empty());

    fs::create_directories(dir / "by-tar");
    ASSERT_NO_FATAL_FAILURE(shell(dir.path(), "tar " + filter + "-xf " + c.archive + " -C by-tar"));
    std::string output;
    ASSERT_EQ(cli(dir.path(), {"extract", c.archive, "ours"}, &output), 0) << output;
    expectSameTree(dir / "by-tar", dir / "ours");
}

INSTANTIATE_TEST_SUITE_P(Filters, CompressedTar, testing::ValuesIn(kTarCases), [](const auto& row) {
    std::string name = row.param.name;
    for (char& ch : name)
        if (ch == ' ') ch = '_';
    return name;
});

TEST(CompressedFile, OneEntryNamedAfterTheArchiveAsTheCompressorWritesIt) {
    if (!fs::exists(kCli)) GTEST_SKIP() << "bramble-cli not built";
    struct Case {
        const char* tool;
        const char* make;   // from doc.txt
        const char* file;
        const char* decode; // the compressor's own decoding to standard output
        const char* entry;
        const char* method;
    };
    const Case cases[] = {
        {"gzip", "gzip -c -n doc.txt >doc.txt.gz", "doc.txt.gz", "gzip -dc", "doc.txt", "Deflate"},
        {"gzip", "gzip -c doc.txt >two.gz && gzip -c doc.txt >>two.gz", "two.gz", "gzip -dc", "doc.txt", "Deflate"},
        {"pigz", "pigz -c doc.txt >p.gz", "p.gz", "pigz -dc", "doc.txt", "Deflate"},
        {"bzip2", "bzip2 -c doc.txt >doc.txt.bz2 && bzip2 -c doc.txt >>doc.txt.bz2", "doc.txt.bz2", "bzip2 -dc",
         "doc.txt", "BZip2"},
        {"xz", "xz -T0 --block-size=64KiB -c doc.txt >doc.txt.xz", "doc.txt.xz", "xz -dc", "doc.txt", "XZ"},
        {"xz", "xz --format=lzma -c doc.txt >doc.lzma", "doc.lzma", "xz -dc", "doc", "LZMA"},
        {"lzip", "lzip -c doc.txt >doc.txt.lz", "doc.txt.lz", "lzip -dc", "doc.txt", "LZIP"},
        {"zstd", "zstd -q -c doc.txt >d.zst && zstd -q -c doc.txt >>d.zst", "d.zst", "zstd -dc", "d", "Zstandard"},
        {"lz4", "lz4 -q -c doc.txt >doc.txt.lz4", "doc.txt.lz4", "lz4 -dc", "doc.txt", "LZ4"},
        {"lz4", "lz4 -l -q -c doc.txt >old.lz4", "old.lz4", "lz4 -dc", "old", "LZ4"},
        // Legacy streams one after another, then a frame: lz4 reads them all in turn.
        {"lz4", "lz4 -l -q -c doc.txt >mix.lz4 && lz4 -l -q -c doc.txt >>mix.lz4 && lz4 -q -c doc.txt >>mix.lz4",
         "mix.lz4", "lz4 -dc", "mix", "LZ4"},
        {"compress", "compress -c doc.txt >doc.txt.Z", "doc.txt.Z", "compress -dc", "doc.txt", "LZW"},
        {"compress", "compress -b 12 -c doc.txt >b12.Z", "b12.Z", "compress -dc", "b12", "LZW"},
    };
    TempDir dir;
    std::string text;
    // Enough for many code-size steps and table resets of compress, several xz blocks.
    for (std::uint64_t i = 0; i < 150000; ++i) text += std::to_string(i * 48271 % 2147483647) + (i % 7 ? " " : "\n");
    writeFile(dir / "doc.txt", text);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (!testing_support::haveProgram(c.tool)) continue;
        ASSERT_NO_FATAL_FAILURE(shell(dir.path(), c.make));
        readers::Cls_GetFileType files;
        common::ScriptedInteraction ui;
        ASSERT_EQ(files.Get_Contents((dir / c.file).string(), ui), 0);
        ASSERT_EQ(files.FileCount(), 1);
        EXPECT_EQ(files.FileName(1), c.entry);
        EXPECT_EQ(files.Method(1), c.method);
        std::string expected;
        ASSERT_EQ(testing_support::run("sh", {"-c", std::string(c.decode) + " " + c.file}, &expected, dir.path()), 0);
        EXPECT_EQ(files.UnCompressed_Size(1), expected.size());
        EXPECT_EQ(files.Compressed_Size(1) > 0, true);

        std::string output;
        fs::remove_all(dir / "out");
        ASSERT_EQ(cli(dir.path(), {"extract", c.file, "out"}, &output), 0) << output;
        EXPECT_EQ(tree(dir / "out"), std::vector<std::string>{c.entry});
        EXPECT_TRUE(readFile(dir / "out" / c.entry) == expected);
    }
}

TEST(CompressedFile, SkippableFramesAndTheGzipHeaderName) {
    TempDir dir;
    if (!testing_support::haveProgram("zstd") || !testing_support::haveProgram("gzip")) GTEST_SKIP() << "zstd or gzip missing";
    writeFile(dir / "doc.txt", "skippable frames carry no data\n");
    ASSERT_NO_FATAL_FAILURE(shell(dir.path(), "zstd -q -c doc.txt >body.zst && gzip -c doc.txt >renamed.bin"));
    // A skippable frame (magic 0x184D2A5A, 4 bytes of payload) before and after the data frame.
    const std::string skip = std::string("\x5A\x2A\x4D\x18\x04\0\0\0abcd", 12);
    writeFile(dir / "s.zst", skip + readFile(dir / "body.zst") + skip);
    readers::Cls_GetFileType files;
    common::ScriptedInteraction ui;
    files.Get_Contents((dir / "s.zst").string(), ui);
    EXPECT_EQ(files.kindName(), "ZSTD");
    EXPECT_EQ(files.UnCompressed_Size(1), 31u);
    EXPECT_TRUE(ui.messages.empty());
    // The content decides, and the stored name is the entry's.
    files.Get_Contents((dir / "renamed.bin").string(), ui);
    EXPECT_EQ(files.kindName(), "GZIP");
    EXPECT_EQ(files.FileName(1), "doc.txt");
    fs::create_directories(dir / "out");
    files.unpack(readers::Marks(1, true), (dir / "out").string(), ui);
    EXPECT_EQ(readFile(dir / "out/doc.txt"), "skippable frames carry no data\n");
    EXPECT_TRUE(ui.messages.empty());
}

TEST(CompressedTarDamage, CutOrFlippedCopiesNameTheEntryAndWriteNothingHalfMade) {
    if (!fs::exists(kCli)) GTEST_SKIP() << "bramble-cli not built";
    struct Case {
        const char* tool;
        const char* make;
        const char* archive;
        bool hasCheck; // a flipped byte is caught by the format's checksum
    };
    const Case cases[] = {
        {"gzip", "tar -czf t.tgz src", "t.tgz", true},       {"bzip2", "tar -cjf t.tbz src", "t.tbz", true},
        {"xz", "tar -cJf t.txz src", "t.txz", true},         {"zstd", "tar --zstd -cf t.tzst src", "t.tzst", true},
        {"lz4", "tar -I 'lz4 -B4' -cf t.tlz4 src", "t.tlz4", false},
        {"lzip", "tar --lzip -cf t.tlz src", "t.tlz", true}, {"compress", "tar -Zcf t.taz src", "t.taz", false},
    };
    TempDir dir;
    makeTree(dir.path(), false);
    fs::create_directories(dir / "whole");
    ASSERT_NO_FATAL_FAILURE(shell(dir.path(), "tar -cf - src | tar -xf - -C whole"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        if (!testing_support::haveProgram(c.tool)) continue;
        shell(dir.path(), std::string(c.make) + " || test -s " + c.archive);
        const std::string whole = readFile(dir / c.archive);
        struct Damage {
            const char* what;
            std::string bytes;
        };
        std::vector<Damage> damages = {{"cut", whole.substr(0, whole.size() * 2 / 3)}};
        if (c.hasCheck) {
            std::string flipped = whole;
            flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
            damages.push_back({"flipped", flipped});
        }
        for (const auto& d : damages) {
            SCOPED_TRACE(d.what);
            writeFile(dir / "bad", d.bytes);
            // Every file written is whole and right, except those a message names as written
            // before the fault was found; nothing else stands anywhere.
            auto check = [&](const fs::path& out, const std::vector<std::string>& texts) {
                if (!fs::exists(out)) return;
                for (const auto& rel : tree(out)) {
                    SCOPED_TRACE(rel);
                    // Named: its bytes, even its name (a header decoded from damaged data), may be wrong.
                    const std::string named =
                        "Entry [" + rel + "] was written before a fault of the archive was found and may be damaged: ";
                    if (std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(named); }))
                        continue;
                    if (rel.ends_with("/") && !fs::exists(dir / "whole" / rel)) {
                        // A folder made for a named file only.
                        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
                            return t.starts_with("Entry [" + rel);
                        }));
                        continue;
                    }
                    ASSERT_TRUE(fs::exists(fs::symlink_status(dir / "whole" / rel)));
                    if (fs::is_symlink(out / rel)) {
                        EXPECT_EQ(fs::read_symlink(out / rel), fs::read_symlink(dir / "whole" / rel));
                        continue;
                    }
                    if (!rel.ends_with("/")) {
                        EXPECT_EQ(readFile(out / rel), readFile(dir / "whole" / rel));
                    }
                }
            };
            // bramble-cli reads the archive once, listing and extracting together.
            fs::remove_all(dir / "out");
            std::string output;
            EXPECT_EQ(cli(dir.path(), {"extract", "bad", "out"}, &output), 1) << output;
            EXPECT_NE(output.find("Entry [src/"), std::string::npos) << output;
            std::vector<std::string> lines;
            for (std::size_t at = 0, end; at < output.size(); at = end + 1) {
                end = output.find('\n', at);
                if (end == std::string::npos) end = output.size();
                std::string line = output.substr(at, end - at);
                if (line.starts_with("[Bramble] ")) lines.push_back(line.substr(10));
            }
            check(dir / "out", lines);
            // Listed first (as the window does), only what a check confirmed is written at all.
            fs::remove_all(dir / "out2");
            fs::create_directories(dir / "out2");
            readers::Cls_GetFileType files;
            common::ScriptedInteraction ui;
            files.Get_Contents((dir / "bad").string(), ui);
            files.unpack(readers::Marks(static_cast<std::size_t>(files.FileCount()), true), (dir / "out2").string(), ui);
            const auto texts = ui.texts_();
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                    [](const std::string& t) { return t.starts_with("Entry [src/"); }));
            check(dir / "out2", {});
        }
    }
}

TEST(CompressedFileDamage, Lz4LegacyCopiesNameTheEntryAndLeaveNothing) {
    if (!fs::exists(kCli)) GTEST_SKIP() << "bramble-cli not built";
    if (!testing_support::haveProgram("lz4")) GTEST_SKIP() << "lz4 missing";
    TempDir dir;
    std::string text;
    // Three legacy blocks (8 MiB each): the damage lies in the second.
    for (std::uint64_t i = 0; text.size() < (20u << 20); ++i) text += std::to_string(i * 48271 % 2147483647) + "\n";
    writeFile(dir / "doc.txt", text);
    ASSERT_NO_FATAL_FAILURE(shell(dir.path(), "lz4 -l -q -c doc.txt >doc.txt.lz4"));
    const std::string whole = readFile(dir / "doc.txt.lz4");
    ASSERT_EQ(whole.substr(0, 4), std::string("\x02\x21\x4C\x18", 4));
    const std::size_t first = 4 + 4 + common::le32(reinterpret_cast<const std::uint8_t*>(whole.data()) + 4);
    std::string oversized = whole;
    // The second block's size field is above any block's: no block, and no frame's magic either.
    oversized.replace(first, 4, std::string("\xF0\xFF\xFF\x7F", 4));
    std::string shortened = whole;
    // The second block's size field cuts it short: its first 16 bytes do not decode alone.
    shortened.replace(first, 4, std::string("\x10\x00\x00\x00", 4));
    struct Damage {
        const char* what;
        std::string bytes;
        const char* fault;
    };
    const Damage damages[] = {
        {"cut", whole.substr(0, whole.size() / 2), "the compressed data ends too early"},
        {"oversized block", oversized, "the compressed data is followed by data that is not LZ4"},
        {"short block", shortened, "the compressed data is corrupt"},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        writeFile(dir / "bad.lz4", d.bytes);
        fs::remove_all(dir / "out");
        std::string output;
        EXPECT_EQ(cli(dir.path(), {"extract", "bad.lz4", "out"}, &output), 1) << output;
        EXPECT_NE(output.find(std::string("Entry [bad] is damaged and was not extracted: ") + d.fault), std::string::npos)
            << output;
        EXPECT_TRUE(!fs::exists(dir / "out") || tree(dir / "out").empty()) << output;
    }
}

TEST(EncryptedGzip, DecryptedAsItIsDecodedWithEveryFaultNamed) {
    if (!fs::exists(kCli)) GTEST_SKIP() << "bramble-cli not built";
    TempDir dir;
    // Several times the stretch decrypted ahead of the decoder, text and noise mixed.
    std::string text;
    std::uint32_t x = 7;
    for (std::uint64_t i = 0; text.size() < (24u << 20); ++i) {
        x = x * 1103515245u + 12345u;
        text += (i % 5 == 0) ? std::string(1, static_cast<char>(x >> 24)) : std::to_string(i) + " ";
    }
    const std::string whole = gzip_test::encryptedGzipFile("s.txt", text, "pw");
    std::string flipped = whole;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
    // A stream that reads on through empty stored blocks far past what is decrypted ahead.
    std::string stalling;
    {
        std::string raw;
        for (int i = 0; i < (3 << 20); ++i) raw += std::string("\x00\x00\x00\xFF\xFF", 5);
        raw += gzip_test::rawDeflate("tail\n");
        const std::uint32_t crc = common::crc32(std::string_view("tail\n"));
        std::array<std::uint8_t, 12> header{};
        header[11] = static_cast<std::uint8_t>(crc >> 24);
        readers::Cls_Encrypt cipher;
        cipher.initKeys("pw");
        cipher.encryptArray(header);
        cipher.encryptArray(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(raw.data()), raw.size()));
        common::ByteWriter w;
        w.u8(0x1F).u8(0x8B).u8(8).u8(8 | 32).u32le(0).u8(0).u8(3).text("s.txt").u8(0);
        w.text(std::string(reinterpret_cast<const char*>(header.data()), header.size())).text(raw);
        w.u32le(crc).u32le(5);
        stalling = w.take();
    }
    struct Case {
        const char* what;
        const std::string* bytes;
        const char* password;
        const char* message; // empty: extracted whole
    };
    const Case cases[] = {
        {"right password", &whole, "pw", ""},
        {"wrong password", &whole, "nope", "Password is incorrect"},
        {"flipped byte", &flipped, "pw", "Entry [s.txt] is damaged and was not extracted"},
        // The check byte comes from the trailer, which a cut file has lost.
        {"cut", nullptr, "pw", "Password is incorrect"},
        {"reads too far ahead", &stalling, "pw",
         "Entry [s.txt] is damaged and was not extracted: the compressed data is corrupt (it reads too far ahead"},
    };
    const std::string cut = whole.substr(0, whole.size() * 2 / 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "s.gz", c.bytes ? *c.bytes : cut);
        fs::remove_all(dir / "out");
        std::string output;
        cli(dir.path(), {"extract", "s.gz", "out", "--password", c.password}, &output);
        if (*c.message == '\0') {
            ASSERT_TRUE(readFile(dir / "out/s.txt") == text) << output;
            continue;
        }
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(dir / "out/s.txt")) << output;
        EXPECT_TRUE(!fs::exists(dir / "out") || tree(dir / "out").empty()) << output;
    }
}
