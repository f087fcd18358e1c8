// ARJ, LZH and ARC archives made here by arj, jlha and arc, extracted byte for byte through the
// readers, bramble-cli and the window's commands.
#include "legacy_support.h"

#include "common/bytes.h"
#include "common/window_model.h"
#include "readers/window_front.h"

#include <functional>
#include <sstream>

using namespace legacy_test;

namespace {

// One row of the tool matrix: the command that makes an archive and the methods its listing must
// then show. The test body reads nothing else about a format, so a new method or header level
// needs a row and no new code.
struct ToolCase {
    const char* name;
    // Looked up before anything is written; when the program is not installed the row is skipped,
    // not failed.
    const char* program;
    std::vector<std::string> args; // the archive name and the files follow
    const char* archive;
    // Handed to sampleFiles: true for the arc rows, whose format has no room for folders or long
    // names.
    bool flat;
    // A subset check: other methods may turn up too, since a tool may pick one per file.
    std::vector<std::string> methods; // methods the listing must show (any order)
};
// Test listings name the case, not its bytes.
void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

// Holds no state of its own. A row works in its own TempDir, so rows can run alone or in any
// order.
class ToolArchives : public ::testing::TestWithParam<ToolCase> {};

} // namespace

// Makes the archive with the real tool, then reads it twice: one reader object for the method
// names, and a second one inside extractAll for the contents.
TEST_P(ToolArchives, ExtractByteForByte) {
    const ToolCase& c = GetParam();
    if (!testing_support::haveProgram(c.program)) GTEST_SKIP() << c.program << " missing";
    TempDir dir;
    const Files files = sampleFiles(c.flat);
    writeAll(dir / "in", files);
    std::vector<std::string> args = c.args;
    args.push_back((dir / c.archive).string());
    // Names go in relative to dir/in, the folder the tool is run for, so the archive holds
    // "text.txt" or "sub/deep/short.txt" and the extracted tree can be compared with the same map.
    for (const auto& [name, data] : files) args.push_back(name);
    // A fatal assertion inside a helper leaves just that helper. The wrapper ends the test here as
    // well, so a failed tool run is not followed by misleading reader errors.
    ASSERT_NO_FATAL_FAILURE(tool(dir / "in", c.program, args));

    common::ScriptedInteraction ui;
    readers::Cls_GetFileType listing;
    listing.Get_Contents((dir / c.archive).string(), ui);
    std::set<std::string> methods;
    // Entries are numbered from 1 to FileCount() inclusive, not from 0. Collecting them in a set
    // drops repeats and the order of the files.
    for (std::int32_t i = 1; i <= listing.FileCount(); ++i) methods.insert(listing.Method(i));
    for (const auto& m : c.methods) EXPECT_TRUE(methods.count(m)) << m;

    // Comparing with an empty list means that a single message of any kind fails the row, even if
    // the files come out right.
    EXPECT_EQ(extractAll(dir / c.archive, dir / "out", ui), std::vector<std::string>{});
    expectSameFiles(readTree(dir / "out"), files);
}

// The closing lambda turns the row's name into the test's suffix. GoogleTest accepts letters,
// digits and underscores there and wants the names unique, hence "arj_m0" and not "arj -m0".
INSTANTIATE_TEST_SUITE_P(
    Legacy, ToolArchives,
    ::testing::Values(
        ToolCase{"arj_m0", "arj", {"a", "-m0", "-y"}, "t.arj", false, {"No Compression"}},
        ToolCase{"arj_m1", "arj", {"a", "-m1", "-y"}, "t.arj", false, {"Maximum"}},
        ToolCase{"arj_m2", "arj", {"a", "-m2", "-y"}, "t.arj", false, {"Normal"}},
        ToolCase{"arj_m3", "arj", {"a", "-m3", "-y"}, "t.arj", false, {"Small"}},
        ToolCase{"arj_m4", "arj", {"a", "-m4", "-y"}, "t.arj", false, {"Fastest"}},
        ToolCase{"lha_level0_lh5", "jlha", {"c0o5"}, "t.lzh", false, {"LZH with 8kb window, static canonical Huffman"}},
        ToolCase{"lha_level1_lh6", "jlha", {"c1o6"}, "t.lzh", false, {"LZH with 32kb window, static canonical Huffman"}},
        ToolCase{"lha_level2_lh7", "jlha", {"c2o7"}, "t.lzh", false, {"LZH with 64kb window, static canonical Huffman"}},
        ToolCase{"lha_level1_lh0", "jlha", {"c1z"}, "t.lzh", false, {"no compression (could be a directory or a file)"}},
        ToolCase{"lha_level2_lh5", "jlha", {"c2o5"}, "t.lzh", false, {"LZH with 8kb window, static canonical Huffman"}},
        ToolCase{"arc_best", "arc", {"a"}, "t.arc", true,
                 {"crunched (after packing, using dynamic LZW variations)", "unpacked"}},
        ToolCase{"arc_stored", "arc", {"as"}, "t.arc", true, {"unpacked"}},
        ToolCase{"arc_squashed", "arc", {"aq"}, "t.arc", true,
                 {"Squashed c/o Brannock (no packing) (var. on crunching)"}}),
    [](const ::testing::TestParamInfo<ToolCase>& row) { return std::string(row.param.name); });

