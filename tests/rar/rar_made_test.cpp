// Archives made here with the rar program (RAR 5: stored, solid, volumes, passwords, encrypted
// headers, a comment, a recovery record), listed and extracted through the window's RAR side with
// both implementations of the UnRAR interface. The real library must read every one byte for byte;
// ours on libarchive the same, except what is encrypted, which it refuses saying why.
#include "common/text.h"
#include "rar/qikxwv.h"
#include "rar/rar_window.h"
#include "rar_testdata.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>

namespace {

namespace fs = std::filesystem;
using common::MessageKind;
using common::ScriptedInteraction;
using rartest::Implementation;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr const char* kTime = "2021-05-06 07:08:09"; // every entry's time, UTC
// The same moment as kTime: 1620259200 is midnight of that day, and the remaining 25689 seconds
// are 7 h 8 min 9 s. Change both together.
constexpr std::time_t kTimeSeconds = 1620284889;
// Two lines, so that a reader which cuts the comment at the line break is noticed.
constexpr const char* kComment = "Made for the tests\nsecond line";

/// One kind of archive the rar program writes.
struct Made {
    // Becomes part of the test name, where GoogleTest accepts letters, digits and underscores.
    std::string name;
    std::vector<std::string> options = {};
    std::string password = {}; // "" when none
    // With plain headers the names can be listed without the password and only the contents are
    // locked; with encrypted ones even listing needs it.
    bool headersEncrypted = false;
    // The volume to open. It differs from the name given to rar when the archive is split, since
    // rar then inserts the part number.
    std::string firstVolume = "x.rar";
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure reports
// instead of the raw bytes of the struct.
void PrintTo(const Made& m, std::ostream* os) { *os << m.name; }

// The order matters: MadeArchiveCases takes index 1 as its ordinary archive. The volume size of
// 64k makes at least four volumes, because the 200000 random bytes in the tree do not compress.
const std::vector<Made>& madeArchives() {
    static const std::vector<Made> all = {
        {"stored", {"-m0"}},
        {"normal", {}},
        {"solid", {"-s", "-m5"}},
        {"volumes", {"-v64k"}, "", false, "x.part1.rar"},
        {"data_password", {"-psecret"}, "secret"},
        {"header_password", {"-hpsecret"}, "secret", true},
        {"comment", {"-zcomment.txt"}},
        {"recovery_record", {"-rr10%"}},
    };
    return all;
}

std::vector<Made> encryptedMadeArchives() {
    std::vector<Made> out;
    std::copy_if(madeArchives().begin(), madeArchives().end(), std::back_inserter(out),
                 [](const Made& m) { return !m.password.empty(); });
    return out;
}

/// What the tree below "tree" holds: name -> content ("" for folders), plus the link.
struct Tree {
    std::map<std::string, std::string> files;
    // Parents come before their children. "tree/empty" has no file in it, so it comes out only if
    // folders are extracted as entries of their own.
    std::vector<std::string> folders = {"tree", "tree/sub", "tree/empty"};
    std::string linkName = "tree/link", linkTarget = "a.txt";
};

// The generator has a fixed seed, so the contents used to build an archive and those used to check
// the extraction are the same in every run.
const Tree& tree() {
    static const Tree t = [] {
        Tree x;
        std::mt19937 random(7);
        // Random bytes do not shrink, which makes b.bin by far the largest part of the archive.
        // The volume, damage and write limit tests all rely on that.
        std::string noise(200000, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        // The opposite case, text that compresses well. The loop ends with the first whole
        // sentence past the limit: 1112 * 45 = 50040 bytes.
        std::string text;
        while (text.size() < 50000) text += "The quick brown fox jumps over the lazy dog. ";
        x.files = {{"tree/a.txt", "hello\n"},
                   {"tree/sub/b.bin", noise},
                   {"tree/sub/text.txt", text},
                   {"tree/\xc3\xbcn\xc3\xaf \xc2\xa9.txt", "unicode name\n"}, // "ünï ©.txt"
                   {"tree/tool.sh", "#!/bin/sh\necho tool\n"}};
        return x;
    }();
    return t;
}

// Sets access and modification time. The no-follow flag makes a link get the time itself instead
// of passing it on to its target.
void setTime(const fs::path& p) {
    timespec times[2] = {{kTimeSeconds, 0}, {kTimeSeconds, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

/// Writes the tree into `work` and archives it there with the options of `m`.
bool makeArchive(const fs::path& work, const Made& m) {
    const Tree& t = tree();
    for (const auto& f : t.folders) fs::create_directories(work / f);
    for (const auto& [name, data] : t.files) writeFile(work / name, data);
    fs::permissions(work / "tree/tool.sh", fs::perms(0755));
    fs::create_symlink(t.linkTarget, work / t.linkName);
    // Times come after all writing, linking and permission changes, because creating an entry
    // updates the modification time of its folder.
    for (const auto& [name, data] : t.files) setTime(work / name);
    setTime(work / t.linkName);
    for (auto it = t.folders.rbegin(); it != t.folders.rend(); ++it) setTime(work / *it);
    // Lies beside "tree", not in it, so it neither enters the archive nor touches the folder times
    // just set.
    writeFile(work / "comment.txt", kComment);
    // -ol stores the link as a link; without it the archive would hold a copy of a.txt under that
    // name. -r takes in the subfolders and -idq keeps rar quiet.
    std::vector<std::string> args = {"a", "-idq", "-ol", "-r"};
    args.insert(args.end(), m.options.begin(), m.options.end());
    args.push_back("x.rar");
    args.push_back("tree");
    std::string out;
    // Runs inside `work`, because the archive name, the tree and the comment file are all given as
    // relative names.
    return testing_support::run("rar", args, &out, work) == 0;
}

class MadeWithRar : public ::testing::TestWithParam<std::tuple<Made, Implementation>> {
protected:
    void SetUp() override {
        RARTEST_REQUIRE_LIBRARY(impl());
        if (!testing_support::haveProgram("rar")) GTEST_SKIP() << "rar is not installed (scripts/install-deps.sh)";
        rartest::useUtc();
        model.SetupduN();
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // half-made archive.
        ASSERT_TRUE(makeArchive(work.path(), made()));
        archive = (work / made().firstVolume).string();
    }
    const Made& made() const { return std::get<0>(GetParam()); }
    const Implementation& impl() const { return std::get<1>(GetParam()); }
    bool encrypted() const { return !made().password.empty(); }
    /// The stand-in's answer to encryption: a failure, no password asked for, one message saying why.
    void expectCannotDecrypt(bool ok) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(ui.passwordPrompts, 0);
        // Fatal, unlike the checks above it, because the next line reads the first message and
        // there may be none.
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].text, rar::kCannotDecryptText);
    }

    TempDir work;
    std::string archive;
    common::WindowModel model;
    ScriptedInteraction ui;
};

TEST_P(MadeWithRar, ListsNamesSizesTimesAndFolders) {
    rar::RarWindow window(model, ui, *rartest::libraryOf(impl()));
    std::string comment;
    window.wrapper().CommentFound = [&](const std::string& text, const std::string&) { comment = text; };
    // An answer is queued for plain archives too, where it is empty. Whether the window really
    // asked is seen from passwordPrompts.
    ui.passwords = {made().password};
    bool ok = window.ListRar(archive);
    // Only encrypted headers stop the listing on libarchive. "data_password" goes on below and
    // must list in full with both implementations.
    if (made().headersEncrypted && !impl().real) return expectCannotDecrypt(ok);
    ASSERT_TRUE(ok) << (ui.messages.empty() ? "" : ui.messages[0].text);
    // Encrypted headers: the password is asked for before anything is listed.
    EXPECT_EQ(ui.passwordPrompts, made().headersEncrypted ? 1 : 0);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(comment, made().name == "comment" ? kComment : "");

    std::map<std::string, const common::ListRow*> rows;
    // Keyed by the name column. The pointers lead into model.rows and hold only as long as that
    // list is not refilled.
    for (const auto& row : model.rows) rows[row.texts[0]] = &row;
    const Tree& t = tree();
    // 5 files + 3 folders + 1 link = 9 names.
    EXPECT_EQ(rows.size(), t.files.size() + t.folders.size() + 1);
    for (const auto& [name, data] : t.files) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(rows.count(name));
        // Sizes are shown with grouped digits, so b.bin reads "200,000".
        EXPECT_EQ(rows[name]->texts[1], common::groupDigits(static_cast<std::int64_t>(data.size()), ","));
        EXPECT_EQ(rows[name]->texts[6], kTime);
        EXPECT_FALSE(rows[name]->blue);
    }
    for (const auto& name : t.folders) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(rows.count(name));
        EXPECT_TRUE(rows[name]->blue);
        EXPECT_EQ(rows[name]->texts[4], "F");
        EXPECT_EQ(rows[name]->texts[5], "Folder");
        EXPECT_EQ(rows[name]->texts[6], kTime);
    }
    ASSERT_TRUE(rows.count(t.linkName));
    // A link's size is the length of its target text: "a.txt" gives 5.
    EXPECT_EQ(rows[t.linkName]->texts[1], std::to_string(t.linkTarget.size()));
}

/// Every file, folder and link of the tree is in `dest`, byte for byte.
void expectTree(const fs::path& dest) {
    const Tree& t = tree();
    for (const auto& [name, data] : t.files) {
        SCOPED_TRACE(name);
        // symlink_status looks at the entry itself, so a link that merely leads to a regular file
        // does not pass.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dest / name)));
        // Compared inside EXPECT_TRUE so that a mismatch does not print 200000 random bytes.
        EXPECT_TRUE(readFile(dest / name) == data);
        struct stat st {};
        ASSERT_EQ(::stat((dest / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, kTimeSeconds);
    }
    EXPECT_TRUE(fs::status(dest / "tree/tool.sh").permissions() == fs::perms(0755)); // under umask 022
    for (const auto& name : t.folders) {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(dest / name))) << name;
        struct stat st {};
        ASSERT_EQ(::stat((dest / name).c_str(), &st), 0);
        // Holds only if the extraction sets folder times after the folder's contents are written,
        // as each new file would move them again.
        EXPECT_EQ(st.st_mtim.tv_sec, kTimeSeconds) << name;
    }
    ASSERT_TRUE(fs::is_symlink(dest / t.linkName));
    EXPECT_EQ(fs::read_symlink(dest / t.linkName), t.linkTarget);
}

TEST_P(MadeWithRar, ExtractsByteForByte) {
    ::umask(022);
    TempDir dest;
    rar::RarWindow window(model, ui, *rartest::libraryOf(impl()));
    ui.passwords = {made().password};
    bool ok = window.ExtractRar(archive, dest.path().string());
    // Extraction needs the contents, so libarchive refuses both kinds of encryption here, not just
    // encrypted headers as in the listing.
    if (encrypted() && !impl().real) return expectCannotDecrypt(ok);
    ASSERT_TRUE(ok) << (ui.messages.empty() ? "" : ui.messages[0].text);
    // A password is asked for once, after the first pass found encryption.
    EXPECT_EQ(ui.passwordPrompts, encrypted() ? 1 : 0);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "RAR archive extract successfully !");
    expectTree(dest.path());

