// The KEL/DUN engines' reading side against archives made by the independent test writer.
#include "common/interaction.h"
#include "common/names.h"
#include "common/window_model.h"
#include "formats/engine.h"
#include "formats/helpers.h"
#include "formats/kel_writer.h"
#include "platform/platform.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>

using namespace formats;
using common::MessageKind;
using common::ScriptedInteraction;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

// Shared ground for the tests of both engines: a fixture that writes an archive, hands it to the
// engine it belongs to and keeps window, messages and log for the checks. The engines themselves
// are not part of it and keep their state from one call to the next, so later calls in a test
// build on the last open.
class EngineTest : public ::testing::Test {
protected:
    // Viewing and editing an entry write temporary files into the working folder. It is placed
    // inside the test's own folder, so tests do not share it and it goes away with them.
    void SetUp() override { platform::setWorkingFolderForTesting(dir / "work"); }

    fs::path put(const std::string& bytes, const std::string& name = "pack.kel") {
        fs::path p = dir / name;
        writeFile(p, bytes);
        return p;
    }
    // Writes the archive and opens it into a fresh window. Passing bytes replaces the archive's
    // own content, while a still decides on engine and file name, which is how damaged files are
    // fed in. The messages are not cleared here, so a test that counts them must reset ui itself.
    bool open(const kel_test::Archive& a, std::string bytes = {}) {
        window = {};
        window.SetupduN();
        path = put(bytes.empty() ? a.bytes() : bytes, a.dun ? "pack.dun" : "pack.kel");
        return engine(a).OpenArchive(path, window, ui);
    }
    // Both functions return an engine that lives on between calls. A test may therefore open
    // through this helper and then call ModKEL2ND() or ModBinder() directly to work on the same
    // state.
    Engine& engine(const kel_test::Archive& a) { return a.dun ? ModBinder() : ModKEL2ND(); }
    // Extracts without opening first. The engine puts the files into a folder named after the
    // archive, so pack.kel and pack.dun both end up below out/pack.
    bool extractAll(const kel_test::Archive& a, std::string bytes = {}) {
        path = put(bytes.empty() ? a.bytes() : bytes, a.dun ? "pack.dun" : "pack.kel");
        fs::create_directories(dir / "out");
        return engine(a).ExtractAll(path, dir / "out", ui, log);
    }

    TempDir dir;
    // Path of the archive written last. Both helpers set it, and tests use it to compare shown
    // names and sizes with the real file.
    fs::path path;
    common::WindowModel window;
    ScriptedInteraction ui;
    std::string log;
};

// The smallest useful archive: one entry of 3 bytes in a folder. Its header is short enough to be
// spelled out in full below.
kel_test::Archive workedExample(bool dun = false) {
    kel_test::Archive a;
    a.dun = dun;
    a.entries = {{"docs\\abc.txt", "abc"}};
    return a;
}

} // namespace

TEST_F(EngineTest, WorkedExampleListsLikeTheWindow) {
    auto a = workedExample();
    // The header from the test writer is pinned first. If it changed, the expectations about the
    // engine further down would rest on a different archive.
    EXPECT_EQ(a.header(), "<DATA><PW:-*NUM:1*FL:docs\\abc.txt?*SZ:3?*CSZ:15?*CRC:352441C2?*ATR:32?*SPL:0*Dec:</DATA>");
    ASSERT_TRUE(open(a));
    ASSERT_EQ(window.rows.size(), 1u);
    // Packing makes this tiny entry larger, so the saving is negative: (3 - 15) / 3 is -4, shown
    // as -400 %. The letter A comes from the attribute value 32.
    EXPECT_EQ(window.rows[0].texts,
              (std::vector<std::string>{"docs\\abc.txt", "3", "15", "-400 %", "A", "txt file", "352441C2"}));
    EXPECT_EQ(window.rows[0].iconExtension, "txt");
    EXPECT_EQ(window.TF, "KEL");
    EXPECT_EQ(window.txt, path.string());
    EXPECT_TRUE(window.editMenuVisible);
    EXPECT_FALSE(window.passwordPanelVisible);
    EXPECT_FALSE(ui.busyVisible);
    EXPECT_TRUE(ui.messages.empty());
    auto size = fs::file_size(path);
    EXPECT_EQ(window.info.lbFile, ": 1 file(s)");
    EXPECT_EQ(window.info.lbSize, ": 3 bytes");
    // The packed size shown for the archive is the size of the whole file with header and trailer,
    // not the 15 bytes of packed data.
    EXPECT_EQ(window.info.lbSizePack, ": " + std::to_string(size) + " bytes");
    EXPECT_EQ(window.info.lbVAV, ": Absent");
    EXPECT_EQ(window.info.lbPass, ": No");
    EXPECT_EQ(window.info.lbCom, ": No");
    EXPECT_EQ(window.info.caption, "Info - [pack.kel]");
    const auto& st = ModKEL2ND().state();
    EXPECT_EQ(st.entryCount, 1);
    EXPECT_EQ(st.passwordField, "-");
    EXPECT_EQ(st.lists.fl, "docs\\abc.txt?");
    EXPECT_EQ(st.lists.csz, "15?");
    EXPECT_EQ(st.data.size(), 15u);
    // The 23 bytes are the 15 packed ones and the 8 of the trailer. The state offers both views,
    // and mixing them up would add the trailer to the last entry's data.
    EXPECT_EQ(st.dataWithTrailer.size(), 23u);
    EXPECT_EQ(st.data.all(), a.data());
}