TEST(LegacyTools, ArcSqueezesAndPacks) {
    // arc picks the method per file; with crunching left out these contents are packed and squeezed.
    if (!testing_support::haveProgram("arc")) GTEST_SKIP() << "arc missing";
    TempDir dir;
    // In run-length packing the 41 bytes of pk.txt become four: q, the marker 90 hex, the count
    // 40, then r. So short a result leaves nothing for a Huffman code table to gain, while the
    // long run in sq.txt still packs to many repeated groups.
    const Files files{{"sq.txt", std::string(20000, 'a')}, {"pk.txt", std::string(40, 'q') + "r"}};
    writeAll(dir / "in", files);
    ASSERT_NO_FATAL_FAILURE(tool(dir / "in", "arc", {"aq", (dir / "t.arc").string(), "sq.txt", "pk.txt"}));
    common::ScriptedInteraction ui;
    readers::Cls_GetFileType listing;
    listing.Get_Contents((dir / "t.arc").string(), ui);
    ASSERT_EQ(listing.FileCount(), 2);
    // The files were given as sq.txt, pk.txt, but arc keeps its entries sorted by name, so pk.txt
    // is entry 1 and sq.txt entry 2.
    EXPECT_EQ(listing.Method(1), "packed");
    EXPECT_EQ(listing.Method(2), "squeezed (after packing)");
    EXPECT_EQ(extractAll(dir / "t.arc", dir / "out", ui), std::vector<std::string>{});
    expectSameFiles(readTree(dir / "out"), files);
}

namespace {

/// Entry name -> the stowage word `arc v` shows for it ("--" for stored).
std::map<std::string, std::string> arcStowage(const fs::path& archive) {
    std::string listing;
    // EXPECT and not ASSERT: GoogleTest's fatal assertions need a function returning void. After a
    // failure the parsing still goes on with whatever was printed.
    EXPECT_EQ(testing_support::run("arc", {"v", archive.string()}, &listing), 0) << listing;
    std::map<std::string, std::string> out;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, length, stowage;
        // True when no character other than a digit is found; "--" therefore counts as a word,
        // which lets stored entries through the test below.
        const auto number = [](const std::string& w) { return w.find_first_not_of("0123456789") == std::string::npos; };
        // Keeps rows shaped like "pk.txt 41 Packed". A heading drops out because its second word
        // is not a number, and a totals line because its third word is one.
        if (words >> name >> length >> stowage && number(length) && !number(stowage))
            out[name] = stowage;
    }
    return out;
}

} // namespace