    // Again over what is there: every file is replaced, nothing is asked.
    ui.passwords = {made().password};
    // The password was queued again above, since the first run may have used up its answer.
    ASSERT_TRUE(window.ExtractRar(archive, dest.path().string()));
    expectTree(dest.path());
}

/// The encrypted archives, with the library (the stand-in refuses them all, as above).
class MadeWithRarPasswords : public MadeWithRar {};

TEST_P(MadeWithRarPasswords, WrongAndMissingPasswords) {
    // An empty answer must end like a wrong one, with a refusal and not with an attempt to extract
    // without a password.
    for (const std::string answer : {"wrong", ""}) {
        SCOPED_TRACE("answer '" + answer + "'");
        TempDir dest;
        ui = ScriptedInteraction{};
        rar::RarWindow window(model, ui, *rartest::libraryOf(impl()));
        if (fs::is_directory(rartest::dataDir())) {
            // Fills the window with rows of a readable archive, so that the check for a kept list
            // has something to compare. Without the test data the comparison runs on whatever rows
            // there are.
            ASSERT_TRUE(window.ListRar((rartest::dataDir() / "test_read_format_rar.rar").string()));
        }
        // Drops what the preparing listing left behind, so that the messages seen below come from
        // the encrypted archive.
        ui = ScriptedInteraction{};
        std::vector<std::vector<std::string>> rowsBefore;
        for (const auto& row : model.rows) rowsBefore.push_back(row.texts);
        ui.passwords = {answer};
        // With plain headers the listing would succeed without a password, so this part applies to
        // "header_password" alone.
        if (made().headersEncrypted) {
            EXPECT_FALSE(window.ListRar(archive));
            EXPECT_TRUE(ui.saw("Wrong archive password !"));
            ASSERT_EQ(model.rows.size(), rowsBefore.size()); // the previous list stays
            for (std::size_t i = 0; i < rowsBefore.size(); ++i) EXPECT_EQ(model.rows[i].texts, rowsBefore[i]);
        }
        // Queued anew because the listing above may have taken the first answer.
        ui.passwords = {answer};
        EXPECT_FALSE(window.ExtractRar(archive, dest.path().string()));
        EXPECT_TRUE(ui.saw("Wrong password  - fail to extract RAR archive !"));
        EXPECT_FALSE(ui.saw("qIkxwv"));
        // Folders may remain from the failed run; regular files may not.
        for (const auto& e : fs::recursive_directory_iterator(dest.path()))
            EXPECT_FALSE(e.is_regular_file()) << e.path(); // nothing undecrypted is left behind
    }
}

