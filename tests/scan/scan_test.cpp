// The signature scanner on real KEL and DUN archives: the table, the check chain, marking and progress.
#include "scan/messages.h"
#include "scan/pieces.h"
#include "scan/scanner.h"
#include "scan_fixtures.h"

#include <gtest/gtest.h>

using common::ScriptedInteraction;
using scan_test::eicar;
using scan_test::Place;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

// A row that was never scanned has no text in the virus column and answers "(none)", which differs
// from the "None" that a scan writes for an unmarked row. A row number out of range throws from
// at().
std::string virusOf(const common::WindowModel& window, std::size_t row) {
    const auto& texts = window.rows.at(row).texts;
    return texts.size() > scan::kVirusColumn ? texts[scan::kVirusColumn] : std::string("(none)");
}

// Scans every row of the window with our engine and the given options.
std::optional<std::size_t> scanWindow(common::WindowModel& window, common::Interaction& ui,
                                      scan::ScanOptions options = {}, const scan::SignatureTable* table = nullptr,
                                      scan::AntivirusControl* control = nullptr,
                                      std::vector<std::string>* progress = nullptr) {
    // Built afresh on every call, so a USER.DAT written before the call is seen. It is used only
    // when the caller passes no table. Table and control are declared before the scanner and so
    // outlive it.
    scan::SignatureTable own;
    own.build(true);
    scan::Vigil vigil;
    const scan::Scanner scanner(table ? *table : own, control ? control : &vigil, options);
    // The result is empty when no archive is open, otherwise the number of marked rows. Only the
    // progress text is kept, and only for a caller that passed a list.
    return scan::scanAllRows(window, window.txt, scanner, ui, [progress](double, const std::string& text) {
        if (progress) progress->push_back(text);
    });
}

// A control that answers one fingerprint for every file and nothing else.
class FixedFingerprint final : public scan::AntivirusControl {
public:
    explicit FixedFingerprint(std::string fp) : fp_(std::move(fp)) {}
    std::optional<std::string> fingerprint(const fs::path& file, int) override {
        // Stays true once a file was there when asked, which shows that the scanner had put an
        // extracted copy on disk before calling the control.
        sawCopy = sawCopy || fs::exists(file);
        return fp_;
    }
    // Zero means nothing found, so with this control only the fingerprint or the scanner's own
    // document check can mark a row.
    int checkAlman(const fs::path&) override { return 0; }
    int checkScript(const fs::path&) override { return 0; }
    int checkDoubleExtension(const fs::path&) override { return 0; }
    bool sawCopy = false;

private:
    std::string fp_;
};

// The file lies beside the working folder, not in it, so it never counts as a leftover. A failed
// fingerprint becomes "", which no table row matches; each call overwrites the file of the one
// before.
std::string fingerprintOf(const Place& place, const std::string& content) {
    const fs::path file = place / "fp.bin";
    writeFile(file, content);
    return scan::Vigil().fingerprint(file, scan::kFingerprintMethod).value_or("");
}

// Scans a one-entry archive with every option on, then with `option` off; the row must end unmarked
// in its normal colour. Returns the first result.
std::string markedThenClearedWithout(const Place& place, const std::string& name, const std::string& content,
                                     bool scan::ScanOptions::*option) {
    // The content must trigger only the check that `option` governs. If a second check also marked
    // it, the row would not return to "None" in the second scan. Both scans use the same window,
    // so the second also has to undo the text and the red colour left by the first.
    kel_test::Archive a;
    a.entries = {{name, content}};
    ScriptedInteraction ui;
    auto window = place.open(a, "one.kel", ui);
    scanWindow(window, ui);
    const std::string first = virusOf(window, 0);
    scan::ScanOptions without;
    without.*option = false;
    scanWindow(window, ui, without);
    EXPECT_EQ(virusOf(window, 0), "None");
    EXPECT_FALSE(window.rows[0].red) << "a row marked before is reset when nothing is found";
    return first;
}

const std::string kCompound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

} // namespace