// Runs the same six files through both commands. What arc itself reports is checked before Bramble
// extracts, so a pass shows that the decoders named in the table were really used.
TEST(LegacyTools, ArcEveryMethodItPicksComesOutWhole) {
    // arc chooses the method per file: noise is stored, short runs packed, a skewed byte
    // distribution squeezed, repetitive text crunched (or squashed with "aq").
    if (!testing_support::haveProgram("arc")) GTEST_SKIP() << "arc missing";
    const fs::path cli = testing_support::binDir() / "bramble-cli";
    if (!fs::exists(cli)) GTEST_SKIP() << "bramble-cli not built";
    // The fixed seed repeats the same contents on every run; the expected stowage words below
    // depend on them.
    std::mt19937 random(5);
    std::string noise(3000, '\0'), skewed(20000, '\0'), letters(5000, '\0'), text;
    for (char& c : noise) c = static_cast<char>(random());
    // The first four weights make up 4000 of 4012, so nearly all draws are 0 to 3. Times 16 plus 0
    // to 2, that gives twelve common byte values, about 3.6 bits each: good for Huffman codes,
    // poor for string matching. The largest value, 15 * 16 + 2 = 242, still fits a byte.
    std::discrete_distribution<int> heavy({1000, 1000, 1000, 1000, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    for (char& c : skewed) c = static_cast<char>(heavy(random) * 16 + static_cast<int>(random() % 3));
    // The weights add up to 100: half the letters are 'a', one in a hundred is 'h'. That averages
    // about 2.2 bits a letter without long repeats.
    std::discrete_distribution<int> few({50, 20, 10, 8, 5, 4, 2, 1});
    for (char& c : letters) c = static_cast<char>('a' + few(random));
    while (text.size() < 19000) text += "hedge row, bramble berry " + std::to_string(random() % 4) + "\n";
    // one.txt is the smallest non-empty case: one byte cannot be made shorter, so both commands
    // are expected to store it.
    const Files files{{"noise.bin", noise}, {"pk.txt", std::string(40, 'q') + "r"}, {"skew.bin", skewed},
                      {"letters.txt", letters}, {"rep.txt", text}, {"one.txt", "x"}};

    struct Case {
        const char* command;
        std::map<std::string, std::string> stowage;
    };
    // Between the two rows just letters.txt and rep.txt change: with "aq" both are expected as
    // Squashed, instead of Squeezed and Crunched.
    for (const Case& c : {Case{"a", {{"noise.bin", "--"}, {"pk.txt", "Packed"}, {"skew.bin", "Squeezed"},
                                     {"letters.txt", "Squeezed"}, {"rep.txt", "Crunched"}, {"one.txt", "--"}}},
                          Case{"aq", {{"noise.bin", "--"}, {"pk.txt", "Packed"}, {"skew.bin", "Squeezed"},
                                      {"letters.txt", "Squashed"}, {"rep.txt", "Squashed"}, {"one.txt", "--"}}}}) {
        SCOPED_TRACE(c.command);
        TempDir dir;
        writeAll(dir / "in", files);
        std::vector<std::string> args{c.command, (dir / "t.arc").string()};
        for (const auto& [name, data] : files) args.push_back(name);
        ASSERT_NO_FATAL_FAILURE(tool(dir / "in", "arc", args));
        // Compares whole maps, so an entry that is missing, extra or left out by the parser fails
        // too. It must be fatal because the lookups with at() further down count on these names.
        ASSERT_EQ(arcStowage(dir / "t.arc"), c.stowage);

        std::string out;
        // Run from the temporary folder, so the archive and the destination can be given as
        // relative names.
        ASSERT_EQ(testing_support::run(cli.string(), {"extract", "t.arc", "out"}, &out, dir.path()), 0) << out;
        expectSameFiles(readTree(dir / "out"), files);
        EXPECT_EQ(testing_support::run(cli.string(), {"test", "t.arc"}, &out, dir.path()), 0) << out;

        // arc's own extraction agrees, except where it warns about the CRC: arc 5.21 drops the
        // last byte of a squeezed file (the stored CRC-16 is that of the whole file, as ours).
        fs::create_directories(dir / "ref");
        std::string said;
        // The exit code is not looked at, because a CRC warning is an accepted outcome here; the
        // printed text decides for each file instead.
        testing_support::run("arc", {"x", (dir / "t.arc").string()}, &said, dir / "ref");
        for (const auto& [name, data] : readTree(dir / "ref")) {
            if (said.find("File " + name + " fails CRC check") != std::string::npos) {
                // The exception is kept narrow: a CRC complaint by arc is accepted for squeezed
                // entries, and for another method it fails the test.
                EXPECT_EQ(c.stowage.at(name), "Squeezed") << name;
                continue;
            }
            // Where arc raises no complaint, its output serves as a second opinion, independent of
            // the input files compared above.
            EXPECT_TRUE(readFile(dir / "out" / name) == data) << name;
        }
    }
}

// Uses a lone squeezed entry, so that the bytes cut off near the end of the archive must come out
// of its data.
TEST(LegacyTools, ArcSqueezedCutShortIsNamed) {
    if (!testing_support::haveProgram("arc")) GTEST_SKIP() << "arc missing";
    const fs::path cli = testing_support::binDir() / "bramble-cli";
    if (!fs::exists(cli)) GTEST_SKIP() << "bramble-cli not built";
    TempDir dir;
    std::mt19937 random(9);
    std::discrete_distribution<int> few({50, 20, 10, 8, 5, 4, 2, 1});
    std::string letters(5000, '\0');
    for (char& c : letters) c = static_cast<char>('a' + few(random));
    writeFile(dir / "in/letters.txt", letters);
    ASSERT_NO_FATAL_FAILURE(tool(dir / "in", "arc", {"a", (dir / "t.arc").string(), "letters.txt"}));
    // Makes sure the squeezed decoder is the one under test; had arc picked another method, the
    // cut would exercise different code.
    ASSERT_EQ(arcStowage(dir / "t.arc").at("letters.txt"), "Squeezed");
    // The entry's data ends 100 bytes early; its sizes still claim the whole file.
    const std::string bytes = readFile(dir / "t.arc");
    // Drops 100 bytes but keeps the last two, the marker that ends an ARC archive. From 1500
    // bytes, 1398 are kept and the final 2 put back, giving 1400.
    const std::string cut = bytes.substr(0, bytes.size() - 102) + bytes.substr(bytes.size() - 2);
    writeFile(dir / "cut.arc", cut);
    std::string out;
    EXPECT_EQ(testing_support::run(cli.string(), {"extract", "cut.arc", "out"}, &out, dir.path()), 1) << out;
    // Looks for the entry's name as a prefix and leaves the wording of the reason free.
    EXPECT_NE(out.find("letters.txt: "), std::string::npos) << out;
    EXPECT_EQ(testing_support::run(cli.string(), {"test", "cut.arc"}, &out, dir.path()), 1) << out;
}

TEST(LegacyTools, ArjVolumeSetReadAcross) {
    if (!testing_support::haveProgram("arj")) GTEST_SKIP() << "arj missing";
    TempDir dir;
    const Files files = sampleFiles();
    writeAll(dir / "in", files);
    // noise.bin has 70000 random bytes that do not shrink, so at 30k a volume it alone has to be
    // split over several volumes.
    std::vector<std::string> args = {"a", "-v30k", "-y", (dir / "set.arj").string()};
    for (const auto& [name, data] : files) args.push_back(name);
    ASSERT_NO_FATAL_FAILURE(tool(dir / "in", "arj", args));
    // Guards the premise: if arj made fewer volumes than this, the rest of the test would say
    // little about reading across them.
    ASSERT_TRUE(fs::exists(dir / "set.a03"));

    common::ScriptedInteraction ui;
    readers::Cls_GetFileType listing;
    listing.Get_Contents((dir / "set.arj").string(), ui);
    // A file split over volumes must be listed once, not once for each part, and the loop below
    // expects its size to be that of the whole file.
    ASSERT_EQ(listing.FileCount(), static_cast<std::int32_t>(files.size()));
    for (std::int32_t i = 1; i <= listing.FileCount(); ++i)
        EXPECT_EQ(listing.UnCompressed_Size(i), files.at(listing.FileName(i)).size()) << listing.FileName(i);
    EXPECT_EQ(extractAll(dir / "set.arj", dir / "out", ui), std::vector<std::string>{});
    expectSameFiles(readTree(dir / "out"), files);

    // Without its last volume, the split file is refused by name and the others come out.
    fs::path last;
    // Volume numbers have at least two digits: 1 gives set.a01 and 10 gives set.a10. The loop
    // stops at the first name that does not exist, which leaves the highest volume in `last`.
    for (int n = 1; fs::exists(dir / ("set.a" + std::string(n < 10 ? "0" : "") + std::to_string(n))); ++n)
        last = dir / ("set.a" + std::string(n < 10 ? "0" : "") + std::to_string(n));
    fs::remove(last);
    // A new interaction, so that the messages counted below come from this run alone.
    common::ScriptedInteraction partial;
    const auto messages = extractAll(dir / "set.arj", dir / "out2", partial);
    // Just the file whose data runs into the removed volume is reported. Its loss must not stop
    // the entries that lie whole in the earlier volumes.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(": part of it lies in a volume of the set that is missing or out of order"),
              std::string::npos)
        << messages[0];
    // Folder names are folded to lower case so that at() finds them in `files`, whose names are in
    // lower case already.
    const Files got = foldFolders(readTree(dir / "out2"));
    EXPECT_LT(got.size(), files.size());
    for (const auto& [name, data] : got) EXPECT_TRUE(files.at(name) == data) << name;
}

// Both files are garbled with the same password, so the rows differ only in the answers given to
// the prompt.
TEST(LegacyTools, ArjGarbledAsksForThePassword) {
    if (!testing_support::haveProgram("arj")) GTEST_SKIP() << "arj missing";
    TempDir dir;
    const Files files{{"a.txt", "garbled text, garbled text, garbled text\n"}, {"b.txt", std::string(5000, 'b')}};
    writeAll(dir / "in", files);
    ASSERT_NO_FATAL_FAILURE(tool(dir / "in", "arj", {"a", "-gsecret", "-y", (dir / "g.arj").string(), "a.txt", "b.txt"}));

    struct Case {
        const char* name;
        std::vector<std::string> passwords;
        std::size_t written;
        std::vector<std::string> messages;
    };
    // A wrong password costs the file it was tried on: a.txt fails its CRC, then "secret" opens
    // b.txt, so one file is written. An empty answer counts as giving no password, and both files
    // are then named and neither is written.
    for (const auto& c : {Case{"right", {"secret"}, 2, {}},
                          Case{"wrong then right", {"wrong", "secret"}, 1, {"a.txt: CRC error (wrong password?)"}},
                          Case{"cancelled", {""}, 0,
                               {"a.txt: garbled, and no password was given", "b.txt: garbled, and no password was given"}}}) {
        SCOPED_TRACE(c.name);
        common::ScriptedInteraction ui;
        ui.passwords = c.passwords;
        // The rows share one folder; files left by the row before would otherwise be counted in
        // `written`.
        fs::remove_all(dir / "out");
        EXPECT_EQ(extractAll(dir / "g.arj", dir / "out", ui), c.messages);
        EXPECT_EQ(readTree(dir / "out").size(), c.written);
        for (const auto& [name, data] : readTree(dir / "out")) EXPECT_EQ(data, files.at(name));
        // Fatal, because the next check reads element 0.
        ASSERT_FALSE(ui.passwordPromptsSeen.empty());
        EXPECT_EQ(ui.passwordPromptsSeen[0],
                  (common::ScriptedInteraction::PasswordPrompt{"Garbled ARJ archive",
                                                                "Enter the password of the garbled files:"}));
    }
}

TEST(LegacyTools, LzhLevelOneKeepsFolders) {
    // Level-1 extended headers carry the folder names, as those of level 2 do.
    if (!testing_support::haveProgram("jlha")) GTEST_SKIP() << "jlha missing";
    TempDir dir;
    writeFile(dir / "in/big/repeat.bin", std::string(65536, 'r'));
    // A folder without files leaves no trace in the paths of other entries, so it comes back only
    // if it has an entry of its own.
    fs::create_directories(dir / "in/big/empty");
    ASSERT_NO_FATAL_FAILURE(tool(dir / "in", "jlha", {"c1", (dir / "l1.lzh").string(), "big"}));
    common::ScriptedInteraction ui;
    readers::Cls_GetFileType listing;
    listing.Get_Contents((dir / "l1.lzh").string(), ui);
    std::vector<std::string> names;
    for (std::int32_t i = 1; i <= listing.FileCount(); ++i) names.push_back(listing.FileName(i));
    // Folder entries are listed with a closing "/", and a folder stands before what it contains;
    // entry 3 is therefore the empty one asked about below.
    EXPECT_EQ(names, (std::vector<std::string>{"big/", "big/repeat.bin", "big/empty/"}));
    EXPECT_TRUE(listing.IsDir(3));
    extractAll(dir / "l1.lzh", dir / "out", ui);
    EXPECT_EQ(readFile(dir / "out/big/repeat.bin"), std::string(65536, 'r'));
    EXPECT_TRUE(fs::is_directory(dir / "out/big/empty"));
}

// Goes through the command line from end to end: exit code 0 for a sound archive, 1 as soon as an
// entry fails, with the other entries still extracted.
TEST(LegacyTools, CliExtractsTestsAndReportsDamage) {
    if (!testing_support::haveProgram("arj")) GTEST_SKIP() << "arj missing";
    const fs::path cli = testing_support::binDir() / "bramble-cli";
    if (!fs::exists(cli)) GTEST_SKIP() << "bramble-cli not built";
    TempDir dir;
    const Files files{{"one.txt", sampleFiles().at("text.txt").substr(0, 20000)}, {"two.txt", "second entry\n"}};
    writeAll(dir / "in", files);
    ASSERT_NO_FATAL_FAILURE(tool(dir / "in", "arj", {"a", "-m1", "-y", (dir / "c.arj").string(), "one.txt", "two.txt"}));
    std::string out;
    ASSERT_EQ(testing_support::run(cli.string(), {"extract", "c.arj", "out"}, &out, dir.path()), 0) << out;
    expectSameFiles(readTree(dir / "out"), files);
    // Names after the destination select entries. The whole tree is compared next, so extracting
    // one.txt as well would fail.
    ASSERT_EQ(testing_support::run(cli.string(), {"extract", "c.arj", "sel", "two.txt"}, &out, dir.path()), 0) << out;
    EXPECT_EQ(readTree(dir / "sel"), (Files{{"two.txt", "second entry\n"}}));
    ASSERT_EQ(testing_support::run(cli.string(), {"test", "c.arj"}, &out, dir.path()), 0) << out;

    // Damage inside the first entry's packed data: its error, no file, the second still comes out.
    std::string bytes = readFile(dir / "c.arj");
    // The first match is the name in the entry's own header, which stands before the packed data.
    const auto at = bytes.find("one.txt");
    ASSERT_NE(at, std::string::npos);
    // After the 7-byte name come two zero bytes, a 4-byte CRC and a 2-byte zero size when there is
    // no comment or extended header, so data starts 15 bytes past `at`. Offsets 60 to 69 are then
    // bytes 45 to 54 of it. Inverting, unlike writing a fixed value, is sure to change each byte.
    for (std::size_t k = at + 60; k < at + 70; ++k) bytes[k] = static_cast<char>(~bytes[k]);
    writeFile(dir / "d.arj", bytes);
    EXPECT_EQ(testing_support::run(cli.string(), {"extract", "d.arj", "dmg"}, &out, dir.path()), 1);
    EXPECT_NE(out.find("[Bramble] one.txt: "), std::string::npos) << out;
    // Comparing the whole tree shows both halves of the rule: no partial one.txt is left behind,
    // and two.txt is there.
    EXPECT_EQ(readTree(dir / "dmg"), (Files{{"two.txt", "second entry\n"}}));
    EXPECT_EQ(testing_support::run(cli.string(), {"test", "d.arj"}, &out, dir.path()), 1);
}

TEST(LegacyTools, WindowFrontExtractsSelectionOrAll) {
    if (!testing_support::haveProgram("arj")) GTEST_SKIP() << "arj missing";
    TempDir dir;
    const Files files{{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}};
    writeAll(dir / "in", files);
    ASSERT_NO_FATAL_FAILURE(tool(dir / "in", "arj", {"a", "-y", (dir / "w.arj").string(), "a.txt", "b.txt", "c.txt"}));
    common::WindowModel window;
    common::ScriptedInteraction ui;
    readers::ListForeignArchive(window, (dir / "w.arj").string(), ui);
    EXPECT_EQ(window.unpack, "Y");
    EXPECT_TRUE(window.extractAllEnabled);
    EXPECT_TRUE(window.extractSelectedEnabled);
    EXPECT_TRUE(window.zipaMenuVisible);
    // Window rows count from 0 while the reader's entries count from 1, so row 1 is b.txt, the
    // second file.
    window.rows[1].selected = true;
    readers::ExtractForeignSelection(window, (dir / "sel").string(), ui);
    EXPECT_EQ(readTree(dir / "sel"), (Files{{"b.txt", "beta"}}));
    readers::ExtractForeignArchive(window, (dir / "all").string(), ui);
    EXPECT_EQ(readTree(dir / "all"), files);
    readers::ExtractForeignSelection(window, "", ui);
    // The same interaction served all the calls above, so this also proves that listing and both
    // extractions showed no message.
    EXPECT_EQ(ui.texts_(), std::vector<std::string>{"No path to store files"});
}

TEST(LegacyTools, CutAndMutatedArchivesFailCleanly) {
    // Archives cut inside their last entry's data, then mutated at random: every damaged entry is
    // reported by name and leaves no file; nothing is ever written outside the destination.
    struct Kind {
        const char* program;
        std::vector<std::string> args;
        const char* archive;
    };
    // Both pieces lie inside the sample text, which has at least 300000 characters. A word and its
    // number carry about 8.6 bits in some 8 characters, so last.bin cannot pack much below 5500
    // bytes and the 3000 cut off later stay within its data.
    const Files files{{"first.txt", sampleFiles().at("text.txt").substr(0, 30000)},
                      {"last.bin", sampleFiles().at("text.txt").substr(100000, 40000)}};
    // One generator serves all kinds in turn. When a program is missing its rounds draw nothing,
    // and the kinds after it get other mutations.
    std::mt19937 random(99);
    for (const auto& k : {Kind{"arj", {"a", "-m2", "-y"}, "k.arj"}, Kind{"jlha", {"c1o6"}, "k.lzh"},
                          Kind{"arc", {"a"}, "k.arc"}}) {
        SCOPED_TRACE(k.archive);
        // Goes on to the next kind; GTEST_SKIP would leave the whole test and lose the formats
        // whose tools are installed.
        if (!testing_support::haveProgram(k.program)) continue;
        TempDir dir;
        writeAll(dir / "in", files);
        std::vector<std::string> args = k.args;
        args.push_back((dir / k.archive).string());
        args.insert(args.end(), {"first.txt", "last.bin"});
        ASSERT_NO_FATAL_FAILURE(tool(dir / "in", k.program, args));
        const std::string whole = readFile(dir / k.archive);

        // The archive gets a folder of its own, so that anything other than it and "out" found
        // there later must have been written by the extraction.
        writeFile(dir / "box" / k.archive, whole.substr(0, whole.size() - 3000));
        common::ScriptedInteraction ui;
        const auto messages = extractAll(dir / "box" / k.archive, dir / "box/out", ui);
        ASSERT_EQ(messages.size(), 1u);
        // rfind with position 0 can match at the start alone, so this tests that the message
        // begins with the name.
        EXPECT_EQ(messages[0].rfind("last.bin: ", 0), 0u) << messages[0];
        EXPECT_EQ(readTree(dir / "box/out"), (Files{{"first.txt", files.at("first.txt")}}));

        for (int round = 0; round < 40; ++round) {
            std::string bytes = whole;
            // Up to eight bytes change: a position may be drawn twice, or a byte may receive the
            // value it had.
            for (int n = 0; n < 8; ++n) bytes[random() % bytes.size()] = static_cast<char>(random());
            fs::remove_all(dir / "box");
            writeFile(dir / "box" / k.archive, bytes);
            common::ScriptedInteraction mutated;
            // The messages are not compared, since a mutation may hit data, a header or nothing
            // that matters. The checks inside extractAll still apply, so the mutated archive must
            // still be recognised and listed.
            extractAll(dir / "box" / k.archive, dir / "box/out", mutated);
            for (const auto& e : fs::directory_iterator(dir / "box")) {
                EXPECT_TRUE(e.path().filename() == "out" || e.path().filename() == k.archive) << e.path();
            }
            // A file written under its own name holds what it held: the checksum stops the rest.
            for (const auto& [name, data] : readTree(dir / "box/out")) {
                // A mutation can alter a name in a header; there is no expected content for such a
                // file, so it is passed over.
                if (files.count(name) == 0) continue;
                EXPECT_TRUE(data == files.at(name)) << name << " round " << round;
            }
        }
    }
}

TEST(LegacyTools, ArjVolumeOutOfOrderIsRefused) {
    // A file over three volumes with the middle one replaced by the last: its parts do not join
    // up, so it is refused rather than written short.
    if (!testing_support::haveProgram("arj")) GTEST_SKIP() << "arj missing";
    TempDir dir;
    // 140000 bytes, stored without compression by -m0, need more than three volumes of 40k, so
    // v.a01 and v.a02 both hold a middle part of big.bin.
    const std::string big = sampleFiles().at("noise.bin") + sampleFiles().at("noise.bin");
    writeFile(dir / "in/big.bin", big);
    ASSERT_NO_FATAL_FAILURE(tool(dir / "in", "arj", {"a", "-m0", "-v40k", "-y", (dir / "v.arj").string(), "big.bin"}));
    ASSERT_TRUE(fs::exists(dir / "v.a02"));
    common::ScriptedInteraction ui;
    // The intact set is read first, so the refusal below can be put down to the swapped volume and
    // not to the set itself.
    EXPECT_EQ(extractAll(dir / "v.arj", dir / "whole", ui), std::vector<std::string>{});
    EXPECT_TRUE(readFile(dir / "whole/big.bin") == big);
    // Now the part after the one in v.arj comes from further on in the file. Without
    // overwrite_existing, copy_file would throw because v.a01 exists.
    fs::copy_file(dir / "v.a02", dir / "v.a01", fs::copy_options::overwrite_existing);
    common::ScriptedInteraction shuffled;
    const auto messages = extractAll(dir / "v.arj", dir / "out", shuffled);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "big.bin: part of it lies in a volume of the set that is missing or out of order");
    // The part in v.arj is still good, yet no shortened big.bin may be left from it.
    EXPECT_FALSE(fs::exists(dir / "out/big.bin"));
}

