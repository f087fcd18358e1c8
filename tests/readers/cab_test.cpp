// Cabinet extraction: cabinets made here by gcab (stored and MSZIP) and by the test encoders
// (LZX, Quantum and stored folders side by side, reserved areas), the shared real cabinets
// (LZX and Quantum folders, a five-part set, reserved areas, a 255-character name) checked
// against their manifest, damage, sets with a part missing, bramble-cli and the window.
#include "cab_encoders.h"
#include "legacy_support.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "common/window_model.h"
#include "readers/cab_decoders.h"
#include "readers/legacy_reader.h"
#include "readers/window_front.h"

#include <openssl/evp.h>

#include <regex>

using namespace legacy_test;
namespace enc = cab_encoders;

namespace {

// The environment variable wins over the path compiled in under the same name. Inside the quotes
// the macro is not expanded, so getenv gets the plain name.
fs::path cabData() {
    if (const char* d = std::getenv("BRAMBLE_CAB_TESTDATA")) return d;
    return BRAMBLE_CAB_TESTDATA;
}

// Gives lower-case hex, two digits a byte, because the result is compared as text with the
// manifest's sha256 field.
std::string sha256(const std::string& data) {
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < n; ++i) {
        // Two digits and the terminating zero.
        char b[3];
        std::snprintf(b, sizeof b, "%02x", digest[i]);
        hex += b;
    }
    return hex;
}

// Both sums stay text as the manifest spells them: crc as eight upper-case hex digits, sha in
// lower case. expectManifest formats its own values the same way.
struct ManifestEntry {
    std::string name;
    std::uint64_t size;
    std::string crc, sha;
};
struct ManifestArchive {
    std::string path;
    std::vector<ManifestEntry> entries;
};