INSTANTIATE_TEST_SUITE_P(Rar5, MadeWithRar,
                         ::testing::Combine(::testing::ValuesIn(madeArchives()),
                                            ::testing::ValuesIn(rartest::implementations())),
                         [](const auto& param) {
                             return std::get<1>(param.param).name + "_" + std::get<0>(param.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(Rar5, MadeWithRarPasswords,
                         ::testing::Combine(::testing::ValuesIn(encryptedMadeArchives()),
                                            ::testing::Values(rartest::implementations()[0])),
                         [](const auto& param) { return std::get<0>(param.param).name; });

/// Tests on one ordinary archive, with each implementation.
class MadeArchiveCases : public ::testing::TestWithParam<Implementation> {
protected:
    void SetUp() override {
        RARTEST_REQUIRE_LIBRARY(GetParam());
        if (!testing_support::haveProgram("rar")) GTEST_SKIP() << "rar is not installed (scripts/install-deps.sh)";
        // Index 1 is "normal": default compression, no password and a single volume.
        ASSERT_TRUE(makeArchive(work.path(), madeArchives()[1]));
        archive = (work / "x.rar").string();
    }
    TempDir work;
    std::string archive;
    common::WindowModel model;
    ScriptedInteraction ui;
};

/// Every path below `root`, relative, sorted.
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
    // Directory iteration has no defined order, so two listings can be compared only once they are
    // sorted.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_P(MadeArchiveCases, DamagedCopyKeepsTheGoodEntriesAndNamesTheBadOne) {
    // The middle of the archive lies in the random data of tree/sub/b.bin.
    std::string bytes = readFile(archive);
    // Inverting changes each of the 16 bytes for certain, while a fixed value could happen to
    // equal the original.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    writeFile(work / "damaged.rar", bytes);
    TempDir dest;
    rar::RarWindow window(model, ui, *rartest::libraryOf(GetParam()));
    EXPECT_FALSE(window.ExtractRar((work / "damaged.rar").string(), dest.path().string()));
    EXPECT_EQ(ui.passwordPrompts, 0); // damage, not a password matter
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].kind, MessageKind::Critical);
    // The message has to name the entry, as the archive holds others that are intact.
    EXPECT_NE(ui.messages[0].text.find("tree/sub/b.bin: "), std::string::npos) << ui.messages[0].text;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "tree/sub/b.bin"))); // never a broken file
    // Entries may be absent here, but one that exists must be complete.
    for (const auto& [name, data] : tree().files)
        if (fs::exists(dest / name)) {
            EXPECT_TRUE(readFile(dest / name) == data) << name;
        }
}