TEST(LegacyTools, MethodsNotDecodedAreNamedWithTheirMethod) {
    // A real archive whose first entry's method is changed to one the reader does not decode:
    // that entry is named with its method and leaves no file; the next one comes out.
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* archive;
        // Both have the same length, so the replacement shifts nothing and the sizes and offsets
        // in the header stay true.
        std::string from, to; // the method as it stands in the first file's header, and the new one
        const char* message;
    };
    const std::vector<Case> cases = {
        {"jlha", {"c1o5"}, "t.lzh", "-lh5-", "-lh2-", "a.txt: method LZH with 8kb window, dynamic Huffman is not supported"},
        {"jlha", {"c1o5"}, "t.lzh", "-lh5-", "-lh3-", "a.txt: method LZH with 8kb window, static Huffman is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        if (!testing_support::haveProgram(c.program)) GTEST_SKIP() << c.program << " missing";
        TempDir dir;
        const Files files{{"a.txt", sampleFiles().at("text.txt")}, {"b.txt", "bravo\n"}};
        writeAll(dir / "in", files);
        std::vector<std::string> args = c.args;
        args.push_back((dir / c.archive).string());
        args.insert(args.end(), {"a.txt", "b.txt"});
        ASSERT_NO_FATAL_FAILURE(tool(dir / "in", c.program, args));
        std::string bytes = readFile(dir / c.archive);
        // The first match is the method in a.txt's header. The header's checksum byte is not
        // recomputed after the change, so the test also relies on the entry being listed all the
        // same.
        const auto at = bytes.find(c.from);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, c.to.size(), c.to);
        writeFile(dir / c.archive, bytes);
        common::ScriptedInteraction ui;
        EXPECT_EQ(extractAll(dir / c.archive, dir / "out", ui), std::vector<std::string>{c.message});
        // b.txt keeps its own method, which shows that the reader steps over the refused data to
        // the right place.
        EXPECT_EQ(readTree(dir / "out"), (Files{{"b.txt", "bravo\n"}}));
    }
}