TEST(Scan, EicarIsMarkedInKelAndDunAndOneChangedByteIsNot) {
    for (bool dun : {false, true}) {
        SCOPED_TRACE(dun ? "DUN" : "KEL");
        Place place;
        std::string changed = eicar();
        // Turns the '4' at index 10 into '5'. The length stays 68 bytes, so only a comparison of
        // the exact content can tell the two files apart.
        changed[10] = static_cast<char>(changed[10] ^ 1);
        kel_test::Archive a;
        a.dun = dun;
        a.entries = {{"docs\\eicar.com", eicar()}, {"changed.com", changed}, {"readme.txt", "hello\n"}};
        ScriptedInteraction ui;
        auto window = place.open(a, dun ? "t.dun" : "t.kel", ui);
        ASSERT_EQ(window.rows.size(), 3u);
        auto marked = scanWindow(window, ui);
        ASSERT_TRUE(marked);
        // The count is of marked rows, not of rows scanned: 1 of 3 here.
        EXPECT_EQ(*marked, 1u);
        EXPECT_EQ(virusOf(window, 0), "EICAR-Test-File");
        EXPECT_TRUE(window.rows[0].red);
        EXPECT_EQ(virusOf(window, 1), "None");
        EXPECT_FALSE(window.rows[1].red);
        EXPECT_EQ(virusOf(window, 2), "None");
        // An opened window has seven columns; the scan appends the eighth, at index 7.
        ASSERT_EQ(window.columns.size(), 8u);
        EXPECT_EQ(window.columns[7].header, "Virus");
        EXPECT_EQ(window.columns[7].width, 133);
        // The text after << is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(ui.messages.empty()) << ui.texts_().front();
        EXPECT_EQ(place.leftovers(), 0u) << "every extracted copy is deleted";
    }
}

TEST(Scan, ADunFileOpenedAsKelIsScannedWithTheEngineThatHoldsIt) {
    Place place;
    kel_test::Archive a;
    a.dun = true;
    a.entries = {{"eicar.com", eicar()}};
    testing_support::writeFile(place / "odd.kel", a.bytes());
    ScriptedInteraction ui;
    common::WindowModel window;
    window.SetupduN();
    // Cleared first so that nothing an earlier test left in this state can decide the outcome.
    formats::ModBinder().state().clear();
    // The KEL engine is called directly because Place::open would choose the engine from `dun` and
    // so never meet the mismatch between the file's name and its content.
    ASSERT_TRUE(formats::ModKEL2ND().OpenArchive(place / "odd.kel", window, ui)); // as "/U" does
    scanWindow(window, ui);
    EXPECT_EQ(virusOf(window, 0), "EICAR-Test-File");
    EXPECT_TRUE(ui.messages.empty()) << ui.texts_().front();
}

TEST(Scan, EicarVariantsHaveRowsOfTheirOwn) {
    Place place;
    scan::SignatureTable table;
    table.build(false);
    // The lengths are 68, 69, 70 and 128 bytes. The fingerprint covers the whole file, so any
    // trailing byte changes it and each variant needs its own row. Two line feeds also make 70
    // bytes, but have no row and do not match.
    const std::string variants[] = {eicar(), eicar() + "\n", eicar() + "\r\n", eicar() + std::string(60, ' ')};
    for (const auto& v : variants) {
        SCOPED_TRACE(v.size());
        EXPECT_EQ(table.lookup(fingerprintOf(place, v)).value_or("-"), "EICAR-Test-File");
    }
    EXPECT_FALSE(table.lookup(fingerprintOf(place, eicar() + "\n\n")));
    // The first 16 hexadecimal digits, in capitals, of the SHA-256 of the 68 bytes.
    EXPECT_EQ(fingerprintOf(place, eicar()), "275A021BBFB6489E");
}

TEST(Scan, TheTableKeepsItsTellingRowsAndTheFirstRowWins) {
    scan::SignatureTable table;
    table.build(false);
    // A row reads fingerprint, "|", name. Rows 3, 43 and 68 carry the same fingerprint, so their
    // order decides the name: a lookup stops at row 3 and answers "Andung.A". Moving rows would
    // change results.
    EXPECT_EQ(table.row(0), "26434B0E323BD68A|0 Bug.A");
    EXPECT_EQ(table.row(3), "29824EE190106B1|Andung.A");
    EXPECT_EQ(table.row(8), "159BBCD70|Binar");
    EXPECT_EQ(table.row(43), "29824EE190106B1|Trojan.vb");
    EXPECT_EQ(table.row(68), "29824EE190106B1|Exploria");
    EXPECT_EQ(table.row(125), "2B91F3F624E9C239|A Letter");
    EXPECT_EQ(table.row(6), "");
    // The built-in rows end at 125; without an external database the place after them stays empty.
    EXPECT_EQ(table.row(126), "");
    EXPECT_FALSE(table.lookup("")) << "empty rows never match";

    // Through the whole scan: a file with the fingerprint of rows 3, 43 and 68.
    Place place;
    kel_test::Archive a;
    a.entries = {{"a.bin", "anything"}};
    ScriptedInteraction ui;
    auto window = place.open(a, "t.kel", ui);
    // Stands in for a file whose content would give this fingerprint, so the duplicate rows can be
    // tried through extraction, lookup and marking with arbitrary content.
    FixedFingerprint control("29824EE190106B1");
    scanWindow(window, ui, {}, &table, &control);
    EXPECT_EQ(virusOf(window, 0), "Andung.A");
    EXPECT_TRUE(control.sawCopy);
}

