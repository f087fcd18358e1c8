// The binding's small parts: library loading, text and BSTR conversion, names, the volume
// streams and the self-extracting search.
#include "sevenzip/streams.h"
#include "plugin_support.h"

#include "common/interaction.h"

#include <sys/resource.h>

#include <csignal>

using namespace hatch;
using namespace hatch_test;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

TEST(Library, MissingLibraryGivesTheLoadMessage) {
    // The second candidate is zlib, which has no CreateObject export, so a library that loads is
    // still refused when that function is absent. Either way the user gets the one message checked
    // below.
    setLibraryCandidatesForTesting({"/nonexistent/7z.so", "/usr/lib/x86_64-linux-gnu/libz.so.1"});
    try {
        TSevenZip zip;
        ADD_FAILURE() << "component made without the library";
    } catch (const LibraryLoadError& e) {
        EXPECT_STREQ(e.what(), "Could not load CreateObject function from 7za.dll\r\nPerhaps 7za.dll not found");
    }
    // The candidate list is shared by the whole process, so it has to be reset before anything
    // else makes a component. The construction that follows shows that an empty list restores a
    // working lookup.
    setLibraryCandidatesForTesting({});
    EXPECT_NO_THROW(TSevenZip zip);
}

// The library's wide characters take 4 bytes here, so "abc" has a prefix of 3 * 4 = 12; the
// terminating zero at s[3] is not counted. The prefix sits in the 4 bytes before the pointer,
// which is why the string has to go back through freeBstr.
TEST(Abi, BstrCarriesTheByteLengthPrefix) {
    hatch::abi::BSTR s = hatch::abi::allocBstr(u"abc");
    std::uint32_t prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 12u);
    EXPECT_EQ(s[3], 0);
    hatch::abi::freeBstr(s);
}

TEST(Abi, NamesTravelAsUtf16Units) {
    const std::string name = "caf\xC3\xA9 \xF0\x9F\x98\x80";
    const auto units = hatch::abi::utf8ToUtf16(name);
    // Five characters of one unit (c, a, f, é, space) and one surrogate pair make 7. For U+1F600
    // the rest after subtracting 0x10000 is 0xF600: its upper ten bits give 0xD800 + 0x3D =
    // 0xD83D, its lower ten 0xDC00 + 0x200 = 0xDE00.
    ASSERT_EQ(units.size(), 7u);
    EXPECT_EQ(units[5], 0xD83D);
    EXPECT_EQ(units[6], 0xDE00);
    EXPECT_EQ(hatch::abi::utf16ToUtf8(units), name);
    EXPECT_EQ(hatch::abi::utf16ToUtf8(hatch::abi::toLibraryWide(name).c_str()), name);
    // 0xFF cannot occur in UTF-8. It turns into U+FFFD (EF BF BD) and the text before it is kept,
    // so a malformed name is altered but not rejected.
    EXPECT_EQ(hatch::abi::utf16ToUtf8(hatch::abi::utf8ToUtf16("a\xFF")), "a\xEF\xBF\xBD");
}