TEST(LegacyTools, AHeaderThisProgramCannotReadEndsTheRunWithAMessage) {
    // The second file's header cut inside (ARJ, LZH) or of PAK's "crushed" method 10 (ARC): the
    // list ends there, and the entries from there on are not passed over in silence.
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* archive;
        // Works on the finished archive, because the place depends on how far the tool packed
        // a.txt.
        std::function<std::size_t(const std::string&)> secondHeader; // where the second file's header begins
        bool cut; // else the method byte is made 10 (ARC)
    };
    // The n-th occurrence (from 0) of a header's mark.
    auto nth = [](const std::string& bytes, const std::string& mark, int n) {
        // With n = 0 this first match is the answer; each further step searches from one byte past
        // the last match, and npos is returned when there are too few.
        std::size_t at = bytes.find(mark);
        while (n-- > 0 && at != std::string::npos) at = bytes.find(mark, at + 1);
        return at;
    };
    const std::vector<Case> cases = {
        {"arj", {"a", "-y"}, "t.arj", [&](const std::string& b) { return nth(b, "\x60\xea", 2); }, true}, // main, a, b
        {"jlha", {"c1o5"}, "t.lzh", [&](const std::string& b) { return nth(b, "-lh5-", 1) - 2; }, true},
        // ARC: the first header (29 bytes) and its packed data.
        {"arc", {"a"}, "t.arc",
         [](const std::string& b) {
             // An ARC header has a marker byte, the method byte and a 13-byte name, so the packed
             // size stands at offset 15. With 1000 packed bytes the second header begins at 29 +
             // 1000 = 1029.
             return 29 + std::size_t(common::le32(reinterpret_cast<const std::uint8_t*>(b.data()) + 15));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        if (!testing_support::haveProgram(c.program)) GTEST_SKIP() << c.program << " missing";
        TempDir dir;
        const std::string text = sampleFiles().at("text.txt").substr(0, 4000);
        // The texts differ by one last letter, so an entry extracted under the wrong name would
        // not compare equal.
        writeAll(dir / "in", Files{{"a.txt", text}, {"b.txt", text + "b"}, {"c.txt", text + "c"}});
        std::vector<std::string> args = c.args;
        args.push_back((dir / c.archive).string());
        args.insert(args.end(), {"a.txt", "b.txt", "c.txt"});
        ASSERT_NO_FATAL_FAILURE(tool(dir / "in", c.program, args));
        std::string bytes = readFile(dir / c.archive);
        const std::size_t at = c.secondHeader(bytes);
        ASSERT_LT(at + 10, bytes.size()) << "no second header";
        // The cut leaves ten bytes of the second header, enough to show its mark but not to read
        // it. In the ARC case the file keeps its length and the byte after the marker, the method,
        // is changed.
        if (c.cut) bytes.resize(at + 10);
        else bytes[at + 1] = 10;
        writeFile(dir / c.archive, bytes);
        common::ScriptedInteraction ui;
        EXPECT_EQ(extractAll(dir / c.archive, dir / "out", ui),
                  std::vector<std::string>{"The archive's list of entries ends at a header this program cannot read: "
                                           "the entries after it are not extracted"});
        // In the ARC case the bytes of c.txt are still whole in the archive, but it lies behind
        // the unreadable header, so it must be absent too.
        EXPECT_EQ(readTree(dir / "out"), (Files{{"a.txt", text}}));
    }
}
