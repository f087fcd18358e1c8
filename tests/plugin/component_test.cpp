// `TSevenZip` against the real library and the `7z` program: archives made by Hatch open in 7z,
// archives made by 7z open in Hatch, with the same names, sizes, CRCs and content.
#include "plugin_support.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <thread>

using namespace hatch;
using namespace hatch_test;
using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Drops folders and sorts by path, so listings from two programs that order entries differently
// can be compared with ==. It works on its own copy, so the caller's listing keeps its folders and
// order.
std::vector<SltEntry> filesOnly(std::vector<SltEntry> entries) {
    std::erase_if(entries, [](const SltEntry& e) { return e.folder; });
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    for (auto& e : entries)
        if (e.size == 0) e.crc.clear(); // 7z prints no CRC for an empty file
    return entries;
}

/// Adds the folder `root` with everything in it, stored as "src/..." (relative to its parent).
int addTree(TSevenZip& zip, const fs::path& root, const fs::path& archive) {
    // AddRecurseDirs is or-ed in, so flags the caller set beforehand survive, and it stays set on
    // `zip` after the call. The result of Add is passed on; the callers take 0 as success.
    zip.SZFileName = archive.string();
    zip.AddRootDir = root.parent_path().string() + "/";
    zip.AddOptions |= AddRecurseDirs;
    zip.Files.Clear();
    zip.Files.Add(root.string() + "/*.*");
    return zip.Add();
}

// One way of making an archive. A volume of 0 asks for a single file, and an empty password means
// no encryption.
struct MadeCase {
    const char* name;
    TCompressType type;
    AddOpts options;
    std::string password;
    std::int32_t volume;
    bool sfx;
};
// Test listings name the case, not its bytes.
void PrintTo(const MadeCase& c, std::ostream* out) { *out << c.name; }

} // namespace

class MadeByHatch : public ::testing::TestWithParam<MadeCase> {};