/// The manifest's archives with their entries (its layout is fixed: one field per line).
std::vector<ManifestArchive> manifest() {
    // The fields are read in order: a path opens an archive, a name opens an entry in the last
    // archive, and size, crc32 and sha256 fill the last entry. A field coming before its opener
    // would call back() on an empty vector.
    std::vector<ManifestArchive> out;
    const std::string text = readFile(cabData() / "manifest.json");
    std::istringstream lines(text);
    // The quotes round the value are optional, so strings and numbers both match: "size": 42,
    // gives the key size and the value 42. The value ends at a quote or comma, so a name holding
    // either would not match and its line would be passed over.
    const std::regex field(R"re(^\s*"(\w+)": "?([^",]*)"?,?\s*$)re");
    std::string line;
    bool inVolumes = false;
    while (std::getline(lines, line)) {
        // Lines from "volumes" up to the closing bracket are skipped, so that fields in that list
        // are not taken for archives or entries. The bracket is tested second, so a list opened
        // and closed on one line skips nothing after it.
        if (line.find("\"volumes\"") != std::string::npos) inVolumes = true;
        if (line.find(']') != std::string::npos) inVolumes = false;
        std::smatch m;
        if (inVolumes || !std::regex_match(line, m, field)) continue;
        const std::string key = m[1], value = m[2];
        // Drops the leading folder up to the first slash. Without a slash, find gives npos, npos +
        // 1 wraps to 0 and the whole value is kept.
        if (key == "path") out.push_back({value.substr(value.find('/') + 1), {}});
        else if (key == "name") out.back().entries.push_back({value, 0, {}, {}});
        else if (key == "size") out.back().entries.back().size = std::stoull(value);
        else if (key == "crc32") out.back().entries.back().crc = value;
        else if (key == "sha256") out.back().entries.back().sha = value;
    }
    return out;
}

void expectManifest(const fs::path& out, const ManifestArchive& archive) {
    const Files got = readTree(out);
    // Equal counts, together with every manifest name being found below, mean that no extra file
    // came out.
    EXPECT_EQ(got.size(), archive.entries.size());
    for (const auto& e : archive.entries) {
        SCOPED_TRACE(e.name);
        // Fatal, because at() below would throw for a missing name. It leaves only this function;
        // the calling test goes on.
        ASSERT_TRUE(got.count(e.name));
        const std::string& data = got.at(e.name);
        EXPECT_EQ(data.size(), e.size);
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08X", common::crc32(data));
        EXPECT_EQ(crc, e.crc);
        EXPECT_EQ(sha256(data), e.sha);
    }
}

// Only names the place of the program. It may not have been built, so the tests check that it
// exists before running it.
fs::path cli() { return testing_support::binDir() / "bramble-cli"; }

/// A cabinet of three folders (LZX, Quantum, stored) with two files each (and an empty one), the
/// second of each folder spanning several data blocks.
struct MixedCabinet {
    // Path to content of what a full extraction must give; bytes is the cabinet itself.
    Files files;
    std::string bytes;
    explicit MixedCabinet(const enc::Layout& layout = {}) {
        const Files sample = sampleFiles();
        const std::vector<std::pair<std::string, std::string>> parts[3] = {
            {{"lzx/a.txt", "x marks the spot\n"}, {"lzx/text.txt", sample.at("text.txt").substr(0, 150000)}},
            {{"qtm/b.txt", "quantum leap\n"}, {"qtm/text.txt", sample.at("text.txt").substr(50000, 90000)}},
            {{"raw/c.txt", "kept as it is\n"}, {"raw/noise.bin", sample.at("noise.bin")}, {"raw/empty.txt", ""}},
        };
        std::vector<enc::Folder> folders;
        std::vector<enc::File> list;
        for (std::uint16_t f = 0; f < 3; ++f) {
            std::string data;
            for (const auto& [name, content] : parts[f]) {
                // The offset is the length of the folder's data before this file is added, so this
                // must come before the append. In the first folder a.txt has 17 bytes, which puts
                // text.txt at offset 17. The empty file gets size 0 and an offset at the end of
                // its folder's data.
                list.push_back({name, std::uint32_t(content.size()), std::uint32_t(data.size()), f});
                data += content;
                files[name] = content;
            }
            // The low byte of the type is the method and the high byte the window bits: 3 | 17 <<
            // 8 is 0x1103. The bits must agree with the first encoder option. Blocks of 40000
            // bytes do not line up with the 32 KB frames, so blocks run across frame borders, and
            // "vau" makes them take turns through the three block types.
            if (f == 0) folders.push_back({3 | 17 << 8, enc::lzx(data, {17, 40000, "vau", true, true, 0}), data});
            if (f == 1) folders.push_back({2 | 16 << 8, enc::quantum(data, {16, true}), data});
            if (f == 2) folders.push_back({0, enc::stored(data), data});
        }
        bytes = enc::cabinet(folders, list, layout);
    }
};

} // namespace

TEST(Cabinet, GcabStoredAndMszipByteForByte) {
    REQUIRE_TOOL("gcab");
    for (const bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "mszip" : "stored");
        TempDir dir;
        // Copied afresh for each method, since the erase below changes it.
        Files files = sampleFiles();
        files.erase("empty.txt"); // gcab leaves empty files out
        writeAll(dir / "in", files);
        std::vector<std::string> args = {"-c"};
        if (zip) args.push_back("-z");
        args.push_back((dir / "g.cab").string());
        // Names are passed relative to the input folder, so the cabinet stores them as readTree
        // will report them.
        for (const auto& [name, data] : files) args.push_back(name);
        // A failed assertion inside tool() would only leave tool(); this wrapper ends the test as
        // well, before a cabinet that was never made is opened.
        ASSERT_NO_FATAL_FAILURE(tool(dir / "in", "gcab", args));
        common::ScriptedInteraction ui;
        // extractAll returns the messages of the run, so an empty list means that nothing was
        // reported.
        EXPECT_EQ(extractAll(dir / "g.cab", dir / "out", ui), std::vector<std::string>{});
        expectSameFiles(readTree(dir / "out"), files);
    }
}