TEST(Scan, ExternalDatabaseRows) {
    // What stands before the first ";" is a heading and is dropped, here "x"; the pieces after it
    // become the rows.
    EXPECT_EQ(scan::parseExternalDatabase("x;AB12|Test;CD34|Other"), (std::vector<std::string>{"AB12|Test", "CD34|Other"}));
    // Items separated by commas and line ends, trimmed and unquoted, then joined.
    EXPECT_EQ(scan::parseExternalDatabase("  \"x;AB12|Te\" , st\r\n\";CD34|Oth,er\"\n"),
              (std::vector<std::string>{"AB12|Test", "CD34|Oth,er"}));
    // Without a ";" the whole text is heading and leaves no rows.
    EXPECT_TRUE(scan::parseExternalDatabase("no rows here").empty());

    scan::SignatureTable table;
    table.buildWith("x;AB12|Test;CD34|Other");
    EXPECT_EQ(table.externalCount(), 2u);
    // External rows follow directly on built-in row 125, so the first is 126.
    EXPECT_EQ(table.row(126), "AB12|Test");
    EXPECT_EQ(table.row(127), "CD34|Other");
    EXPECT_EQ(table.lookup("CD34").value_or("-"), "Other");
    EXPECT_FALSE(table.lookup("CD34", false)) << "external rows left out";
    EXPECT_FALSE(table.lookup("x"));

    // A row without "|" never marks, and ends the walk: the named row after it is not reached.
    table.buildWith(";EF56;EF56|Later");
    // The text starts with ";", so its heading is empty and the rows are "EF56" and "EF56|Later".
    // Each buildWith replaces the external rows of the one before.
    EXPECT_FALSE(table.lookup("EF56"));

    // Room for 375 external rows; the rest are not used.
    std::string many = "head";
    // Row i gets the key 1000 + i and the place 126 + i. The last that fits is i = 374, key 1374
    // at place 500; key 1375 is the first of the 25 dropped.
    for (int i = 0; i < 400; ++i) many += ";" + std::to_string(1000 + i) + "|Row" + std::to_string(i);
    table.buildWith(many);
    EXPECT_EQ(table.externalCount(), 375u);
    EXPECT_EQ(table.droppedExternalRows(), 25u);
    EXPECT_EQ(table.row(500), "1374|Row374");
    EXPECT_FALSE(table.lookup("1375"));
}

TEST(Scan, UserDatFromTheConfigurationFolderFirstRowWins) {
    Place place;
    const std::string content = "a harmless file the user knows as bad";
    const std::string fp = fingerprintOf(place, content);
    // The heading "list" precedes the first ";", and the second line brings its own ";" so that
    // the joined text still parts into two rows. The file has to exist before the scan, which
    // reads it while building the table.
    writeFile(place.home() / "USER.DAT", "list;" + fp + "|First Name\r\n;" + fp + "|Second Name\r\n");
    // Both scans build the table with the external rows in it, so the second result shows that the
    // scanner itself passes them over when readExternal is off.
    EXPECT_EQ(markedThenClearedWithout(place, "known.bin", content, &scan::ScanOptions::readExternal), "First Name");
}