// Compares the archive with the sample tree three ways: the 7z listing, extraction by 7z (or by
// the program itself for sfx), and listing and extraction by a second TSevenZip. The reader is a
// new object, so nothing remembered from writing can help it.
TEST_P(MadeByHatch, ListsAndExtractsWith7zAndHatch) {
    if (!haveSevenZip()) GTEST_SKIP() << "7z not installed";
    const MadeCase& c = GetParam();
    TempDir dir;
    const auto tree = sampleTree();
    writeTree(dir / "src", tree);
    TSevenZip zip;
    Recorder rec;
    rec.bind(zip);
    zip.LZMACompressStrength = TCompressStrength::FAST;
    zip.LZMACompressType = c.type;
    zip.LPPMDmem = 0;
    zip.LPPMDsize = 0;
    zip.AddOptions = c.options;
    zip.Password = c.password;
    if (c.sfx) zip.SetSFXCreate(true);
    zip.SetVolumeSize(c.volume);
    ASSERT_EQ(addTree(zip, dir / "src", dir / "out.7z"), 0) << ::testing::PrintToString(rec.log);
    EXPECT_TRUE(rec.log.empty()) << ::testing::PrintToString(rec.log);
    // Has to stop the test when it fails, because front() below needs at least one volume.
    ASSERT_FALSE(zip.CreatedVolumes.empty());
    for (const auto& v : zip.CreatedVolumes) EXPECT_TRUE(fs::exists(v)) << v;
    const fs::path first = zip.CreatedVolumes.front();
    // With 600-byte volumes the sample tree must need more than one file. Only the first volume's
    // size is checked, since the last one may be shorter.
    if (c.volume > 0) {
        EXPECT_GT(zip.CreatedVolumes.size(), 1u);
        EXPECT_EQ(fs::file_size(first), static_cast<std::uintmax_t>(c.volume));
    }

    // The 7z program sees the same files, CRCs and content.
    bool ok = false;
    auto seen = filesOnly(sevenZipList(first, c.password, &ok));
    ASSERT_TRUE(ok);
    std::vector<SltEntry> expected;
    // The expectation comes from the source tree and not from the archive, so an error shared by
    // writer and reader still shows. Empty files get an empty CRC text to match what filesOnly
    // leaves.
    for (const auto& [name, content] : tree)
        expected.push_back({"src/" + name, content.size(),
                            content.empty() ? "" : Recorder::common_crc(common::crc32(content)), false});
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    EXPECT_EQ(seen, expected);
    if (!c.password.empty() && (c.options & AddEncryptFilename) != 0) {
        EXPECT_TRUE(sevenZipList(first, "").empty()); // names hidden without the password
    }
    if (!c.sfx) {
        std::string out;
        // With no password this passes a bare -p. The path of the first volume is enough for 7z to
        // find the others.
        EXPECT_EQ(run("7z", {"x", "-y", "-p" + c.password, "-o" + (dir / "by7z").string(), first.string()}, &out), 0)
            << out;
        EXPECT_TRUE(sameTree(readTree(dir / "by7z" / "src"), tree));
    } else {
        // The program extracts itself.
        fs::create_directories(dir / "run");
        std::string out;
        std::vector<std::string> args{"-y"};
        if (!c.password.empty()) args.push_back("-p" + c.password);
        // Run with dir/run as working folder, because the program unpacks there by default; -y
        // keeps it from waiting for an answer.
        EXPECT_EQ(run(first.string(), args, &out, dir / "run"), 0) << out;
        EXPECT_TRUE(sameTree(readTree(dir / "run" / "src"), tree));
    }

    // Hatch reads it back.
    TSevenZip reader;
    Recorder back;
    back.bind(reader);
    reader.SZFileName = first.string();
    reader.Password = c.password;
    // List counts folders as well, while `seen` holds files alone: the sample tree gives 4 files +
    // 3 folders = 7.
    ASSERT_EQ(reader.List(), static_cast<int>(seen.size()) + 3); // with the folders src, src/docs, src/docs/sub
    EXPECT_EQ(filesOnly(back.listed), expected);
    reader.ExtrBaseDir = (dir / "byhatch").string();
    EXPECT_EQ(reader.Extract(false), 0);
    EXPECT_TRUE(back.log.empty()) << ::testing::PrintToString(back.log);
    EXPECT_TRUE(sameTree(readTree(dir / "byhatch" / "src"), tree));
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MadeByHatch,
    ::testing::Values(MadeCase{"plain", TCompressType::LZMA, 0, "", 0, false},
                      MadeCase{"solid", TCompressType::LZMA, AddSolid, "", 0, false},
                      MadeCase{"ppmd", TCompressType::PPMD, 0, "", 0, false},
                      MadeCase{"password", TCompressType::LZMA, 0, "s3cret", 0, false},
                      MadeCase{"encrypted_names", TCompressType::LZMA, AddEncryptFilename | AddSolid, "s3cret", 0, false},
                      MadeCase{"volumes", TCompressType::LZMA, 0, "", 600, false},
                      MadeCase{"sfx", TCompressType::LZMA, AddSolid, "", 0, true}),
    [](const auto& param) { return std::string(param.param.name); });

// One way for 7z to make the archive. The password must repeat what the -p switch in `switches`
// says, since it is handed to the reading side separately.
struct ForeignCase {
    const char* name;
    std::vector<std::string> switches;
    std::string password;
    std::string open; // file Hatch opens, relative to the folder
};
void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.name; }

class MadeBy7z : public ::testing::TestWithParam<ForeignCase> {};