TEST_P(MadeArchiveCases, LinksInTheDestinationAreNeverFollowed) {
    TempDir outside, dest;
    // A link where the archive's top folder goes: every entry below it is refused by name.
    fs::create_directory_symlink(outside.path(), dest / "tree");
    rar::RarWindow window(model, ui, *rartest::libraryOf(GetParam()));
    EXPECT_FALSE(window.ExtractRar(archive, dest.path().string()));
    // Nothing may arrive behind the link, not even an empty folder.
    EXPECT_TRUE(listing(outside.path()).empty());
    EXPECT_EQ(ui.passwordPrompts, 0);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].text.find("a symbolic link is in its path (tree)"), std::string::npos)
        << ui.messages[0].text;

    // A link at a file's own place is replaced, its target left alone.
    TempDir dest2;
    fs::create_directories(dest2 / "tree");
    writeFile(outside / "target.txt", "keep me");
    // Read-only, so that a permission change made through the link would show up as well as
    // changed contents.
    fs::permissions(outside / "target.txt", fs::perms(0444));
    fs::create_symlink(outside / "target.txt", dest2 / "tree/a.txt");
    // Clears the refusal from the first part. The same window is used again, so a failed
    // extraction must not spoil the next one.
    ui = ScriptedInteraction{};
    EXPECT_TRUE(window.ExtractRar(archive, dest2.path().string()));
    EXPECT_FALSE(fs::is_symlink(dest2 / "tree/a.txt"));
    EXPECT_EQ(readFile(dest2 / "tree/a.txt"), "hello\n");
    EXPECT_EQ(readFile(outside / "target.txt"), "keep me");
    EXPECT_TRUE(fs::status(outside / "target.txt").permissions() == fs::perms(0444));
}