TEST(Scan, SizeFilterStopsAboveTenMillionNineHundredNinetyNineThousand) {
    Place place;
    // Compound documents disguised as screen savers; the text lies across the 1 MiB piece boundary
    // in the second, so the search has to join pieces.
    auto document = [](std::size_t bytes, std::size_t textAt) {
        // The text replaces exactly 15 filler bytes, so the size stays the one asked for; one byte
        // more or less would move the file across the limit under test.
        std::string d = kCompound + std::string(bytes - kCompound.size(), '\0');
        d.replace(textAt, 15, "Word.Document.8");
        return d;
    };
    kel_test::Archive a;
    // 10,999,999 bytes is still scanned and 11,000,000 is not. In the second file the text starts
    // at 1,048,569, so "Word.Do" ends the first MiB and "cument.8" begins the next.
    a.entries = {{"small.scr", document(10'999'999, 5'000'000)}, {"large.scr", document(11'000'000, (1u << 20) - 7)}};
    ScriptedInteraction ui;
    auto window = place.open(a, "t.kel", ui);
    scanWindow(window, ui);
    EXPECT_EQ(virusOf(window, 0), "Infected Doc8");
    EXPECT_EQ(virusOf(window, 1), "None");
    EXPECT_EQ(place.leftovers(), 0u) << "a copy the filter skips is deleted too";

    scan::ScanOptions noFilter;
    noFilter.sizeFilter = false;
    scanWindow(window, ui, noFilter);
    // Shows that the earlier "None" came from the size alone. It is also the only scan here that
    // searches across the boundary, since the filter skipped this file before.
    EXPECT_EQ(virusOf(window, 1), "Infected Doc8");
    EXPECT_EQ(place.leftovers(), 0u);
}

TEST(Scan, DocumentCheck) {
    Place place;
    struct Case {
        const char* name;
        std::string content;
        bool marked;
    };
    // Name and content both count: a .doc may hold the document text, and the same text in a .scr
    // marks it whatever its letter case. Another version number, as in Document.6, does not match.
    const Case cases[] = {
        {"letter.scr", kCompound + "....word.DOCUMENT.8....", true},
        {"letter.doc", kCompound + "....Word.Document.8....", false},
        {"letter.exe", kCompound + "....Word.Document.6....", false},
        {"letter.com", "....Word.Document.8....", false},
        // Without regard to case in the 8-bit code page: the small forms of the signature's letters match too.
        {"letter.exe", std::string("\xF0\xEF\x11\xC0\xA1\xB1\x1A\xC1", 8) + "Word.Document.8", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.marked));
        writeFile(place / c.name, c.content);
        EXPECT_EQ(scan::isDisguisedDocument(place / c.name), c.marked);
    }
    scan::SignatureTable table;
    table.build(false);
    writeFile(place / "letter.scr", cases[0].content);
    scan::ScanOptions noDoc;
    noDoc.infectedDoc = false;
    // The other checks ask the control; this one reads the file itself. checkChain answers "" when
    // nothing is found, and it is the row that then shows "None".
    EXPECT_EQ(scan::Scanner(table, nullptr).checkChain(place / "letter.scr"), "Infected Doc8")
        << "without a control the document check still marks";
    EXPECT_EQ(scan::Scanner(table, nullptr, noDoc).checkChain(place / "letter.scr"), "");
}

TEST(Scan, UnknownVirusOptionOffSkipsScriptAndDoubleExtension) {
    Place place;
    const std::string script = "Set fso = CreateObject(\"Scripting.FileSystemObject\")\r\n"
                               "fso.CopyFile WScript.ScriptFullName, \"C:\\love.vbs\"\r\n";
    kel_test::Archive a;
    // The first entry satisfies both checks and must come out as "VBS Malscript", which fixes the
    // order: script before double extension. The second has only the telling name.
    a.entries = {{"photo.jpg.pif", script}, {"holiday.jpg.pif", "plain bytes"}, {"notes.txt.vbs", script}};
    ScriptedInteraction ui;
    auto window = place.open(a, "t.kel", ui);
    scanWindow(window, ui);
    EXPECT_EQ(virusOf(window, 0), "VBS Malscript");
    EXPECT_EQ(virusOf(window, 1), "Double Extension");
    EXPECT_EQ(virusOf(window, 2), "VBS Malscript");

    // One option governs both checks, so all three rows lose their marks in the second scan.
    scan::ScanOptions noUnknown;
    noUnknown.unknownVirus = false;
    scanWindow(window, ui, noUnknown);
    for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(virusOf(window, r), "None");
        EXPECT_FALSE(window.rows[r].red);
    }
    EXPECT_EQ(window.columns.size(), 8u) << "the column is added once";
}