TEST(Cabinet, EncodedFoldersAndReservedAreas) {
    // Plain, then 20, 7 and 3 reserved bytes in the header, each folder record and each data
    // block, then without checksums. A reader that ignored the reserved sizes would look for the
    // following records in the wrong place.
    for (const enc::Layout& layout : {enc::Layout{}, enc::Layout{20, 7, 3, true}, enc::Layout{0, 0, 0, false}}) {
        SCOPED_TRACE(layout.headerReserve + layout.dataReserve);
        MixedCabinet cab(layout);
        TempDir dir;
        writeFile(dir / "m.cab", cab.bytes);
        common::ScriptedInteraction ui;
        readers::Cls_GetFileType listing;
        listing.Get_Contents((dir / "m.cab").string(), ui);
        // The first two files both lie in the LZX folder.
        EXPECT_EQ(listing.Method(1), "Lzx");
        EXPECT_EQ(extractAll(dir / "m.cab", dir / "out", ui), std::vector<std::string>{});
        EXPECT_EQ(readTree(dir / "out"), cab.files);
    }
}

TEST(Cabinet, SharedCabinetsThroughReadersAndCli) {
    if (!fs::exists(cabData() / "manifest.json")) GTEST_SKIP() << "the shared Cabinet test files are not beside the tree";
    const auto archives = manifest();
    // Fatal, so that a manifest read wrongly or only in part cannot pass by giving fewer archives
    // to loop over.
    ASSERT_EQ(archives.size(), 5u);
    const bool haveCli = fs::exists(cli());
    for (const auto& a : archives) {
        SCOPED_TRACE(a.path);
        TempDir dir;
        common::ScriptedInteraction ui;
        EXPECT_EQ(extractAll(cabData() / a.path, dir / "readers", ui), std::vector<std::string>{});
        expectManifest(dir / "readers", a);
        // Without the program the checks through the readers still count.
        if (!haveCli) continue;
        std::string out;
        // The command runs in the temporary folder, so the relative destination "cli" ends up
        // beside "readers". The cabinet is given by its full path for the same reason.
        EXPECT_EQ(testing_support::run(cli().string(), {"extract", (cabData() / a.path).string(), "cli"}, &out, dir.path()), 0)
            << out;
        expectManifest(dir / "cli", a);
        EXPECT_EQ(testing_support::run(cli().string(), {"test", (cabData() / a.path).string()}, &out, dir.path()), 0) << out;
    }
}

TEST(Cabinet, SetFromAnyPartPartsFoundWhateverTheirCase) {
    if (!fs::exists(cabData() / "manifest.json")) GTEST_SKIP() << "the shared Cabinet test files are not beside the tree";
    const auto archives = manifest();
    // The set is listed in the manifest as one archive, under the path of its first part.
    const auto set = std::find_if(archives.begin(), archives.end(),
                                  [](const ManifestArchive& a) { return a.path.find("pt1") != std::string::npos; });
    ASSERT_NE(set, archives.end());
    TempDir dir;
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "cabd_multi_basic_pt" + std::to_string(i) + ".cab";
        // Parts named in capitals on disk: found though the set names them in lower case.
        std::string onDisk = name;
        // Parts 2 and 4 get capitals, extension included. The odd ones keep their names, so the
        // three paths opened below exist on a case-sensitive disk.
        if (i % 2 == 0) std::transform(onDisk.begin(), onDisk.end(), onDisk.begin(), ::toupper);
        writeFile(dir / "set" / onDisk, readFile(cabData() / name));
    }
    for (const char* opened : {"cabd_multi_basic_pt1.cab", "cabd_multi_basic_pt3.cab", "cabd_multi_basic_pt5.cab"}) {
        SCOPED_TRACE(opened);
        // Files left from the previous round would otherwise hide one that this round failed to
        // write.
        fs::remove_all(dir / "out");
        common::ScriptedInteraction ui;
        EXPECT_EQ(extractAll(dir / "set" / opened, dir / "out", ui), std::vector<std::string>{});
        expectManifest(dir / "out", *set);
    }
    // The fourth part gone: what lies in the first three comes out, the rest is reported.
    fs::remove(dir / "set/CABD_MULTI_BASIC_PT4.CAB");
    fs::remove_all(dir / "out");
    common::ScriptedInteraction ui;
    const auto messages = extractAll(dir / "set/cabd_multi_basic_pt1.cab", dir / "out", ui);
    ASSERT_FALSE(messages.empty());
    // Any other complaint, such as a checksum error, would mean that the missing part was taken
    // for damage.
    for (const auto& m : messages) EXPECT_NE(m.find(readers::kLegacyMissingPart), std::string::npos) << m;
    const Files got = readTree(dir / "out");
    for (const auto& [name, data] : got) {
        const auto e = std::find_if(set->entries.begin(), set->entries.end(),
                                    [&](const ManifestEntry& x) { return x.name == name; });
        ASSERT_NE(e, set->entries.end());
        // What did come out must be whole: a file cut off at the missing part may not be left on
        // disk.
        EXPECT_EQ(sha256(data), e->sha) << name;
    }
    EXPECT_LT(got.size(), set->entries.size());
}

