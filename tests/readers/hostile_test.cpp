// Damaged and hostile archives: messages, no crash, nothing written outside the destination, no
// allocation driven by a size the data cannot back.
#include "frame_support.h"
#include "gzip_builders.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "readers/zip_crypto.h"

#include <random>
#include <zlib.h>

using namespace frame_test;
using gzip_test::gzipFile;

namespace {

struct Trial {
    TempDir dir;
    common::ScriptedInteraction ui;
    readers::Cls_GetFileType files;
    fs::path out() const { return dir / "box/out"; }
    /// Lists and extracts `bytes` stored as `file`; the destination lies inside box/ so that a
    /// write outside it shows up in box/.
    void run(const std::string& file, const std::string& bytes) {
        fs::create_directories(out());
        writeFile(dir / file, bytes);
        files.Get_Contents((dir / file).string(), ui);
        files.unpack(readers::Marks(static_cast<std::size_t>(files.FileCount()), true), out().string(), ui);
    }
    std::vector<std::string> outside() const {
        std::vector<std::string> extra;
        for (const auto& p : tree(dir / "box"))
            if (!p.starts_with("out/") && p != "out/") extra.push_back(p);
        return extra;
    }
};

} // namespace

TEST(Hostile, TraversalNamesAreRefused) {
    // Each refused entry is named with the reason; the good entry still comes out whole.
    const std::string reason = ": its name leads outside the destination folder";
    struct Case { const char* file; std::string bytes; std::vector<std::string> messages; const char* good; };
    const std::vector<Case> cases = {
        {"t.tar", tarEntry("../evil.txt", "x") + tarEntry("/tmp/abs-evil.txt", "x") + tarEntry("a/../../evil2", "x") +
                      tarEntry("../evildir/", "", '5') + tarEntry("ok.txt", "fine") + tarEnd(),
         {"error writing file ../evil.txt" + reason, "error writing file /tmp/abs-evil.txt" + reason,
          "error writing file a/../../evil2" + reason, "error creating directory ../evildir/" + reason},
         "ok.txt"},
        {"g.gz", gzipFile("../evil.txt", "x"), {"error writing file ../evil.txt" + reason}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Trial r;
        r.run(c.file, c.bytes);
        EXPECT_TRUE(r.outside().empty());
        EXPECT_FALSE(fs::exists("/tmp/abs-evil.txt"));
        EXPECT_EQ(r.ui.texts_(), c.messages);
        if (c.good) {
            EXPECT_EQ(readFile(r.out() / c.good), "fine");
        }
    }
}

TEST(Hostile, SizesTheDataCannotBack) {
    {
        // A TAR entry claiming 8 GiB in a tiny file: listed with its claim, named as damaged, no file.
        Trial r;
        r.run("big.tar", tarHeader("big.bin", 077777777777) + std::string(600, 'b'));
        ASSERT_EQ(r.files.FileCount(), 1);
        EXPECT_EQ(r.files.UnCompressed_Size(1), 8589934591u);
        EXPECT_EQ(r.ui.texts_(), std::vector<std::string>{
                                     "Entry [big.bin] is damaged and was not extracted: the archive ends inside its data"});
        EXPECT_FALSE(fs::exists(r.out() / "big.bin"));
    }
    {
        // GZIP claiming 4 GiB for 5 bytes: decoded to what the data holds, then named as damaged.
        Trial r;
        r.run("claim.gz", gzipFile("claim.txt", "hello", 0xFFFFFFF0u));
        EXPECT_EQ(r.ui.texts_(), std::vector<std::string>{
                                     "Entry [claim.txt] is damaged and was not extracted: Error in decompressed size"});
        EXPECT_FALSE(fs::exists(r.out() / "claim.txt"));
    }
    {
        // Cut inside the compressed data: the decoder fails and nothing is written.
        Trial r;
        std::string whole = gzipFile("cut.txt", std::string(100000, 'c') + "tail");
        std::string cut = whole.substr(0, 30);
        r.run("cut.gz", cut);
        EXPECT_TRUE(r.ui.saw("Entry [cut.txt] is damaged and was not extracted: Unexpected End of File"));
        EXPECT_FALSE(fs::exists(r.out() / "cut.txt"));
    }
}

TEST(Hostile, HeaderWalkersStopOnTruncationAndZeroSizes) {
    // Every header walker meets the end of the file and zero sizes without looping or reading past it.
    common::ByteWriter lzh;
    for (int i = 0; i < 3; ++i)
        lzh.u8(25).u8(0).text("-lh0-").u32le(0).u32le(0).u32le(0x5A2E6B4A).u8(0x20).u8(0).u8(3).text("abc").u16le(0);
    common::ByteWriter arj;
    arj.u16le(0xEA60).u16le(0xFFFF).text("short");
    common::ByteWriter cab;
    cab.text("MSCF").zeros(12).u32le(44).zeros(4).u8(3).u8(1).u16le(1).u16le(0x7FFF).u16le(0).zeros(4);
    cab.u32le(0).u16le(0).u16le(0).u32le(5).u32le(0).u16le(0).u16le(0x5A2E).u16le(0x6B4A).u16le(0x20).text("only").u8(0);
    common::ByteWriter arc;
    arc.u8(0x1A).u8(2).text("ZERO.TXT").zeros(5).u32le(0).u16le(0).u16le(0).u16le(0).u32le(0).u8(0x1A).u8(2);
    struct Case { const char* file; std::string bytes; int count; };
    for (const auto& c : {Case{"z.lzh", lzh.str(), 3}, Case{"cut.lzh", lzh.str().substr(0, 40), 1},
                          Case{"h.arj", arj.str(), 0}, Case{"c.cab", cab.str(), 1}, Case{"z.arc", arc.str(), 1},
                          Case{"t.tar", tarHeader("cut.txt", 10).substr(0, 300), 0},
                          Case{"g.gz", std::string("\x1f\x8b\x08\x1c", 4), 1}}) {
        SCOPED_TRACE(c.file);
        Trial r;
        r.run(c.file, c.bytes);
        EXPECT_EQ(r.files.FileCount(), c.count);
        EXPECT_TRUE(r.outside().empty());
    }
}

TEST(Hostile, EncryptedGzipMember) {
    // The encryption extension (flag 32): 12 encrypted header bytes ahead of the encrypted data.
    const std::string text = "secret text, secret text, secret text";
    const std::string file = gzip_test::encryptedGzipFile("s.txt", text, "pw");
    for (const char* password : {"pw", "wrong", ""}) {
        SCOPED_TRACE(password);
        Trial r;
        r.ui.passwords = {password};
        r.run("s.gz", file);
        EXPECT_TRUE(r.files.Encrypted(1));
        if (std::string(password) == "pw") {
            EXPECT_EQ(readFile(r.out() / "s.txt"), text);
            EXPECT_TRUE(r.ui.messages.empty());
        } else {
            EXPECT_EQ(r.ui.texts_(), std::vector<std::string>{"Password is incorrect"});
            EXPECT_FALSE(fs::exists(r.out() / "s.txt"));
        }
    }
}

TEST(Hostile, MutatedArchivesNeverCrash) {
    // About 1% of the bytes damaged, many rounds, every reader.
    common::ByteWriter lzh;
    lzh.u8(27).u8(0).text("-lh0-").u32le(5).u32le(5).u32le(0x5A2E6B4A).u8(0x20).u8(0).u8(5).text("a.txt").u16le(0);
    lzh.text("hello").u8(0);
    common::ByteWriter rar;
    rar.text(std::string("Rar!\x1a\x07\x00", 7)).u16le(0).u8(0x74).u16le(0).u16le(37).u32le(5).u32le(5).u8(3);
    rar.u32le(0).u32le(0x5A2E6B4A).u8(20).u8(0x30).u16le(5).u32le(0).text("a.txt").text("hello");
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"m.tar", tarEntry("d/", "", '5') + tarEntry("d/a.txt", std::string(700, 'a')) + tarEnd()},
        {"m.gz", gzipFile("m.txt", std::string(3000, 'm') + "end") + gzipFile("n.txt", "second")},
        {"m.lzh", lzh.str()},
        {"m.rar", rar.str()},
    };
    std::mt19937 random(1234);
    for (const auto& [file, seed] : seeds) {
        SCOPED_TRACE(file);
        Trial r;
        for (int round = 0; round < 60; ++round) {
            std::string bytes = seed;
            for (std::size_t k = 0; k < bytes.size() / 100 + 1; ++k)
                bytes[random() % bytes.size()] = static_cast<char>(random());
            fs::remove_all(r.dir / "box");
            r.ui.passwords = {"x"};
            r.run(file, bytes);
            ASSERT_TRUE(r.outside().empty()) << round;
        }
    }
}