TEST(Scan, ProgressOfThreeEntries) {
    Place place;
    kel_test::Archive a;
    a.entries = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
    ScriptedInteraction ui;
    auto window = place.open(a, "t.kel", ui);
    std::vector<std::string> progress;
    scanWindow(window, ui, {}, nullptr, nullptr, &progress);
    // The share after each entry is rounded to two decimals, 1/3 to 33.33 and 2/3 to 66.67.
    // Trailing zeros are left out, as in 100 and 12.5.
    EXPECT_EQ(progress, (std::vector<std::string>{"Progress . . [ 33.33 % ]", "Progress . . [ 66.67 % ]",
                                                  "Progress . . [ 100 % ]"}));
    EXPECT_EQ(scan::progressText(12.5), "Progress . . [ 12.5 % ]");
}

TEST(Scan, AlmanHeuristic) {
    Place place;
    using scan_test::kReadWrite;
    using scan_test::kReadWriteExecute;
    using scan_test::peProgram;
    struct Case {
        const char* what;
        std::string content;
        int answer;
    };
    // Sections are 0x1000 bytes long and start at 0x1000, so with two of them the last covers
    // 0x2000 to 0x2FFF and holds entry 0x2100. An entry at 0x5000 lies past the 0x3000 image and
    // is enough whatever the flags. Cutting at 0x100 ends the file inside the optional header,
    // before the section table at 0x178.
    const Case cases[] = {
        {"entry in the last section, writable and executable", peProgram(0x2100, 0x3000, kReadWriteExecute), -1},
        {"entry past the end of the image", peProgram(0x5000, 0x3000, kReadWrite), -1},
        {"entry in the first section", peProgram(0x1100, 0x3000, kReadWriteExecute), 0},
        {"last section not executable", peProgram(0x2100, 0x3000, kReadWrite), 0},
        {"one section only, read and execute", peProgram(0x1100, 0x2000, 0x60000020u, 1), 0},
        {"not a program", std::string(2000, 'x'), 0},
        {"cut short", peProgram(0x2100, 0x3000, kReadWriteExecute).substr(0, 0x100), 0},
    };
    scan::Vigil vigil;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(place / "prog.exe", c.content);
        EXPECT_EQ(vigil.checkAlman(place / "prog.exe"), c.answer);
    }
    // The name has no second extension, so with this option off no other check marks the entry.
    EXPECT_EQ(markedThenClearedWithout(place, "setup.exe", cases[0].content, &scan::ScanOptions::infectedExe),
              "Infected By Alman.A/B");
}

TEST(Scan, ScriptCheckNeedsTwoConstructs) {
    Place place;
    struct Case {
        const char* what;
        std::string content;
        bool found;
    };
    const std::string mailer = "Set ol = CreateObject(\"Outlook.Application\")\nSet m = ol.GetNameSpace(\"MAPI\")\n"
                               "For Each l In m.AddressLists\n";
    // A script is reported when it creates an object, by CreateObject or ActiveXObject, and holds
    // two of the constructs in any letter case. Two constructs without a creation are not enough,
    // and a single zero byte makes the same mailer count as binary.
    const Case cases[] = {
        {"mass mailer", mailer, true},
        {"self copy in JScript", "var f = new ActiveXObject('SCRIPTING.FileSystemObject');\n"
                                 "f.copyFile(WScript.ScriptFullName, 'x.js');", true},
        {"one construct", "Set fso = CreateObject(\"Scripting.FileSystemObject\")\n", false},
        {"constructs without creating objects", "outlook.application and regwrite in prose", false},
        {"binary content", std::string("\0", 1) + mailer, false},
    };
    scan::Vigil vigil;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(place / "s.vbs", c.content);
        EXPECT_EQ(vigil.checkScript(place / "s.vbs") != 0, c.found);
    }
    // The constructs may lie far apart and across pieces.
    writeFile(place / "long.vbs", "CreateObject(\"Outlook.Application\")" + std::string(3u << 20, ' ') + "RegWrite");
    // 3 MiB of blanks separate the two constructs, so a check that looked at each piece alone
    // would miss the pair.
    EXPECT_NE(vigil.checkScript(place / "long.vbs"), 0);
}