TEST(Names, VolumeNumbersExtensionsAndErrorTexts) {
    // Padding goes up to three digits but does not cut longer numbers, so volume 1000 keeps all
    // four.
    EXPECT_EQ(volumeNumber(7), "007");
    EXPECT_EQ(volumeNumber(1000), "1000");
    struct Case {
        const char *path, *ext, *expected;
    };
    // An extension starts at the last dot of the last path part: the dot in "/a.b/x" belongs to a
    // folder, so ".7z" is appended there. An empty replacement strips one extension, which turns a
    // first volume's name into the archive's name.
    for (const Case& c : {Case{"/a/x.7z", ".exe", "/a/x.exe"}, Case{"/a.b/x", ".7z", "/a.b/x.7z"},
                          Case{"x.tar.7z", ".exe", "x.tar.exe"}, Case{"x.7z.001", "", "x.7z"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(changeFileExt(c.path, c.ext), c.expected);
    }
    EXPECT_STREQ(errorText(7), "File is not an 7z SFX archive");
    EXPECT_STREQ(errorText(8), "SFXModule error ( Not found )");
    EXPECT_STREQ(errorText(11), "Could not create file");
}

TEST(Names, DateTimeIsTheLocalDayCount) {
    // 2001-02-03 04:05:06 UTC; the day count is in local time, so compare through the text form.
    setenv("TZ", "UTC", 1);
    // A changed TZ takes effect for local time conversions once tzset has read it, so this has to
    // precede them.
    tzset();
    const std::uint64_t ft = unixToFileTime(981173106);
    EXPECT_EQ(dateTimeText(fileTimeToDateTime(ft)), "2001-02-03 04:05:06");
    // Day 0 of this count is 1899-12-30, which puts the Unix epoch at day 25569. The fraction of a
    // day carries the time, hence the comparison with a tolerance.
    EXPECT_NEAR(fileTimeToDateTime(unixToFileTime(0)), 25569.0, 1e-9);
}

// ---------------- writer ----------------

struct WriterCase {
    const char* name;
    std::size_t bytes;
    // Expected size of each volume, in order; the index plus one is the volume's number.
    std::vector<std::uintmax_t> sizes;
};

// 250 bytes at 100 a volume give 100, 100 and 50. Exactly 200 bytes must end with the second
// volume, without an empty third one.
TEST(Writer, SplitsIntoVolumesOfTheGivenSize) {
    for (const WriterCase& c : {WriterCase{"250 bytes", 250, {100, 100, 50}}, WriterCase{"exactly 200", 200, {100, 100}}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::atomic<int> lastError{0};
        const std::string base = (dir / "x.7z").string();
        ComPtr<TMyStreamWriter> w(new TMyStreamWriter(&lastError, base, 0, 0x20, 100, false, true));
        const std::string data(c.bytes, 'q');
        std::uint32_t written = 0;
        // One call carries the whole content, so Write itself has to cross the volume borders and
        // still report the full count.
        ASSERT_EQ(w->Write(data.data(), static_cast<std::uint32_t>(data.size()), &written), hatch::abi::S_OK);
        EXPECT_EQ(written, c.bytes);
        // Volumes get their final names by commit; the sizes can be checked under those names only
        // after it.
        ASSERT_TRUE(w->commit());
        for (std::size_t k = 0; k < c.sizes.size(); ++k)
            EXPECT_EQ(fs::file_size(base + "." + volumeNumber(k + 1)), c.sizes[k]);
        EXPECT_FALSE(fs::exists(base + "." + volumeNumber(c.sizes.size() + 1)));
        EXPECT_EQ(readTree(dir.path()).size(), c.sizes.size()); // no temporary files left
    }
}

TEST(Writer, SeeksBackAndUncommittedOutputVanishes) {
    TempDir dir;
    std::atomic<int> lastError{0};
    testing_support::writeFile(dir / "x.7z", "old archive");
    {
        // The inner scope decides when the writer is released. With volume size 0 the output is
        // one file under the plain name, which already exists here.
        ComPtr<TMyStreamWriter> w(new TMyStreamWriter(&lastError, (dir / "x.7z").string(), 0, 0x20, 0, false, true));
        w->Write("abcdef", 6, nullptr);
        std::uint64_t pos = 0;
        EXPECT_EQ(w->Seek(1, 0, &pos), hatch::abi::S_OK);
        w->Write("XY", 2, nullptr);
        // Origin 0 counts from the start and 2 from the end. Overwriting bytes 1 and 2 does not
        // change the length, so the end is still at 6.
        EXPECT_EQ(w->Seek(0, 2, &pos), hatch::abi::S_OK);
        EXPECT_EQ(pos, 6u);
        EXPECT_EQ(w->SetSize(3), hatch::abi::S_FALSE);
        // Released without commit: the old archive stays as it was, nothing else remains.
    }
    EXPECT_EQ(readTree(dir.path()), (std::map<std::string, std::string>{{"x.7z", "old archive"}}));
    // The same writes again, this time committed: "XY" replaces "bc" in place, giving "aXYdef",
    // and the old archive is replaced.
    ComPtr<TMyStreamWriter> w(new TMyStreamWriter(&lastError, (dir / "x.7z").string(), 0, 0x20, 0, false, true));
    w->Write("abcdef", 6, nullptr);
    w->Seek(1, 0, nullptr);
    w->Write("XY", 2, nullptr);
    ASSERT_TRUE(w->commit());
    EXPECT_EQ(readFile(dir / "x.7z"), "aXYdef");
}

// ---------------- reader ----------------

/// Records the titles of the volume dialogs and answers from a queue.
struct VolumeDialogs : common::ScriptedInteraction {
    std::vector<std::string> titles;
    std::optional<fs::path> chooseFile(std::string_view title, std::string_view filter, bool save) override {
        // The title is noted before the queue is consulted, so a dialog that ends up cancelled is
        // counted too.
        titles.emplace_back(title);
        return ScriptedInteraction::chooseFile(title, filter, save);
    }
};

// Reads until a call yields no bytes or a status other than S_OK. An error therefore looks like
// the end of the input, and callers notice it by the shorter text.
std::string readAll(TMyStreamReader& r, std::size_t chunk) {
    std::string out;
    std::string buf(chunk, '\0');
    for (;;) {
        std::uint32_t got = 0;
        if (r.Read(buf.data(), static_cast<std::uint32_t>(chunk), &got) != hatch::abi::S_OK || got == 0) break;
        out.append(buf, 0, got);
    }
    return out;
}

TEST(Reader, ReadsAcrossVolumesWithoutAsking) {
    TempDir dir;
    writeFile(dir / "x.7z.001", "AAAA");
    writeFile(dir / "x.7z.002", "BBB");
    writeFile(dir / "x.7z.003", "CC");
    VolumeDialogs ui;
    TSevenZip zip(&ui);
    ComPtr<TMyStreamReader> r(new TMyStreamReader(&zip, true, (dir / "x.7z.001").string()));
    std::uint64_t size = 0;
    EXPECT_EQ(r->GetSize(&size), hatch::abi::S_FALSE); // unset until the end is asked for
    std::uint64_t end = 0;
    // Seeking from the end makes the reader go through the volumes to learn the total, 4 + 3 + 2 =
    // 9.
    ASSERT_EQ(r->Seek(0, 2, &end), hatch::abi::S_OK);
    EXPECT_EQ(end, 9u);
    r->Seek(2, 0, nullptr);
    // Starting at offset 2 leaves 7 bytes. Pieces of 3 do not line up with the volume borders, so
    // the reader must carry its position from one file to the next.
    EXPECT_EQ(readAll(*r.get(), 3), "AABBBCC");
    EXPECT_TRUE(ui.titles.empty());
}

TEST(Reader, SingleFileAndPlainSeeks) {
    TempDir dir;
    writeFile(dir / "x.7z", "0123456789");
    TSevenZip zip;
    ComPtr<TMyStreamReader> r(new TMyStreamReader(&zip, true, (dir / "x.7z").string()));
    std::uint64_t pos = 0;
    // Position 10 - 4 = 6, then one back to 5, so five bytes remain. Reading them moves the
    // position to 10, and 20 back from there would be negative, which is refused.
    ASSERT_EQ(r->Seek(-4, 2, &pos), hatch::abi::S_OK);
    EXPECT_EQ(pos, 6u);
    EXPECT_EQ(r->Seek(-1, 1, &pos), hatch::abi::S_OK);
    EXPECT_EQ(readAll(*r.get(), 64), "56789");
    EXPECT_EQ(r->Seek(-20, 1, nullptr), hatch::abi::E_INVALIDARG);
    ComPtr<TMyStreamReader> missing(new TMyStreamReader(&zip, false, (dir / "none").string()));
    // Preset to a nonzero value so that the check below proves Read stored the 0 itself.
    std::uint32_t got = 7;
    char buf[4];
    EXPECT_EQ(missing->Read(buf, 4, &got), hatch::abi::S_OK); // an unreadable input gives no bytes, no error answer
    EXPECT_EQ(got, 0u);
}

// With 002 absent the reader cannot tell where the set ends, so it first asks for the last volume
// through the dialog. The gap is then reported through OnOpenVolume with the path it expected.
TEST(Reader, MissingMiddleVolumeAsksForTheLastThenRaisesOnOpenVolume) {
    TempDir dir;
    writeFile(dir / "x.7z.001", "AAAA");
    writeFile(dir / "x.7z.003", "CC");
    VolumeDialogs ui;
    ui.files.push_back(dir / "x.7z.003");
    TSevenZip zip(&ui);
    std::vector<std::string> asked;
    // The name is passed by reference: the handler redirects the reader by changing it. A second
    // request is cancelled, so asking again for the same volume ends the operation instead of
    // looping.
    zip.OnOpenVolume = [&](TSevenZip&, std::string& name, bool removable, bool& cancel) {
        asked.push_back(name);
        EXPECT_FALSE(removable);
        if (asked.size() == 1) {
            writeFile(dir / "moved.002", "BBB"); // the user finds it elsewhere
            name = (dir / "moved.002").string();
        } else {
            cancel = true;
        }
    };
    ComPtr<TMyStreamReader> r(new TMyStreamReader(&zip, true, (dir / "x.7z.001").string()));
    std::uint64_t end = 0;
    ASSERT_EQ(r->Seek(0, 2, &end), hatch::abi::S_OK);
    EXPECT_EQ(ui.titles, std::vector<std::string>{"Select last volume"});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (dir / "x.7z.002").string());
    EXPECT_EQ(end, 9u);
    // Reading from the start passes the gap again. The full text appears only if the reader has
    // kept the replacement path; another request would be cancelled and cut the text short.
    r->Seek(0, 0, nullptr);
    EXPECT_EQ(readAll(*r.get(), 4), "AAAABBBCC");
}

TEST(Reader, EmptyVolumeCountsAsMissingAndCancelEnds) {
    TempDir dir;
    writeFile(dir / "x.7z.001", "AAAA");
    writeFile(dir / "x.7z.002", "");
    writeFile(dir / "x.7z.003", "CC");
    VolumeDialogs ui; // no answers: every dialog is cancelled
    TSevenZip zip(&ui);
    ComPtr<TMyStreamReader> r(new TMyStreamReader(&zip, true, (dir / "x.7z.001").string()));
    // Without an OnOpenVolume handler the missing volume leads to a dialog. Its cancellation makes
    // the seek fail with S_FALSE, after a single question.
    EXPECT_EQ(r->Seek(0, 2, nullptr), hatch::abi::S_FALSE);
    EXPECT_EQ(ui.titles, (std::vector<std::string>{"Select volume"}));
}

// ---------------- self-extracting search ----------------

TEST(Sfx, BlockSearchWindowAndFirstMatch) {
    const std::string sig("7z\xBC\xAF\x27\x1C", 6);
    struct Case {
        const char* name;
        std::size_t offset;
        std::size_t length;
        bool found;
    };
    // The searched window begins at 65536, and a match must end by 147456: 147450 + 6 just fits,
    // 147451 + 6 does not. In the short file the signature is complete (65535 + 6 = 65541) but
    // starts one byte too early.
    for (const Case& c : {Case{"at 65536", 65536, 70000, true}, Case{"last place", 147450, 150000, true},
                          Case{"beyond the window", 147451, 150000, false},
                          Case{"short file", 65535, 65541, false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string bytes(c.length, 'm');
        bytes.replace(c.offset, sig.size(), sig);
        // A second signature 200 bytes further on shows that the first match decides the offset.
        // The short file has no room for it.
        if (c.offset + 200 + sig.size() < c.length) bytes.replace(c.offset + 200, sig.size(), sig); // later match
        writeFile(dir / "x.exe", bytes);
        TSevenZip zip;
        EXPECT_EQ(zip.Search((dir / "x.exe").string()), c.found);
        EXPECT_EQ(zip.IsSFX, c.found);
        EXPECT_EQ(zip.SFXOffset, c.found ? static_cast<std::int64_t>(c.offset) : 0);
    }
}

TEST(Sfx, ElfProbeFindsDataAppendedToTheModule) {
    TempDir dir;
    TSevenZip zip;
    const std::string module = readFile(zip.SFXModule);
    // The module must be longer than the block search window's end, 147456. Otherwise the appended
    // signature could be found by that search and the test would say nothing about the other way
    // of finding it.
    ASSERT_GT(module.size(), 147456u);
    writeFile(dir / "x.exe", module + std::string("7z\xBC\xAF\x27\x1C", 6) + "rest");
    ASSERT_TRUE(zip.Search((dir / "x.exe").string()));
    EXPECT_EQ(zip.SFXOffset, static_cast<std::int64_t>(module.size()));
    // With nothing appended there is no archive to find, so the module alone must not count as
    // one.
    writeFile(dir / "y.exe", module);
    EXPECT_FALSE(zip.Search((dir / "y.exe").string()));
}

TEST(Sfx, ModuleSizeRulesForVolumeSize) {
    TempDir dir;
    writeFile(dir / "mod.sfx", std::string(50000, 'm'));
    TSevenZip zip;
    // The path is set before the switch because turning the switch on is what takes the module's
    // size as SFXOffset. With no file at the path, as in the last case, the switch stays off.
    zip.SFXModule = (dir / "mod.sfx").string();
    zip.SetSFXCreate(true);
    ASSERT_TRUE(zip.SFXCreate());
    EXPECT_EQ(zip.SFXOffset, 50000);
    // A nonzero volume size below the module's is raised to 50000 + 7, since the first volume has
    // to hold the module. Zero means no volumes and is left alone.
    zip.SetVolumeSize(1000);
    EXPECT_EQ(zip.VolumeSize(), 50007);
    zip.SetVolumeSize(0);
    EXPECT_EQ(zip.VolumeSize(), 0);
    zip.SFXModule = (dir / "none.sfx").string();
    zip.SetSFXCreate(true);
    EXPECT_FALSE(zip.SFXCreate());
}