TEST(Cabinet, DamagedBlockFailsItsFileOthersComeOut) {
    MixedCabinet cab;
    TempDir dir;
    // Flip bytes inside the first data block of the Quantum folder: its checksum no longer holds.
    std::string bytes = cab.bytes;
    // Folder records of 8 bytes follow the 36-byte header, so the second one, Quantum, starts at
    // 44. Its first four bytes are the offset of its data, lowest byte first; the loop goes from
    // the highest byte down, and 10 02 00 00 gives 0x210. This holds only for the default layout,
    // as reserved areas would move the records.
    std::uint32_t quantumData = 0;
    for (int k = 3; k >= 0; --k) quantumData = quantumData << 8 | std::uint8_t(bytes[std::size_t(36 + 8 + k)]);
    // The block header takes 8 bytes, so byte 20 lies in the packed data. The complement differs
    // from the old value whatever that was.
    bytes[quantumData + 20] = static_cast<char>(~bytes[quantumData + 20]);
    writeFile(dir / "d.cab", bytes);
    common::ScriptedInteraction ui;
    const auto messages = extractAll(dir / "d.cab", dir / "out", ui);
    // Both files fail because they share the damaged block: b.txt fills its first 13 decoded bytes
    // and text.txt begins right after it. The extra parentheses keep the commas of the braced list
    // from splitting the macro's arguments.
    EXPECT_EQ(messages, (std::vector<std::string>{std::string("qtm/b.txt: ") + readers::kCabBlockChecksum,
                                                  std::string("qtm/text.txt: ") + readers::kCabBlockChecksum}));
    Files want = cab.files;
    want.erase("qtm/b.txt");
    want.erase("qtm/text.txt");
    EXPECT_EQ(readTree(dir / "out"), want);

    if (!fs::exists(cli())) return;
    std::string out;
    // Status 1 although five of the seven files are good and get written.
    EXPECT_EQ(testing_support::run(cli().string(), {"extract", "d.cab", "dmg"}, &out, dir.path()), 1);
    EXPECT_NE(out.find(std::string("[Bramble] qtm/text.txt: ") + readers::kCabBlockChecksum), std::string::npos) << out;
    EXPECT_EQ(readTree(dir / "dmg"), want);
    EXPECT_EQ(testing_support::run(cli().string(), {"test", "d.cab"}, &out, dir.path()), 1);
    // After the failed run the user extracts one good file on its own.
    EXPECT_EQ(testing_support::run(cli().string(), {"extract", "d.cab", "one", "raw/c.txt"}, &out, dir.path()), 0) << out;
    EXPECT_EQ(readTree(dir / "one"), (Files{{"raw/c.txt", "kept as it is\n"}}));
}