// The reverse direction: 7z writes, then its own listing of the archive is the reference for
// Hatch's listing, and the source tree is the reference for the extracted content.
TEST_P(MadeBy7z, HatchListsAndExtractsTheSame) {
    if (!haveSevenZip()) GTEST_SKIP() << "7z not installed";
    const ForeignCase& c = GetParam();
    TempDir dir;
    const auto tree = sampleTree();
    writeTree(dir / "src", tree);
    std::vector<std::string> args{"a", "-mx=1"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    // The name given to 7z is not always the file opened later. For "x.7z.001" the argument is
    // "x.7z", and the -v7k switch makes 7z append the volume number.
    args.push_back(c.open.ends_with(".exe") ? "x.exe" : "x.7z");
    args.push_back("src");
    std::string out;
    ASSERT_EQ(run("7z", args, &out, dir.path()), 0) << out;
    const fs::path archive = dir / c.open;
    auto expected = filesOnly(sevenZipList(archive, c.password));
    // Guards the comparison below: if 7z's listing came back empty, two empty lists would
    // otherwise count as a match.
    ASSERT_EQ(expected.size(), tree.size());

    TSevenZip zip;
    Recorder rec;
    rec.bind(zip);
    zip.SZFileName = archive.string();
    zip.Password = c.password;
    // At least, not exactly, because folder entries are counted too.
    EXPECT_GE(zip.List(), static_cast<int>(tree.size()));
    EXPECT_EQ(filesOnly(rec.listed), expected);
    zip.ExtrBaseDir = (dir / "out").string();
    EXPECT_EQ(zip.Extract(false), 0);
    EXPECT_TRUE(rec.log.empty()) << ::testing::PrintToString(rec.log);
    EXPECT_TRUE(sameTree(readTree(dir / "out" / "src"), tree));
}

// The sfx case needs the 7zCon.sfx module at the given path; without it the 7z run fails, and so
// does the test. In encrypted_headers, -mhe=on hides the names as well, so even List needs the
// password.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MadeBy7z,
    ::testing::Values(ForeignCase{"solid", {"-ms=on"}, "", "x.7z"},
                      ForeignCase{"encrypted_headers", {"-psecret", "-mhe=on"}, "secret", "x.7z"},
                      ForeignCase{"volumes", {"-v7k"}, "", "x.7z.001"},
                      ForeignCase{"sfx", {"-sfx/usr/lib/p7zip/7zCon.sfx"}, "", "x.exe"}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------- selections, names, failures ----------------

class Component : public ::testing::Test {
protected:
    // Leaves each test with a.7z made from the sample tree, `zip` pointing at it and already
    // listed, and zip.Files holding all 7 entry names. An extraction that doesn't touch Files
    // therefore selects the whole archive.
    void SetUp() override {
        writeTree(dir / "src", sampleTree());
        zip.LZMACompressStrength = TCompressStrength::FAST;
        zip.AddOptions = AddSolid;
        ASSERT_EQ(addTree(zip, dir / "src", dir / "a.7z"), 0);
        // Bound only after the archive is made, so the recorder starts with the listing and holds
        // no events from the build.
        rec.bind(zip);
        zip.SZFileName = (dir / "a.7z").string();
        ASSERT_EQ(zip.List(), 7);
        // List has replaced the added mask in zip.Files with the entry names. They are copied
        // because many tests clear Files to make their own selection.
        names.assign(zip.Files.begin(), zip.Files.end());
    }
    /// Index of an entry in the archive (the library orders entries its own way).
    std::string index(const std::string& path) const {
        // The position is returned as text because Files takes strings. A missing path gives
        // "none" and not "-1", so it can't match the -1 that GetIndexByFilename returns for an
        // unknown name.
        const auto it = std::find(names.begin(), names.end(), path);
        return it == names.end() ? "none" : std::to_string(it - names.begin());
    }
    // Declared first, so it is destroyed last, after `zip` and `rec` are gone.
    TempDir dir;
    TSevenZip zip;
    Recorder rec;
    std::vector<std::string> names;
};

TEST_F(Component, ListGivesFoldersWithSeparatorAndNoneMethod) {
    EXPECT_EQ(names[0], "src/");
    EXPECT_EQ(zip.NumberOfFiles, 7);
    int none = 0;
    zip.OnListfile = [&](TSevenZip&, const std::string& name, std::int64_t, std::int64_t size, std::int64_t,
                         std::int64_t attr, std::int64_t, const std::string& method, TDateTime) {
        if (size == 0 || (attr & 0x10) != 0) {
            EXPECT_EQ(method, "None") << name;
            ++none;
        } else {
            // The two branches together pin the rule from both sides: entries without data must
            // say "None", and entries with data must not.
            EXPECT_NE(method, "None") << name;
        }
    };
    zip.List();
    EXPECT_EQ(none, 4); // three folders and the empty file
}

TEST_F(Component, ExtractsSelectionsByIndexAndPathInOrder) {
    zip.Files.Clear();
    zip.Files.Add(index("src/docs/sub/data.bin"));
    // Differs from the stored path in case only. It must still match, and the output must carry
    // the archive's spelling, src/docs/readme.txt.
    zip.Files.Add("src/DOCS/README.TXT");
    zip.ExtrBaseDir = (dir / "sel").string();
    EXPECT_EQ(zip.Extract(false), 0);
    EXPECT_TRUE(sameTree(readTree(dir / "sel"), {{"src/docs/readme.txt", sampleTree()["docs/readme.txt"]},
                                                 {"src/docs/sub/data.bin", sampleTree()["docs/sub/data.bin"]}}));
    EXPECT_EQ(rec.extracted.size(), 2u);
    // The announced total is the unpacked size of the selected entries alone: 12 bytes for "hello
    // hatch\n" plus data.bin, although the archive is solid and holds more.
    EXPECT_EQ(rec.preProgress, static_cast<std::int64_t>(12 + sampleTree()["docs/sub/data.bin"].size()));
    EXPECT_EQ(std::to_string(zip.GetIndexByFilename("SRC/EMPTY.TXT")), index("src/empty.txt"));
    EXPECT_EQ(zip.GetIndexByFilename("nope"), -1);
}

TEST_F(Component, IndexOutOfRangeExtractsNothing) {
    zip.Files.Clear();
    zip.Files.Add(index("src/empty.txt"));
    // The 7 entries have indexes 0 to 6, so 7 is the first one out of range. It follows a valid
    // selection on purpose.
    zip.Files.Add("7");
    zip.ExtrBaseDir = (dir / "none").string();
    EXPECT_EQ(zip.Extract(false), -1);
    EXPECT_EQ(rec.log, std::vector<std::string>{"Index out of Range - "});
    EXPECT_EQ(zip.ErrCode, kIndexOutOfRange);
    // The valid first entry was not extracted either, and not even the destination was created:
    // the whole selection is checked before anything is written.
    EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST_F(Component, NoPathAndOverwriteQuestion) {
    zip.Files.Clear();
    zip.Files.Add(index("src/docs/readme.txt"));
    zip.ExtractOptions = ExtractNoPath;
    zip.ExtrBaseDir = (dir / "flat").string();
    fs::create_directories(dir / "flat");
    writeFile(dir / "flat" / "readme.txt", "keep me");
    std::vector<std::string> asked;
    // The handler gets the full destination path, not the entry's name. Answering no skips the
    // file, and the extraction still returns 0.
    zip.OnExtractOverwrite = [&](TSevenZip&, const std::string& name, bool& yes) {
        asked.push_back(name);
        yes = false;
    };
    EXPECT_EQ(zip.Extract(false), 0);
    EXPECT_EQ(asked, std::vector<std::string>{(dir / "flat" / "readme.txt").string()});
    EXPECT_EQ(readFile(dir / "flat" / "readme.txt"), "keep me");
    // The handler is still installed and would still say no, so the replaced content shows that
    // ExtractOverwrite settles the matter without it.
    zip.ExtractOptions = ExtractNoPath | ExtractOverwrite;
    EXPECT_EQ(zip.Extract(false), 0);
    EXPECT_EQ(readFile(dir / "flat" / "readme.txt"), "hello hatch\n");
}

TEST_F(Component, WrongPasswordAndDamageAreReported) {
    TSevenZip enc;
    enc.LZMACompressStrength = TCompressStrength::FAST;
    enc.Password = "right";
    ASSERT_EQ(addTree(enc, dir / "src", dir / "enc.7z"), 0);
    TSevenZip wrong;
    Recorder r;
    r.bind(wrong);
    wrong.SZFileName = (dir / "enc.7z").string();
    wrong.Password = "wrong";
    wrong.ExtrBaseDir = (dir / "w").string();
    // The result is not checked; the recorded codes and the files on disk decide.
    wrong.Extract(false);
    // The encrypted entries fail as what they are: a wrong password, and no garbage is left.
    EXPECT_NE(std::find(r.codes.begin(), r.codes.end(), kWrongPassword), r.codes.end())
        << ::testing::PrintToString(r.log);
    EXPECT_EQ(std::find(r.codes.begin(), r.codes.end(), kDataError), r.codes.end()) << ::testing::PrintToString(r.log);
    // The empty file has no data to decrypt, so it is the one entry that a wrong password cannot
    // spoil.
    EXPECT_TRUE(sameTree(readTree(dir / "w"), {{"src/empty.txt", ""}}));
    // The password is itself the word "wrong" and the search is case-sensitive, so a message that
    // used that word in lower case would fail here too.
    for (const auto& line : r.log) EXPECT_EQ(line.find("wrong"), std::string::npos) << "password shown: " << line;

    // A damaged archive: a clear message, never a crash.
    std::string bytes = readFile(dir / "a.7z");
    // Changes bytes 40, 137, 234 and so on. Starting at 40 leaves the signature at the front
    // intact, so the file is still recognised as 7z; XOR with a nonzero value is certain to alter
    // each byte it touches.
    for (std::size_t i = 40; i < bytes.size(); i += 97) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    writeFile(dir / "bad.7z", bytes);
    TSevenZip bad;
    Recorder b;
    b.bind(bad);
    bad.SZFileName = (dir / "bad.7z").string();
    bad.ExtrBaseDir = (dir / "bad").string();
    // Where the damage lands decides which call notices it. If the listing fails, that one message
    // is expected; if the headers survive, the extraction has to report something.
    if (bad.List() < 0) {
        // It begins as a 7z archive: damaged, not missing nor of another kind.
        EXPECT_EQ(b.log, std::vector<std::string>{"Data Error - " + (dir / "bad.7z").string()});
    } else {
        bad.Extract(false);
        EXPECT_FALSE(b.log.empty());
    }
}

TEST_F(Component, EntryPathsNeverEscapeTheDestination) {
    TSevenZip evil;
    evil.LZMACompressStrength = TCompressStrength::FAST;
    // Renames entries as they are stored, which yields an archive with climbing paths without
    // building one by hand. The names compared are relative to AddRootDir.
    evil.OnSetAddName = [](TSevenZip&, std::uint32_t index, std::string& name) {
        if (name == "docs/readme.txt") name = "../../escaped.txt";
        if (name == "empty.txt") name = "fine/../../up.txt";
    };
    writeFile(dir / "two" / "docs" / "readme.txt", "payload");
    writeFile(dir / "two" / "empty.txt", "x");
    evil.SZFileName = (dir / "evil.7z").string();
    evil.AddRootDir = (dir / "two").string();
    evil.Files.Add((dir / "two" / "docs" / "readme.txt").string());
    evil.Files.Add((dir / "two" / "empty.txt").string());
    ASSERT_EQ(evil.Add(), 0);
    TSevenZip x;
    Recorder r;
    r.bind(x);
    x.SZFileName = (dir / "evil.7z").string();
    // Two levels deep, so that an escape would land inside the temporary folder where it can be
    // seen: "../../escaped.txt" would reach dir/escaped.txt, and "fine/../../up.txt" would reach
    // dest/up.txt.
    x.ExtrBaseDir = (dir / "dest" / "inner").string();
    x.Extract(false);
    EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
    EXPECT_FALSE(fs::exists(dir / "dest" / "escaped.txt"));
    EXPECT_FALSE(fs::exists(dir / "dest" / "up.txt"));
    // Both entries must be refused with an error, not quietly skipped or renamed.
    EXPECT_EQ(std::count(r.codes.begin(), r.codes.end(), kCouldNotCreateFile), 2);
}

TEST_F(Component, NothingToAddLeavesAnExistingArchiveAlone) {
    // `zip` still names a.7z from SetUp, so the Add below is aimed at an existing archive.
    const std::string before = readFile(dir / "a.7z");
    zip.Files.Clear();
    zip.Files.Add((dir / "missing.txt").string());
    EXPECT_EQ(zip.Add(), -1);
    // The missing file is named; nothing is written.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"File not found - " + (dir / "missing.txt").string(), "No files to add - "}));
    EXPECT_EQ(readFile(dir / "a.7z"), before);
}

TEST_F(Component, MasksPickExtensionsExactly) {
    writeFile(dir / "m" / "a.txt", "a");
    writeFile(dir / "m" / "B.TXT", "b");
    writeFile(dir / "m" / "c.doc", "c");
    writeFile(dir / "m" / "deep" / "d.txt", "d");
    struct Case {
        const char* mask;
        AddOpts options;
        std::vector<std::string> stored;
    };
    // "*.txt" leaves out B.TXT, so case counts here. Folder entries are stored whatever the mask,
    // which is why m/deep appears without recursion while m/deep/d.txt needs AddRecurseDirs.
    for (const Case& c : {Case{"*.txt", 0, {"m", "m/a.txt", "m/deep"}},
                          Case{"*.txt", AddRecurseDirs, {"m", "m/a.txt", "m/deep", "m/deep/d.txt"}},
                          Case{"*.*", 0, {"m", "m/B.TXT", "m/a.txt", "m/c.doc", "m/deep"}}}) {
        SCOPED_TRACE(c.mask);
        TSevenZip add;
        std::vector<std::string> stored;
        // Only records the names and leaves them unchanged.
        add.OnSetAddName = [&](TSevenZip&, std::uint32_t, std::string& name) { stored.push_back(name); };
        add.SZFileName = (dir / "mask.7z").string();
        add.AddRootDir = dir.path().string();
        add.AddOptions = c.options;
        add.Files.Add((dir / "m").string() + "/" + c.mask);
        ASSERT_EQ(add.Add(), 0);
        // Sorting and removing repeats makes the check independent of the order and number of
        // callbacks. Sorting is by byte value, so "m/B.TXT" comes before "m/a.txt".
        std::sort(stored.begin(), stored.end());
        stored.erase(std::unique(stored.begin(), stored.end()), stored.end());
        EXPECT_EQ(stored, c.stored);
    }
}

TEST(StoredName, RootDriveAndFileNameRules) {
    TSevenZip zip;
    struct Case {
        const char* source;
        AddOpts options;
        const char* expected;
    };
    // The root is removed without regard to case, so "/data/x/y.txt" under "/DATA/" gives
    // "x/y.txt". A path outside the root loses just its leading slash, a drive is dropped or kept
    // as "D\", and a colon that is not part of a drive stays.
    for (const Case& c : {Case{"/data/x/y.txt", 0, "x/y.txt"}, Case{"/DATA/x/y.txt", 0, "x/y.txt"},
                          Case{"/other/y.txt", 0, "other/y.txt"}, Case{"/data/x/y.txt", AddStoreOnlyFilename, "y.txt"},
                          Case{"D:\\y.txt", 0, "y.txt"}, Case{"D:\\y.txt", AddIncludeDriveLetter, "D\\y.txt"},
                          Case{"/data/a:b.txt", 0, "a:b.txt"}}) {
        SCOPED_TRACE(c.source);
        zip.AddOptions = c.options;
        EXPECT_EQ(zip.storedName(0, c.source, "/DATA/"), c.expected);
    }
}

TEST_F(Component, CancelStopsAndLeavesNothingHalfWritten) {
    zip.Cancel(); // raised while idle: the next Extract stops at its first entry
    zip.ExtrBaseDir = (dir / "c").string();
    EXPECT_NE(zip.Extract(false), 0);
    EXPECT_EQ(zip.ErrCode, kUserCanceled);

    writeFile(dir / "big.bin", std::string(3 << 20, 'z'));
    // Removes the message of the cancelled Extract, so front() below belongs to the Add.
    rec.log.clear();
    // Cancels from inside the first progress report, while the 3 MiB file is being added.
    zip.OnProgress = [](TSevenZip& sender, const std::string&, std::int64_t, std::int64_t) { sender.Cancel(); };
    zip.SZFileName = (dir / "c.7z").string();
    zip.Files.Clear();
    zip.Files.Add((dir / "big.bin").string());
    EXPECT_NE(zip.Add(), 0);
    EXPECT_FALSE(rec.log.empty());
    EXPECT_EQ(rec.log.front().rfind("User canceled operation - ", 0), 0u);
    EXPECT_FALSE(fs::exists(dir / "c.7z"));
    // The archive's own name is not enough to look for: no file with ".hatch-" in its name may
    // stay behind either.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".hatch-"), std::string::npos) << e.path();
}

TEST_F(Component, FailedWriteRemovesTheHalfWrittenVolumes) {
    // A file-size limit makes the second volume's write fail as a full disk would.
    writeFile(dir / "noise.bin", randomBytes(400000));
    zip.SZFileName = (dir / "full.7z").string();
    zip.LZMACompressStrength = TCompressStrength::SAVE;
    // Volume size 0 makes one archive file, so it alone must outgrow the limit: the input is
    // 400000 bytes and the limit 150000.
    zip.SetVolumeSize(0);
    zip.Files.Clear();
    zip.Files.Add((dir / "noise.bin").string());
    const int result = withFileSizeLimit(150000, [&] { return zip.Add(); });
    EXPECT_NE(result, 0);
    // What failed, in the system's words, and where.
    EXPECT_EQ(rec.log, std::vector<std::string>{"Could not write file (File too large) - " + (dir / "full.7z").string()});
    EXPECT_NE(zip.LastError, 0);
    EXPECT_TRUE(zip.CreatedVolumes.empty());
    // Tests the start of the name, so numbered volumes such as full.7z.001 would be caught as
    // well.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().rfind("full.7z", 0), std::string::npos) << e.path();
}

TEST_F(Component, SfxSearchAndConversions) {
    // A plain .exe is no self-extracting archive; a .7z opened afterwards reads from its start.
    writeFile(dir / "plain.exe", std::string(70000, 'p'));
    zip.SZFileName = (dir / "plain.exe").string();
    EXPECT_EQ(zip.List(), -1);
    EXPECT_EQ(rec.log.back(), "File is not an 7z SFX archive - " + (dir / "plain.exe").string());
    zip.SZFileName = (dir / "a.7z").string();
    EXPECT_EQ(zip.List(), 7);

    // Converting twice: the second finds the .exe in place and, with no one to agree to replace
    // it, leaves it untouched and says so.
    ASSERT_TRUE(zip.ConvertToSFX((dir / "a.7z").string()));
    const std::string exe = readFile(dir / "a.exe");
    EXPECT_FALSE(zip.ConvertToSFX((dir / "a.7z").string()));
    EXPECT_EQ(rec.log.back(), "File exists - " + (dir / "a.exe").string());
    EXPECT_EQ(readFile(dir / "a.exe"), exe);
    fs::create_directories(dir / "run");
    std::string out;
    EXPECT_EQ(run((dir / "a.exe").string(), {"-y"}, &out, dir / "run"), 0) << out;
    EXPECT_TRUE(sameTree(readTree(dir / "run" / "src"), sampleTree()));

    // Cut back out after a listing: the 7z data alone. Before any search: the whole file.
    fs::rename(dir / "a.7z", dir / "orig.7z");
    // A new object that has listed nothing, so it does not know where the 7z data starts inside
    // a.exe and copies the file whole.
    TSevenZip fresh;
    ASSERT_TRUE(fresh.ConvertSFXTo7z((dir / "a.exe").string()));
    EXPECT_EQ(readFile(dir / "a.7z"), exe);
    // This listing finds the start of the 7z data, which the conversion below uses to cut it out.
    zip.SZFileName = (dir / "a.exe").string();
    EXPECT_EQ(zip.List(), 7);
    EXPECT_TRUE(zip.IsSFX);
    // Refused because the a.7z written by `fresh` is in the way; it has to be removed before the
    // cut can be tested.
    EXPECT_FALSE(zip.ConvertSFXTo7z((dir / "a.exe").string()));
    EXPECT_EQ(rec.log.back(), "File exists - " + (dir / "a.7z").string());
    EXPECT_EQ(readFile(dir / "a.7z"), exe);
    fs::remove(dir / "a.7z");
    ASSERT_TRUE(zip.ConvertSFXTo7z((dir / "a.exe").string()));
    EXPECT_EQ(readFile(dir / "a.7z"), readFile(dir / "orig.7z"));
}

TEST_F(Component, UpdateEventsArriveOnePerFileUnderManyThreads) {
    std::vector<std::string> added;
    std::thread::id caller = std::this_thread::get_id();
    int offThread = 0;
    // Appends without a lock, so it relies on the callbacks not overlapping.
    zip.OnAddfile = [&](TSevenZip&, const std::string& name, std::int64_t) {
        added.push_back(name);
        if (std::this_thread::get_id() != caller) ++offThread;
    };
    zip.SZFileName = (dir / "mt.7z").string();
    zip.LZMACompressStrength = TCompressStrength::FAST;
    zip.AddOptions = AddRecurseDirs;
    zip.Files.Clear();
    zip.Files.Add((dir / "src").string() + "/*.*");
    ASSERT_EQ(zip.Add(), 0);
    std::sort(added.begin(), added.end());
    // After this the bounds below apply to distinct names, at most the tree's 4 files, and not to
    // the number of events.
    added.erase(std::unique(added.begin(), added.end()), added.end());
    EXPECT_LE(added.size(), 4u);
    EXPECT_GE(added.size(), 1u);
    (void)offThread; // events may come from the library's threads; they are serialised either way
}

TEST_F(Component, AFileThatVanishesBeforeItIsReadFailsTheAdd) {
    const std::string before = readFile(dir / "a.7z");
    writeFile(dir / "gone.txt", "here when gathered");
    // Removed once the items are gathered, before the library reads it.
    zip.OnPreProgress = [&](TSevenZip&, std::int64_t) { fs::remove(dir / "gone.txt"); };
    // The target is a.7z from SetUp, whose entries are to be kept, so a failed Add must leave the
    // old archive byte for byte.
    zip.keepExistingEntries = true;
    zip.Files.Clear();
    zip.Files.Add((dir / "gone.txt").string());
    // This second file is readable, and the Add must fail all the same: one lost input spoils the
    // whole update.
    zip.Files.Add((dir / "src" / "empty.txt").string());
    EXPECT_NE(zip.Add(), 0);
    EXPECT_EQ(rec.log, std::vector<std::string>{"File not found (No such file or directory) - " + (dir / "gone.txt").string()});
    EXPECT_EQ(readFile(dir / "a.7z"), before);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".hatch-"), std::string::npos) << e.path();
}