TEST_F(EngineTest, DunArchiveGoesThroughItsOwnEngine) {
    auto a = workedExample(true);
    ASSERT_TRUE(open(a));
    EXPECT_EQ(window.TF, "DUN");
    // The entry is looked up in the DUN engine's own state, which proves that the archive was not
    // opened by the KEL engine.
    EXPECT_EQ(ModBinder().state().entries.size(), 1u);
    EXPECT_EQ(std::string(ModBinder().formatTraits().magic), "dun!");
}

TEST_F(EngineTest, CommentsWithStarsColonsAndLineBreaksComeBack) {
    auto a = workedExample();
    // The comment contains a star, a colon, line breaks and even the marker *Dec: that introduces
    // it in the header. The reader must stop looking for fields at the first marker and take the
    // rest as it stands.
    a.comment = "first * line: with\r\nsecond *Dec: line\r\n";
    ASSERT_TRUE(open(a));
    EXPECT_EQ(window.comment, a.comment);
    EXPECT_EQ(window.info.lbCom, ": Yes");
    EXPECT_EQ(window.rows.size(), 1u);
}

TEST_F(EngineTest, SeparatorAcrossReadChunksIsFound) {
    auto a = workedExample();
    // The file is searched in pieces of 1 MiB. A separator cut by the edge of a piece is missed
    // unless the end of one piece is looked at together with the start of the next.
    const std::size_t chunk = std::size_t{1} << 20;
    for (std::size_t straddle : {0u, 3u, 7u}) { // separator starting that many bytes before a chunk end
        SCOPED_TRACE(straddle);
        // The comment is emptied before the header is measured. Otherwise the long comment of the
        // previous round would be counted in fixed.
        a.comment.clear();
        const std::size_t fixed = 4 + 5 + a.header().size();
        // The separator follows the header, so its offset becomes chunk - straddle. With 3 it has
        // three characters in the first piece and five in the second, with 7 only its last
        // character is in the second, and with 0 it starts the second.
        a.comment = std::string(chunk - straddle - fixed, 'c');
        ASSERT_TRUE(open(a));
        // Only the lengths are compared, so that a failure does not print a text of about a
        // million characters.
        EXPECT_EQ(window.comment.size(), a.comment.size());
        // Extraction finds the data area on its own pass over the file, so the cut separator is
        // tried there too.
        ASSERT_TRUE(extractAll(a));
        EXPECT_EQ(readFile(dir / "out/pack/docs/abc.txt"), "abc");
    }
}

TEST_F(EngineTest, SavingAndRatioTexts) {
    kel_test::Archive a;
    a.entries = {{"big.txt", std::string(100000, 'x')}, {"empty.dat", ""}, {"readme", "y"}};
    ASSERT_TRUE(open(a));
    // The empty entry has no size to divide by, so its saving must be given as 0 % instead of
    // being computed.
    EXPECT_EQ(window.rows[1].texts[3], "0 %"); // empty entry
    EXPECT_EQ(window.rows[1].texts[1], "0");
    EXPECT_EQ(window.rows[0].texts[1], "100,000");
    EXPECT_EQ(window.rows[2].texts[5], "folder file");
    // The sizes add up to 100000 + 0 + 1. The saving of the whole archive is measured against the
    // file on disk, so header and trailer count against it.
    double total = 100001, file = static_cast<double>(fs::file_size(path));
    long per = std::lround((total - file) / total * 100);
    EXPECT_EQ(window.info.lbPer, std::to_string(per) + " %");
    // The saving is (8 - 7) / 8, exactly 12.5 %. The usual rounding away from zero would give 13,
    // so a switch to lround in this function would fail here.
    EXPECT_EQ(ratioText(8, 7), "12 %"); // 12.5 goes to the even neighbour
    EXPECT_EQ(ratioText(8, 5), "38 %"); // 37.5 too

    // With empty entries only, the total is 0 as well. The ratio texts and the width of the bar
    // must then take fixed values, since a division by the total is not possible.
    kel_test::Archive empty;
    empty.entries = {{"a.dat", ""}, {"b.dat", ""}};
    ASSERT_TRUE(open(empty));
    EXPECT_EQ(window.info.lbRatio, ": 0 %");
    EXPECT_EQ(window.info.lbPer, "0 %");
    EXPECT_EQ(window.info.barWidthTwips, 3600);
}