TEST(Scan, DoubleExtensionCheck) {
    struct Case {
        const char* name;
        int answer;
    };
    // The last extension must be that of a program and the one before it a known file type, so
    // "my.program.exe" passes. Blanks and extra dots between the two are ignored; "exe" without a
    // dot has no extension at all.
    const Case cases[] = {
        {"photo.jpg.exe", -1},    {"readme.txt          .scr", -1}, {"Archive.ZIP.Com", -1}, {"song.mp3.pif", -1},
        {"setup.exe", 0},          {"photo.jpg", 0},                 {"my.program.exe", 0},   {"exe", 0},
        {"report.doc...exe", -1},
    };
    scan::Vigil vigil;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test creates none of these files: the answer comes from the name alone.
        EXPECT_EQ(vigil.checkDoubleExtension(fs::path("/tmp") / c.name), c.answer);
    }
}

TEST(Scan, FingerprintMethod) {
    Place place;
    writeFile(place / "abc", "abc");
    scan::Vigil vigil;
    // SHA-256("abc") = ba7816bf8f01cfea...
    EXPECT_EQ(vigil.fingerprint(place / "abc", 202).value_or(""), "BA7816BF8F01CFEA");
    // An unknown method and an unreadable file both give an empty optional, not an empty string,
    // so a caller can tell failure from a value.
    EXPECT_FALSE(vigil.fingerprint(place / "abc", 7));
    EXPECT_FALSE(vigil.fingerprint(place / "missing", 202));
}

TEST(Scan, DamagedEntryKeepsNoneAfterTheExtractorsMessageAndTheScanGoesOn) {
    Place place;
    kel_test::Archive a;
    a.entries = {{"bad.com", eicar()}, {"eicar.com", eicar()}};
    std::string bytes = a.bytes();
    // Spoil the first entry's zlib stream (just past the separator and its length prefix), keep the trailer right.
    const std::size_t data = bytes.find("*&%#@6&8") + 8;
    // XOR with a value other than zero is certain to change the byte, and the length stays the
    // same, so the second entry keeps its offset.
    bytes[data + 6] = static_cast<char>(bytes[data + 6] ^ 0x55);
    bytes[data + 7] = static_cast<char>(bytes[data + 7] ^ 0x55);
    // With the trailer made to fit the changed bytes the archive still opens, and the damage shows
    // only when the entry is extracted. Place::open writes the archive's own bytes, so this file
    // is written and opened by hand.
    testing_support::writeFile(place / "t.kel", kel_test::withFreshTrailer(bytes));
    ScriptedInteraction ui;
    common::WindowModel window;
    window.SetupduN();
    ASSERT_TRUE(formats::ModKEL2ND().OpenArchive(place / "t.kel", window, ui));
    scanWindow(window, ui);
    // Both entries hold the same content, so it is the failed extraction that keeps this row at
    // "None"; the message is what sets it apart from a row that was scanned.
    EXPECT_EQ(virusOf(window, 0), "None");
    EXPECT_EQ(virusOf(window, 1), "EICAR-Test-File");
    EXPECT_TRUE(ui.saw("Entry [bad.com] is damaged and was not extracted.")) << ::testing::PrintToString(ui.texts_());
    EXPECT_EQ(place.leftovers(), 0u);
}

TEST(Scan, NoArchiveAndMenuChecks) {
    Place place;
    common::WindowModel window;
    window.SetupduN();
    ScriptedInteraction ui;
    scan::SignatureTable table;
    table.build(false);
    // An empty path gives an empty result rather than a count of 0, and the scan stops before it
    // adds the column, so the window keeps its seven.
    EXPECT_FALSE(scan::scanAllRows(window, "", scan::Scanner(table, nullptr), ui, {}));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], (ScriptedInteraction::Message{common::MessageKind::Critical, "Bramble",
                                                            "Please open DuN archive first to be scanned !", false}));
    EXPECT_EQ(window.columns.size(), 7u);

    struct Case {
        std::string kind;
        bool archiveThere;
        bool external;
        std::optional<ScriptedInteraction::Message> message;
    };
    using MK = common::MessageKind;
    const ScriptedInteraction::Message zip{MK::Warning, "Not Support", "This feature for KeL or DuN Archive only!!!", false};
    // An archive of another kind is refused although the file is there. For KEL and DUN the file
    // must exist; the two messages differ in their capitals and are compared exactly.
    const Case cases[] = {
        {"ZIP", true, false, zip},
        {"RAR", true, true, zip},
        {"KEL", false, false, ScriptedInteraction::Message{MK::Information, "Open First", "Please Open Archive First....!!!", false}},
        {"DUN", false, true, ScriptedInteraction::Message{MK::Information, "Open First", "Please open archive first....!!!", false}},
        {"KEL", true, false, std::nullopt},
        {"DUN", true, true, std::nullopt},
    };
    writeFile(place / "a.kel", "KEL!");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + (c.external ? " external" : " built-in"));
        ScriptedInteraction check;
        common::WindowModel w;
        w.TF = c.kind;
        // Without an archive the path stays empty. The kind is taken from TF and not from the
        // file, which is why a.kel also serves the DUN case.
        if (c.archiveThere) w.txt = (place / "a.kel").string();
        EXPECT_EQ(scan::menuCheck(w, c.external, check), !c.message);
        if (c.message) {
            ASSERT_EQ(check.messages.size(), 1u);
            EXPECT_EQ(check.messages[0], *c.message);
        } else {
            EXPECT_TRUE(check.messages.empty());
        }
    }
}