TEST_P(MadeArchiveCases, TestArchiveAndACancelledChooser) {
    // TestArchive and ExtractArchiveTo take no path; they work on the archive named in the model's
    // text.
    model.txt = archive;
    rar::RarWindow window(model, ui, *rartest::libraryOf(GetParam()));
    window.TestArchive();
    const auto before = listing(work.path());
    // No value is the answer of a chooser that was cancelled. The single message below comes from
    // the test, so cancelling must stay silent.
    ui.folders = {std::nullopt};
    window.ExtractArchiveTo();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "No error found in RAR archive !");
    EXPECT_EQ(listing(work.path()), before); // nothing written for a cancelled chooser
}

TEST_P(MadeArchiveCases, AFailedWriteRemovesThePartialFileAndSaysWhy) {
    // Files may grow to 100 000 bytes only: tree/sub/b.bin (200 000) cannot be written.
    TempDir dest;
    rar::RarWindow window(model, ui, *rartest::libraryOf(GetParam()));
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // The default action of this signal ends the process. Once it is ignored, the write that
    // crosses the limit fails with "File too large" instead, and the code under test can report
    // it.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Lies between the second largest file, 50040 bytes, and the 200000 of b.bin, so just that one
    // hits the limit. Only the soft limit is lowered, since raising it again needs no privileges.
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool ok = window.ExtractRar(archive, dest.path().string());
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Limit and handler are put back before the checks, so a fatal assertion that returns early
    // cannot pass them on to later tests.
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ui.passwordPrompts, 0);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "tree/sub/b.bin: Write error (File too large)");
    EXPECT_FALSE(fs::exists(dest / "tree/sub/b.bin"));
    // Looks for a name with something before ".b.bin", as a temporary file would have; the plain
    // path ends in "/b.bin" and does not match.
    for (const auto& p : listing(dest.path())) EXPECT_EQ(p.find(".b.bin"), std::string::npos) << p; // no leftovers
}

TEST_P(MadeArchiveCases, HardLinksComeOutAsSecondNamesOfTheirFile) {
    TempDir hl;
    fs::create_directory(hl / "hl");
    writeFile(hl / "hl/one.txt", "hard data\n");
    fs::create_hard_link(hl / "hl/one.txt", hl / "hl/two.txt");
    std::string out;
    // -oh makes rar store the second name as a reference to the first instead of packing the data
    // twice.
    ASSERT_EQ(testing_support::run("rar", {"a", "-idq", "-oh", "h.rar", "hl"}, &out, hl.path()), 0) << out;
    TempDir dest;
    rar::RarWindow window(model, ui, *rartest::libraryOf(GetParam()));
    ASSERT_TRUE(window.ExtractRar((hl / "h.rar").string(), dest.path().string()))
        << (ui.messages.empty() ? "" : ui.messages[0].text);
    EXPECT_EQ(readFile(dest / "hl/one.txt"), "hard data\n");
    EXPECT_EQ(readFile(dest / "hl/two.txt"), "hard data\n");
    // As bsdtar makes them: one file of two names, both inside the destination.
    EXPECT_TRUE(fs::equivalent(dest / "hl/one.txt", dest / "hl/two.txt"));
    // Exactly two names: a higher count would mean that another link to the file was left
    // somewhere.
    EXPECT_EQ(fs::hard_link_count(dest / "hl/one.txt"), 2u);
}

INSTANTIATE_TEST_SUITE_P(Both, MadeArchiveCases, ::testing::ValuesIn(rartest::implementations()),
                         [](const auto& param) { return param.param.name; });

} // namespace