TEST(AttributeLettersTest, Table) {
    // The letters stand in the order R, H, S, A for the bits 1, 2, 4 and 32, so 35 = 1 + 2 + 32
    // gives RHA. Not every sum has letters: 3, 5 and 37 give an empty text, and so does the
    // unlisted bit 16.
    const std::pair<int, const char*> cases[] = {{1, "R"},    {2, "H"},   {4, "S"},     {32, "A"}, {33, "RA"},
                                                 {34, "HA"},  {35, "RHA"}, {36, "SA"},  {38, "HSA"}, {39, "RHSA"},
                                                 {0, ""},     {3, ""},     {5, ""},     {37, ""},  {16, ""}};
    for (auto [value, letters] : cases) EXPECT_EQ(AttributeLetters(static_cast<std::int16_t>(value)), letters) << value;
}

TEST_F(EngineTest, SizesOfTenMillionAndMore) {
    std::string big(10'000'001, '\0');
    // The repeating pattern keeps the data cheap to pack but not uniform, so a block written to
    // the wrong place changes the content.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 % 26));
    kel_test::Archive a;
    // The two numbers are the attribute and the packing level. Level 1 keeps packing ten million
    // bytes quick.
    a.entries = {{"big.bin", big, 32, 1}, {"tail.txt", "tail"}};
    ASSERT_TRUE(open(a));
    EXPECT_EQ(window.rows[0].texts[1], "10,000,001");
    // The size must be kept as plain digits. A conversion through a floating point text could
    // bring in an exponent or lose the last digit, which is why the size ends in 1.
    EXPECT_EQ(ModKEL2ND().state().lists.sz, "10000001?4?");
    ASSERT_TRUE(extractAll(a));
    EXPECT_EQ(readFile(dir / "out/pack/big.bin"), big);
    EXPECT_EQ(readFile(dir / "out/pack/tail.txt"), "tail");

    // Archives written earlier hold such sizes with an exponent.
    std::string header = a.header();
    // The 9 characters replaced are the eight digits and the closing question mark. 1.0000001E+07
    // is again 10000001, so the row must show the same number as before.
    header.replace(header.find("10000001?"), 9, "1.0000001E+07?");
    ASSERT_TRUE(open(a, a.assemble(header, a.data())));
    EXPECT_EQ(window.rows[0].texts[1], "10,000,001");
}

TEST_F(EngineTest, PasswordDigestAndClearField) {
    for (bool dun : {false, true}) {
        SCOPED_TRACE(dun);
        auto a = workedExample(dun);
        // The field holds a digest and not the password. The eight bytes passed along are fixed
        // here, so the field is the same in every run.
        a.passwordField = kel_test::digestField("open sesame", "\x01\x02\x03\x04\xA5\xB6\xC7\xD8");
        ui = {};
        ui.passwords = {"open sesame"};
        ASSERT_TRUE(open(a));
        EXPECT_EQ(ui.passwordPrompts, 1);
        ASSERT_EQ(ui.passwordPromptsSeen.size(), 1u);
        EXPECT_EQ(ui.passwordPromptsSeen[0].title, "Enter Password");
        EXPECT_TRUE(window.passwordPanelVisible);
        EXPECT_EQ(window.info.lbPass, ": Yes\r\n");
        // Opening must keep the field exactly as it was read, because an edit later compares it
        // with the archive and writes it back.
        EXPECT_EQ(engine(a).state().passwordField, a.passwordField);

        ui = {};
        // One letter differs in case, which must be enough to refuse the password.
        ui.passwords = {"open Sesame"};
        window.engineLog.clear();
        EXPECT_FALSE(open(a));
        // The rows stay empty after a refusal, so the names inside a protected archive are not
        // shown without its password.
        EXPECT_TRUE(window.rows.empty());
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0], (ScriptedInteraction::Message{MessageKind::Critical, "Caution",
                                                                 dun ? "Password Invalid!" : "Invalid Password!", false}));
        // Only the DUN engine notes the failed attempt in the log. The KEL engine leaves the log
        // empty.
        EXPECT_EQ(window.engineLog, dun ? "[Wrong]" : "");
        EXPECT_FALSE(ui.busyVisible);

        a.passwordField = "secret"; // written by earlier versions
        ui = {};
        ui.passwords = {"secret"};
        EXPECT_TRUE(open(a));
        ui = {};
        ui.passwords = {"Secret"};
        EXPECT_FALSE(open(a));
        // An empty script answers the prompt as if it had been cancelled. This counts as a failed
        // opening, just like a wrong password.
        ui = {}; // cancelled prompt
        EXPECT_FALSE(open(a));
    }
    // A one-character field is no password.
    auto a = workedExample();
    // An unprotected archive carries a one-character field too, namely "-". Length decides here,
    // so "x" must not bring up a prompt either.
    a.passwordField = "x";
    ui = {};
    EXPECT_TRUE(open(a));
    EXPECT_EQ(ui.passwordPrompts, 0);
}

TEST_F(EngineTest, ExtractAllWithWrongPasswordWritesNothing) {
    auto a = workedExample();
    a.passwordField = kel_test::digestField("right", "saltsalt");
    ui.passwords = {"wrong"};
    EXPECT_FALSE(extractAll(a));
    EXPECT_TRUE(ui.saw("Password Invalid"));
    // The password is checked before the target folder is made, so a refused extraction does not
    // even leave an empty pack folder.
    EXPECT_FALSE(fs::exists(dir / "out/pack"));
    ui = {};
    ui.passwords = {"right"};
    EXPECT_TRUE(extractAll(a));
    EXPECT_EQ(readFile(dir / "out/pack/docs/abc.txt"), "abc");
}