TEST(Scan, StreamSearchFindsNeedlesAcrossEveryPieceBoundary) {
    // The text ends with the last character of "CreateOBJECT(", so that needle must be found
    // without any further piece to push it out.
    const std::string text = std::string(40, 'x') + "Scripting.FileSystemObject" + std::string(7, 'y') +
                             std::string("\xD0\xCF\x11\xE0", 4) + "CreateOBJECT(";
    // The needles are written in small letters because the text is folded before the comparison;
    // the bytes above 0x7F are left alone by the ASCII fold and must match exactly.
    const std::vector<std::string> needles{"scripting.filesystemobject", std::string("\xD0\xCF\x11\xE0", 4),
                                           "createobject(", "absent"};
    // Sizes run from single bytes, where every needle is split, up to the whole text in one feed.
    for (std::size_t pieceBytes = 1; pieceBytes <= text.size(); ++pieceBytes) {
        SCOPED_TRACE(pieceBytes);
        scan::StreamSearch search(needles, scan::asciiFold());
        for (std::size_t at = 0; at < text.size(); at += pieceBytes) search.feed(std::string_view(text).substr(at, pieceBytes));
        EXPECT_TRUE(search.found(0));
        EXPECT_TRUE(search.found(1));
        EXPECT_TRUE(search.found(2));
        EXPECT_FALSE(search.found(3));
        // Counts the different needles found, so the absent one leaves 3 of 4.
        EXPECT_EQ(search.foundCount(), 3u);
    }
}