TEST(Cabinet, WindowExtractsSelectionOrAll) {
    MixedCabinet cab;
    TempDir dir;
    writeFile(dir / "w.cab", cab.bytes);
    common::WindowModel window;
    common::ScriptedInteraction ui;
    readers::ListForeignArchive(window, (dir / "w.cab").string(), ui);
    EXPECT_EQ(window.unpack, "Y");
    EXPECT_TRUE(window.extractAllEnabled);
    // Two LZX, two Quantum and three stored files, in cabinet order, which the row numbers below
    // rely on.
    ASSERT_EQ(window.rows.size(), 7u);
    window.rows[3].selected = true; // qtm/text.txt: decoded after the file before it in its folder
    window.rows[0].selected = true;
    readers::ExtractForeignSelection(window, (dir / "sel").string(), ui);
    EXPECT_EQ(ui.texts_(), std::vector<std::string>{});
    // Two rows apart: both come out.
    EXPECT_TRUE(readTree(dir / "sel") ==
                (Files{{"lzx/a.txt", cab.files.at("lzx/a.txt")}, {"qtm/text.txt", cab.files.at("qtm/text.txt")}}));
    // Rows were selected for the call before, yet this one must bring out all the files.
    readers::ExtractForeignArchive(window, (dir / "all").string(), ui);
    EXPECT_TRUE(readTree(dir / "all") == cab.files);
}

TEST(Cabinet, HostileHeadersAndMutationsFailCleanly) {
    MixedCabinet cab;
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string badFolder = cab.bytes; // the first file's folder number past the folders
    // The file records follow the header and three folder records, at 60. In a file record the
    // size and the offset take four bytes each, so the folder number is at +8.
    const std::size_t filesAt = 36 + 3 * 8;
    badFolder[filesAt + 8] = 9;
    std::string badMethod = cab.bytes; // LZX with a window of 2^25
    // Byte 6 of a folder record is the method and byte 7 the window bits, so this turns 17 into
    // 25.
    badMethod[36 + 7] = 25;
    std::string pastEnd = cab.bytes; // the LZX folder's data said to lie past the end
    // The highest byte of the data offset, which moves it to about 2 GB.
    pastEnd[36 + 3] = 0x7F;
    for (const Case& c : {Case{"folder", badFolder}, Case{"method", badMethod}, Case{"past end", pastEnd},
                          Case{"cut", cab.bytes.substr(0, cab.bytes.size() - 5000)}}) {
        SCOPED_TRACE(c.name);
        // The box holds nothing but the cabinet and the output folder, and is emptied for each
        // case.
        fs::remove_all(dir / "box");
        writeFile(dir / "box/h.cab", c.bytes);
        common::ScriptedInteraction ui;
        const auto messages = extractAll(dir / "box/h.cab", dir / "box/out", ui);
        EXPECT_FALSE(messages.empty());
        // Files may still come out of the undamaged folders, but only with their right content.
        // at() throws for a name the cabinet never had.
        for (const auto& [name, data] : readTree(dir / "box/out")) EXPECT_TRUE(data == cab.files.at(name)) << name;
    }
    // A fixed seed, so every run makes the same mutations and a failing round can be repeated.
    std::mt19937 random(5);
    for (int round = 0; round < 60; ++round) {
        std::string bytes = cab.bytes;
        for (int n = 0; n < 6; ++n) bytes[random() % bytes.size()] = static_cast<char>(random());
        fs::remove_all(dir / "box");
        writeFile(dir / "box/m.cab", bytes);
        common::ScriptedInteraction ui;
        // The messages are not checked, since a changed byte may do no harm. What counts is that
        // the reader returns and writes nothing beside its output folder, even when a mutated name
        // points elsewhere.
        extractAll(dir / "box/m.cab", dir / "box/out", ui);
        for (const auto& e : fs::directory_iterator(dir / "box"))
            EXPECT_TRUE(e.path().filename() == "out" || e.path().filename() == "m.cab") << e.path();
    }
}