TEST_F(EngineTest, DamagedArchivesAreRefusedWithTheEngineMessages) {
    auto a = workedExample();
    a.entries.push_back({"b.txt", "bbbb"});
    const std::string good = a.bytes();
    std::string header = a.header();
    // Replaces the first match in the header and assembles the archive again around it. The result
    // passes the trailer check, so the altered field itself has to be noticed.
    auto reheader = [&](const std::string& from, const std::string& to) {
        std::string h = header;
        h.replace(h.find(from), from.size(), to);
        return a.assemble(h, a.data());
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string kelOpen, dunOpen; // message texts of OpenArchive
    };
    std::string changedTrailer = good;
    // The last character of the trailer is swapped for a different one whatever it was: a 0
    // becomes 1, anything else becomes 0.
    changedTrailer.back() = changedTrailer.back() == '0' ? '1' : '0';
    std::string changedData = good;
    // This is the second byte before the 8 byte trailer and so part of the packed data. The
    // trailer is left alone and no longer matches.
    changedData[changedData.size() - 10] ^= 0x40;
    std::string noSeparator = good;
    noSeparator.replace(noSeparator.find("*&%#@6&8"), 8, "*&%#@6&9");
    // Without a fresh trailer this case would be refused as no archive at all, and the search for
    // the separator would never be reached.
    noSeparator = kel_test::withFreshTrailer(noSeparator);
    // The cases fall into two groups. A trailer that does not match or a file that is too short
    // means this is not an archive, while a sound trailer around a faulty header gives an error
    // text. The huge size of 9000000000000000000 still fits a signed 64 bit number, but adding a
    // second one like it would overflow.
    const std::vector<Case> cases = {
        {"trailer changed", changedTrailer, "This file not KEL !!!", "This File Not DUN"},
        {"data byte changed", changedData, "This file not KEL !!!", "This File Not DUN"},
        {"no separator", noSeparator, "Error Occured : ", "Error : "},
        {"lists shorter than NUM", reheader("*NUM:2", "*NUM:3"), "Error Occured : ", "Error : "},
        {"NUM above 1001", reheader("*NUM:2", "*NUM:1002"), "Error Occured : ", "Error : "},
        {"NUM not a number", reheader("*NUM:2", "*NUM:zz"), "Error Occured : ", "Error : "},
        {"packed sizes beyond the data", reheader("*CSZ:15?", "*CSZ:99999999?"), "Error Occured : ", "Error : "},
        {"huge packed size", reheader("*CSZ:15?", "*CSZ:9000000000000000000?"), "Error Occured : ", "Error : "},
        {"negative size", reheader("*SZ:3?", "*SZ:-3?"), "Error Occured : ", "Error : "},
        {"too short", "KEL!", "This file not KEL !!!", "This File Not DUN"},
    };
    for (const auto& c : cases) {
        for (bool dun : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dun ? " DUN" : " KEL"));
            // The bytes of each case are built once from the KEL archive and given to both
            // engines. The copy only chooses the engine and the file name.
            kel_test::Archive kind = a;
            kind.dun = dun;
            ui = {};
            EXPECT_FALSE(open(kind, c.bytes));
            ASSERT_EQ(ui.messages.size(), 1u);
            const std::string& want = dun ? c.dunOpen : c.kelOpen;
            // Just the beginning is compared, since the error texts go on with a reason that
            // differs from case to case.
            EXPECT_EQ(ui.messages[0].text.substr(0, want.size()), want);
            EXPECT_EQ(ui.messages[0].kind, MessageKind::Critical);
            EXPECT_EQ(ui.messages[0].title, want.rfind("Error", 0) == 0 ? "Bramble" : "Caution");
            EXPECT_TRUE(window.rows.empty());
            EXPECT_FALSE(ui.busyVisible);
            // The path is shown even though the opening failed, while the list of entries stays
            // empty.
            EXPECT_EQ(window.txt, path.string());
        }
        // ExtractAll does not check the trailer; header faults stop it before anything is written.
        if (std::string(c.kelOpen).rfind("Error", 0) == 0) {
            ui = {};
            fs::remove_all(dir / "out");
            EXPECT_FALSE(extractAll(a, c.bytes));
            ASSERT_FALSE(ui.messages.empty());
            // The 21 characters are the fixed start of the message, including the line break. The
            // reason after it is left open.
            EXPECT_EQ(ui.messages.back().text.substr(0, 21), "Fail to extract -> \r\n");
            EXPECT_FALSE(fs::exists(dir / "out/pack/b.txt"));
        }
    }
}