TEST(Scan, WatchingTheContentAnswersAsReadingTheFile) {
    using scan_test::kReadWriteExecute;
    using scan_test::peProgram;
    Place place;
    // A program whose PE header lies far into the file, and one whose header starts inside the DOS header.
    const std::string program = peProgram(0x2100, 0x3000, kReadWriteExecute);
    std::string far = program.substr(0, 64) + std::string(100000 - 64, '\0') + program.substr(0x80);
    // 100000 is 0x000186A0, stored with the low byte first in the field at 0x3C.
    far[0x3C] = '\xA0', far[0x3D] = '\x86', far[0x3E] = '\x01', far[0x3F] = '\0'; // 100000
    // The PE header now starts at 0x20, so the offset field at 0x3C lies inside it, 4 bytes into
    // the optional header. Writing 0x20 there leaves the entry point and the image size, at 16 and
    // 56, untouched.
    std::string near = program.substr(0, 0x20) + program.substr(0x80);
    near[0x3C] = '\x20', near[0x3D] = '\0', near[0x3E] = '\0', near[0x3F] = '\0';
    const std::string mailer = "Set ol = CreateObject(\"Outlook.Application\")\nSet m = ol.GetNameSpace(\"MAPI\")\n";
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"EICAR", eicar()},
        {"infected program", program},
        {"PE header far in", far},
        {"PE header inside the DOS header", near},
        {"cut short", program.substr(0, 0x100)},
        {"healthy program", peProgram(0x1100, 0x3000, kReadWriteExecute)},
        {"mass mailer", mailer},
        {"constructs before the object is created", "regwrite x\n" + std::string(9000, ' ') + mailer.substr(0, 44)},
        {"one construct", "CreateObject(\"Outlook.Application\")"},
        {"binary script", std::string(100, 'x') + std::string("\0", 1) + mailer},
        {"empty", ""},
    };
    scan::Vigil vigil;
    for (const auto& c : cases) {
        writeFile(place / "f.bin", c.content);
        // The answers read from the file are the measure for every way of cutting the same content
        // into pieces below.
        const auto fingerprint = vigil.fingerprint(place / "f.bin", scan::kFingerprintMethod);
        const int alman = vigil.checkAlman(place / "f.bin"), script = vigil.checkScript(place / "f.bin");
        // For the empty content the last size is 0, but the feeding loop then never runs, so it
        // cannot hang; a watch that was fed nothing must answer like an empty file.
        for (std::size_t pieceBytes : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{4096}, c.content.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(pieceBytes));
            // A watch gathers state from what it is fed, so each piece size needs a new one.
            auto watch = vigil.watchContent({});
            ASSERT_TRUE(watch);
            const bool whole = pieceBytes == c.content.size();
            for (std::size_t at = 0; at < c.content.size(); at += pieceBytes)
                watch->feed(std::string_view(c.content).substr(at, pieceBytes), whole);
            EXPECT_EQ(watch->fingerprint(scan::kFingerprintMethod), fingerprint);
            EXPECT_FALSE(watch->fingerprint(7));
            EXPECT_EQ(watch->checkAlman(), alman);
            EXPECT_EQ(watch->checkScript(), script);
        }
    }
    // The rules themselves, through the file.
    writeFile(place / "far.exe", far);
    writeFile(place / "near.exe", near);
    // The comparisons above would also hold if both ways erred alike, so the expected answers are
    // stated here.
    EXPECT_EQ(vigil.checkAlman(place / "far.exe"), -1);
    EXPECT_EQ(vigil.checkAlman(place / "near.exe"), -1);
    // Index 7 is the case with "regwrite" 9000 blanks ahead of the object creation; keep the index
    // in step when adding cases. The order of the two must not matter.
    writeFile(place / "late.vbs", cases[7].content);
    EXPECT_NE(vigil.checkScript(place / "late.vbs"), 0);
}

TEST(Scan, OneWorkerAndManyMarkTheSameRowsWithTheSameMessages) {
    Place place;
    kel_test::Archive a;
    const std::string script = "Set fso = CreateObject(\"Scripting.FileSystemObject\")\r\nfso.CopyFile WScript.ScriptFullName, \"x\"\r\n";
    // big.bin holds 5 MiB, so with four workers readme.txt may be finished before it. Results,
    // messages and progress still have to come in row order.
    a.entries = {{"bad.com", eicar()}, {"eicar.com", eicar()}, {"a.vbs", script},
                 {"photo.jpg.exe", "MZ"}, {"big.bin", std::string(5u << 20, 'q')}, {"readme.txt", "hello"}};
    std::string bytes = a.bytes();
    const std::size_t data = bytes.find("*&%#@6&8") + 8;
    bytes[data + 6] = static_cast<char>(bytes[data + 6] ^ 0x55);
    testing_support::writeFile(place / "t.kel", kel_test::withFreshTrailer(bytes));
    std::vector<std::string> results[2], messages[2], progress[2];
    for (int run = 0; run < 2; ++run) {
        testing_support::ScopedEnv env;
        env.set("BRAMBLE_THREADS", run == 0 ? "1" : "4");
        ScriptedInteraction ui;
        common::WindowModel window;
        window.SetupduN();
        ASSERT_TRUE(formats::ModKEL2ND().OpenArchive(place / "t.kel", window, ui));
        // Drops whatever opening the archive reported, so the lists compared below hold only the
        // messages of the scan.
        ui = {};
        scanWindow(window, ui, {}, nullptr, nullptr, &progress[run]);
        for (std::size_t r = 0; r < window.rows.size(); ++r) results[run].push_back(virusOf(window, r));
        messages[run] = ui.texts_();
    }
    EXPECT_EQ(results[0], (std::vector<std::string>{"None", "EICAR-Test-File", "VBS Malscript", "Double Extension",
                                                    "None", "None"}));
    // Only the run with one worker is checked against fixed values; the other has to equal it.
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(messages[1], messages[0]);
    // The one message comes from the damaged first entry, so the comparison above was not between
    // two empty lists.
    ASSERT_EQ(messages[0].size(), 1u);
    EXPECT_EQ(progress[1], progress[0]);
    EXPECT_EQ(place.leftovers(), 0u);
}