TEST_F(EngineTest, EscapingNamesAreRefusedAndTheOthersExtracted) {
    kel_test::Archive a;
    // (A drive name such as "C:\\x" cannot stand in a header: ":" ends the name list.)
    a.entries = {{"..\\evil.txt", "evil"}, {"ok.txt", "fine"}, {"/abs.txt", "abs"},
                 {"sub\\..\\..\\up.txt", "up"}, {"docs\\z.txt", "zz"}};
    EXPECT_FALSE(extractAll(a));
    EXPECT_EQ(readFile(dir / "out/pack/ok.txt"), "fine");
    EXPECT_EQ(readFile(dir / "out/pack/docs/z.txt"), "zz");
    EXPECT_FALSE(fs::exists(dir / "out/evil.txt"));
    EXPECT_FALSE(fs::exists(dir / "up.txt"));
    EXPECT_FALSE(fs::exists(dir / "out/up.txt"));
    EXPECT_FALSE(fs::exists("/abs.txt"));
    EXPECT_TRUE(ui.saw("Entry [..\\evil.txt] was not extracted: its name points outside the target folder."));
    EXPECT_TRUE(ui.saw("Entry [/abs.txt] was not extracted: its name points outside the target folder."));
    EXPECT_FALSE(ui.saw("All files sucess extract!!"));
    // The run's last word says so instead of the success text.
    EXPECT_EQ(ui.messages.back().text, "Some entries were not extracted.");

    // ExtractEntry refuses an escaping output name as well.
    ASSERT_TRUE(open(a));
    ui = {};
    EXPECT_FALSE(ModKEL2ND().ExtractEntry("..\\evil.txt", "..\\evil.txt", dir / "out", false, ui));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    EXPECT_EQ(ui.messages.size(), 1u);
}

TEST_F(EngineTest, DamagedEntryIsReportedAndLeavesNoFile) {
    kel_test::Archive a;
    a.entries = {{"one.txt", std::string(5000, '1')}, {"two.txt", std::string(4000, '2')}, {"three.txt", "333"}};
    const std::string data = a.data();
    // The packed length of the first entry is also the offset of the second one in the data area.
    // The level must be the one the writer used, or the byte changed below would lie elsewhere.
    const std::size_t oneLen = kel_test::pack(a.entries[0].content, 6).size();
    std::string broken = data;
    broken[oneLen + 8] ^= 0x55; // inside the zlib stream of two.txt
    EXPECT_FALSE(extractAll(a, a.assemble(a.header(), broken)));
    EXPECT_TRUE(ui.saw("Entry [two.txt] is damaged and was not extracted."));
    EXPECT_FALSE(fs::exists(dir / "out/pack/two.txt"));
    // The neighbours come out whole because the position of an entry follows from the packed sizes
    // in the header and not from where the damaged stream stopped.
    EXPECT_EQ(readFile(dir / "out/pack/one.txt"), a.entries[0].content);
    EXPECT_EQ(readFile(dir / "out/pack/three.txt"), "333");
    // An entry is written under a temporary name first. After a failed one, no file with .part in
    // its name may remain.
    for (const auto& e : fs::directory_iterator(dir / "out/pack")) // no partial files either
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();

    // SZ that disagrees with the stream's length is damage too.
    std::string header = a.header();
    // The star in the search text keeps it from matching inside *CSZ:. The stream is intact and
    // gives 5000 bytes, so the header's 5001 alone makes the entry count as damaged.
    header.replace(header.find("*SZ:5000?"), 9, "*SZ:5001?");
    ui = {};
    fs::remove_all(dir / "out");
    EXPECT_FALSE(extractAll(a, a.assemble(header, data)));
    EXPECT_TRUE(ui.saw("Entry [one.txt] is damaged and was not extracted."));
    EXPECT_FALSE(fs::exists(dir / "out/pack/one.txt"));
    EXPECT_EQ(readFile(dir / "out/pack/two.txt"), a.entries[1].content);
}

TEST_F(EngineTest, ExtractAllAsksBeforeReplacingAndKeepsOffsets) {
    kel_test::Archive a;
    a.entries = {{"docs\\a.txt", "new a"}, {"empty.dat", ""}, {"b.txt", "new b"}};
    fs::create_directories(dir / "out/pack/docs");
    writeFile(dir / "out/pack/docs/a.txt", "old");
    // One answer is enough, because only docs/a.txt exists beforehand. Answering No skips that
    // file and is not a failure, so the call still returns true.
    ui.answers = {common::Answer::No};
    EXPECT_TRUE(extractAll(a));
    ASSERT_GE(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, "File [" + (dir / "out/pack/docs/a.txt").string() +
                                       "] is already exist !. Do you want to overwrite ?\r\nOld file size : 3 bytes\r\n"
                                       "New file size : 5 bytes");
    EXPECT_TRUE(ui.messages[0].question);
    EXPECT_EQ(readFile(dir / "out/pack/docs/a.txt"), "old");
    // b.txt comes after a skipped entry and an empty one. Its content is right only if the read
    // position moved past the skipped data as well.
    EXPECT_EQ(readFile(dir / "out/pack/b.txt"), "new b");
    EXPECT_TRUE(fs::exists(dir / "out/pack/empty.dat"));
    EXPECT_EQ(fs::file_size(dir / "out/pack/empty.dat"), 0u);
    EXPECT_EQ(ui.messages.back(),
              (ScriptedInteraction::Message{MessageKind::Information, "Bramble", "All files sucess extract!!", false}));
    a.dun = true;
    ui = {};
    // The files from the first run are still there, so this time every entry meets an existing
    // one. A default answer saves counting the questions.
    ui.defaultAnswer = common::Answer::Yes;
    EXPECT_TRUE(extractAll(a));
    EXPECT_EQ(readFile(dir / "out/pack/docs/a.txt"), "new a");
    EXPECT_TRUE(ui.saw("All files sucess extract!!!"));
}

TEST_F(EngineTest, ExtractEntryQuestionReadOnlyAndFirstOfTwoNames) {
    kel_test::Archive a;
    // The attribute 33 is 32 + 1, archive and read-only. The two entries named same.txt are there
    // to see which of them a name leads to.
    a.entries = {{"docs\\r.txt", "read only", 33}, {"same.txt", "first"}, {"same.txt", "second"}};
    ASSERT_TRUE(open(a));
    Engine& kel = ModKEL2ND();
    fs::create_directories(dir / "sel");
    ASSERT_TRUE(kel.ExtractEntry("docs\\r.txt", "r.txt", dir / "sel", true, ui));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "sel/r.txt").c_str(), &st), 0);
    // The read-only bit of the stored attribute turns into a missing write permission for the
    // owner. The next check reads it back through the platform layer.
    EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
    EXPECT_EQ(platform::fileAttributes(dir / "sel/r.txt") & 1, 1);

    ui.answers = {common::Answer::Yes};
    // The file now exists and is write-protected. After a Yes it must be replaced all the same.
    ASSERT_TRUE(kel.ExtractEntry("docs\\r.txt", "r.txt", dir / "sel", true, ui));
    // The messages were not reset since the first extraction, so a count of one also shows that
    // the first one finished without a word.
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "File [ " + (dir / "sel/r.txt").string() +
                                       " ] Already exist , Are You Sure To Overwrite ?\r\nLast file size : 9 bytes\r\n"
                                       "New file size : 9 bytes ");
    EXPECT_EQ(readFile(dir / "sel/r.txt"), "read only");

    ASSERT_TRUE(kel.ExtractEntry("same.txt", "same.txt", dir / "sel", false, ui));
    // With a name stored twice the first entry wins.
    EXPECT_EQ(readFile(dir / "sel/same.txt"), "first");

    ui = {};
    EXPECT_FALSE(kel.ExtractEntry("missing.txt", "missing.txt", dir / "sel", true, ui));
    ASSERT_EQ(ui.messages.size(), 1u);
    // The 35 characters end after the line break, just before the reason.
    EXPECT_EQ(ui.messages[0].text.substr(0, 35), "Fail to extract [missing.txt] -> \r\n");

    ui = {};
    // A folder that does not exist gets the same message as one that cannot be written to. No
    // entry is looked at in that case.
    EXPECT_FALSE(kel.ExtractEntry("same.txt", "same.txt", dir / "no such folder", true, ui));
    EXPECT_EQ(ui.messages.at(0), (ScriptedInteraction::Message{MessageKind::Critical, "Error",
                                                                (dir / "no such folder").string() +
                                                                    " : is Read Only . Please Change Folder!",
                                                                false}));
    a.dun = true;
    // The DUN engine has a state of its own, so the archive has to be opened there before its
    // ExtractEntry can find a name.
    ASSERT_TRUE(open(a));
    ui = {};
    EXPECT_FALSE(ModBinder().ExtractEntry("same.txt", "same.txt", dir / "nowhere", true, ui));
    EXPECT_EQ(ui.messages.at(0).text,
              (dir / "nowhere").string() + " : adalah unwriteable path !. Silahkan Pilih Lokasi yg bisa ditulisi");
    ui = {};
    EXPECT_FALSE(ModBinder().ExtractAll(path, dir / "nowhere", ui, log));
    EXPECT_EQ(ui.messages.at(0).text, (dir / "nowhere").string() + " : Is Read Only!!! Please Change Folder!!!");
}

TEST_F(EngineTest, ViewEntryFillsTheViewer) {
    kel_test::Archive a;
    a.entries = {{"notes\\hello.txt", "Hello world!"}};
    ASSERT_TRUE(open(a));
    EXPECT_TRUE(ModKEL2ND().ViewEntry("notes\\hello.txt", window, ui));
    // The caption shows only the last part of the entry's name, without its folder.
    EXPECT_EQ(window.viewer.caption, "Bramble >>>> [ hello.txt ]");
    EXPECT_EQ(window.viewer.statusPanel1, "12 bytes");
    EXPECT_EQ(window.viewer.text, "Hello world!");
    EXPECT_TRUE(window.viewer.visible);
    // The entry passes through a temporary file on its way to the viewer, and that file must be
    // gone when the call returns.
    EXPECT_FALSE(fs::exists(platform::workingFolder() / "x.temp"));

    a.dun = true;
    ASSERT_TRUE(open(a));
    ui = {};
    EXPECT_FALSE(ModBinder().ViewEntry("missing", window, ui));
    EXPECT_TRUE(ui.saw("The following error is  53 : File not found"));
}

TEST_F(EngineTest, EditEntryStartsTheEditorOrSaysItIsMissing) {
    kel_test::Archive a;
    a.entries = {{"docs\\memo.txt", "memo"}};
    ASSERT_TRUE(open(a));
    const char* oldPath = std::getenv("PATH");
    // The value is copied at once, because the pointer from getenv may no longer be valid after
    // setenv changes the variable.
    std::string savedPath = oldPath ? oldPath : "";
    fs::create_directories(dir / "bin");
    ::setenv("PATH", (dir / "bin").c_str(), 1);
    ::unsetenv("EDITOR");
    ::unsetenv("VISUAL");
    // PATH leads to an empty folder, and both variables that could name an editor are removed. No
    // program can be found, whatever is installed on the machine running the test.
    EXPECT_FALSE(ModKEL2ND().EditEntryInNotepad("docs\\memo.txt", ui));
    EXPECT_EQ(ui.messages.at(0), (ScriptedInteraction::Message{MessageKind::Critical, "Bramble",
                                                                "Bramble cant found notepad in your system !", false}));

    // A graphical editor: records the file it was given.
    fs::path editor = dir / "bin/mousepad";
    // The script calls cp by its full path, since PATH holds nothing but the test's own folder. It
    // copies the file it was given, which shows later that the editor received the right one.
    writeFile(editor, "#!/bin/sh\n/bin/cp \"$1\" \"" + (dir / "seen.txt").string() + "\"\n");
    fs::permissions(editor, fs::perms::owner_all);
    ui = {};
    EXPECT_TRUE(ModKEL2ND().EditEntryInNotepad("docs\\memo.txt", ui));
    EXPECT_EQ(readFile(platform::workingFolder() / "memo.txt$.temp"), "memo");
    // The editor runs on its own and the call does not wait for it. The loop looks for its output
    // up to 200 times at 10 ms, so for about 2 seconds.
    for (int i = 0; i < 200 && !fs::exists(dir / "seen.txt"); ++i) ::usleep(10000);
    EXPECT_EQ(readFile(dir / "seen.txt"), "memo");
    ::setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(EngineTest, NamesThatAreNotUtf8AreShownAsWindows1252) {
    kel_test::Archive a;
    a.entries = {{"caf\xE9.txt", "coffee"}};
    ASSERT_TRUE(open(a));
    EXPECT_EQ(window.rows[0].texts[0], "caf\xC3\xA9.txt");
    fs::create_directories(dir / "sel");
    // The name is passed as the window shows it, not as the archive stores it. The file on disk
    // gets the UTF-8 form as well.
    EXPECT_TRUE(ModKEL2ND().ExtractEntry("caf\xC3\xA9.txt", "caf\xC3\xA9.txt", dir / "sel", true, ui));
    EXPECT_EQ(readFile(dir / "sel/caf\xC3\xA9.txt"), "coffee");
}

TEST_F(EngineTest, StateOutlivesTheFileBeingReplaced) {
    kel_test::Archive a;
    a.entries = {{"a.txt", "original"}};
    ASSERT_TRUE(open(a));
    // Removing the file before writing the new one puts a different file under the same path.
    // Reading the path again would therefore find text that is no archive.
    fs::remove(path);
    writeFile(path, "something else entirely");
    fs::create_directories(dir / "sel");
    EXPECT_TRUE(ModKEL2ND().ExtractEntry("a.txt", "a.txt", dir / "sel", false, ui));
    EXPECT_EQ(readFile(dir / "sel/a.txt"), "original");
}

TEST_F(EngineTest, MutatedArchivesNeverCrash) {
    // Beyond not crashing: every failure is reported, nothing lands outside the target folder,
    // whatever is written is an original entry, and entries the damage did not touch come out whole.
    auto filesUnder = [](const fs::path& root) {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (!e.is_directory()) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    };
    auto reported = [&] {
        for (const auto& m : ui.messages)
            if (m.kind == MessageKind::Critical || m.kind == MessageKind::Warning) return true;
        return false;
    };
    for (bool dun : {false, true}) {
        kel_test::Archive a;
        a.dun = dun;
        a.comment = "c";
        a.entries = {{"x\\a.txt", std::string(3000, 'a')}, {"b.bin", "0123456789abcdef"}, {"e", ""}};
        const std::string good = a.bytes();
        const std::size_t dataStart = good.find("*&%#@6&8") + 8;
        std::vector<std::pair<std::size_t, std::size_t>> ranges; // each entry's packed bytes
        // The entries lie one after another without gaps, so each start is the sum of the packed
        // lengths before it. The length comes from packing the same content again at the entry's
        // own level.
        for (std::size_t i = 0, at = dataStart; i < a.entries.size(); ++i) {
            const auto n = kel_test::pack(a.entries[i].content, a.entries[i].level).size();
            ranges.emplace_back(at, n);
            at += n;
        }
        // A fixed seed makes a failing round repeatable. The trace gives its number.
        std::mt19937 rng(1234);
        for (int round = 0; round < 100; ++round) {
            SCOPED_TRACE(std::string(dun ? "DUN" : "KEL") + " round " + std::to_string(round));
            std::string bytes = good;
            // About one byte in a hundred is hit, at least one per round. The last 8 bytes are
            // spared, since the trailer is replaced in any case.
            for (std::size_t i = 0; i < bytes.size() / 100 + 1; ++i)
                bytes[rng() % (bytes.size() - 8)] = static_cast<char>(rng());
            // With the old trailer nearly every mutant would be turned away at the first check. A
            // matching one sends the damage on to the code that reads header and streams.
            bytes = kel_test::withFreshTrailer(bytes);
            ui = {};
            fs::remove_all(dir / "out");
            fs::remove_all(dir / "work");
            // The archive is written before the snapshot is taken. Otherwise the helpers, which
            // write the same file again, would make it look like something that escaped.
            put(bytes, dun ? "pack.dun" : "pack.kel");
            const auto outsideBefore = filesUnder(dir.path());
            const bool opened = open(a, bytes);
            EXPECT_TRUE(opened || reported());
            // Messages from the opening are dropped, so that a silent failure of the extraction
            // cannot hide behind them.
            ui = {};
            const bool extracted = extractAll(a, bytes);
            EXPECT_TRUE(extracted || reported());
            std::vector<fs::path> outside;
            // The slash at the end of each prefix matters: without it a file such as outside.txt
            // next to the out folder would pass as lying inside it.
            for (const auto& f : filesUnder(dir.path()))
                if (f.string().rfind((dir / "out").string() + "/", 0) != 0 &&
                    f.string().rfind((dir / "work").string() + "/", 0) != 0)
                    outside.push_back(f);
            EXPECT_EQ(outside, outsideBefore);
            for (const auto& f : filesUnder(dir / "out")) {
                const std::string content = readFile(f);
                // A file must equal some original entry, not necessarily the one it is named
                // after, because damage to the header can change names.
                EXPECT_TRUE(std::any_of(a.entries.begin(), a.entries.end(), [&](const auto& e) { return e.content == content; }))
                    << f;
            }
            // Once the header has changed, names, sizes and offsets may all differ, and nothing
            // can be said about what should come out.
            if (bytes.compare(0, dataStart, good, 0, dataStart) != 0) continue; // the header itself was hit
            const fs::path folder = dir / "out" / "pack";
            for (std::size_t i = 0; i < a.entries.size(); ++i)
                if (bytes.compare(ranges[i].first, ranges[i].second, good, ranges[i].first, ranges[i].second) == 0) {
                    // The stored name uses backslashes and is converted before it is looked up on
                    // disk. An entry whose own packed bytes are untouched must survive damage to
                    // its neighbours.
                    EXPECT_EQ(readFile(folder / common::entryToNative(a.entries[i].name)), a.entries[i].content)
                        << a.entries[i].name;
                }
        }
    }
}

TEST_F(EngineTest, DamageAnywhereInTheZlibStreamIsFoundForSmallAndLargeEntries) {
    // Small entries are inflated whole by our decoder, large ones stream through zlib: both must
    // refuse a spoilt header, body or Adler-32 trailer.
    std::string large((4u << 20) + 4096, '\0');
    std::uint32_t seed = 5;
    // The index is taken from the top bits of a simple generator and runs from 0 to 7. The
    // unsigned arithmetic wraps around by definition, so the text is the same in every run.
    for (auto& c : large) c = "abcdefgh \n"[(seed = seed * 1103515245u + 12345u) >> 28 & 7];
    for (const std::string& content : {std::string(5000, '1') + "tail", large}) {
        kel_test::Archive a;
        a.entries = {{"one.txt", content}, {"two.txt", "fine"}};
        const std::string data = a.data(), header = a.header();
        const std::size_t packed = kel_test::pack(content, 6).size();
        // The positions aim at the parts of the stream in turn: 4 and 5 are its two header bytes,
        // packed / 2 lies in the body, and packed - 4 and packed - 1 are the first and last byte
        // of the checksum.
        for (std::size_t at : {std::size_t{4}, std::size_t{5}, packed / 2, packed - 4, packed - 1}) {
            SCOPED_TRACE(std::to_string(content.size()) + " bytes, spoilt at " + std::to_string(at));
            std::string broken = data;
            broken[at] = static_cast<char>(broken[at] ^ 0x21);
            ui = {};
            fs::remove_all(dir / "out");
            // The archive is assembled around the broken data and the header still gives the right
            // sizes, so the fault has to show while the entry is unpacked.
            EXPECT_FALSE(extractAll(a, a.assemble(header, broken)));
            EXPECT_TRUE(ui.saw("Entry [one.txt] is damaged and was not extracted."));
            EXPECT_FALSE(fs::exists(dir / "out/pack/one.txt"));
            EXPECT_EQ(readFile(dir / "out/pack/two.txt"), "fine");
        }
        // The same archive without the spoilt byte has to extract completely. This ties the
        // failures above to that byte and not to the size or content of the entry.
        ui = {};
        fs::remove_all(dir / "out");
        EXPECT_TRUE(extractAll(a, a.assemble(header, data)));
        EXPECT_EQ(readFile(dir / "out/pack/one.txt"), content);
    }
}
