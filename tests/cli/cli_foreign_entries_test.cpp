// bramble-cli over foreign archives made by the real tools: every entry that is not extracted is
// named with its reason and fails the run, no damaged file is left, and files already at an
// entry's place are replaced only when the user says so.
#include "cli_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace cli_tests;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

/// Bytes no archiver can shrink, so that every tool stores them as they are.
std::string noise(std::size_t size, std::uint32_t seed) {
    // The bytes come from a linear congruential generator on a 32-bit seed that wraps around. Only
    // the top byte of each state is used, because the low bits of such a generator repeat after
    // short periods and would give a packer something to shrink. Seed 7 becomes 1025555898, whose
    // top byte is 61, so the text starts with '='. The same size and seed give the same bytes in
    // each run.
    std::string out(size, '\0');
    for (auto& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

/// Every file below `folder`, relative, hidden ones too (a staging file left behind shows).
std::vector<std::string> filesBelow(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error code keeps a missing folder from throwing: the constructor sets it, the loop ends
    // at once and the result is empty. A run that never created its output folder therefore
    // compares equal to an empty list.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory()) out.push_back(fs::relative(it->path(), folder).string());
    // Directory iteration has no defined order, so the list is sorted to be comparable with the
    // literal lists in the tests.
    std::sort(out.begin(), out.end());
    return out;
}

// ASSERT_EQ needs a function returning void and leaves only this function when it fails. Callers
// wrap the call in ASSERT_NO_FATAL_FAILURE, otherwise they would go on without an archive.
void make(const fs::path& dir, const std::string& program, const std::vector<std::string>& args) {
    std::string output;
    ASSERT_EQ(testing_support::run(program, args, &output, dir), 0) << program << ": " << output;
}

} // namespace

// Each row packs an incompressible data.bin with a real tool, damages the archive inside that
// file's bytes, and then runs extract and test on the damaged copy. Both must exit with 1, and
// extract may leave only the files whose data is still whole.
TEST(CliForeignEntries, DamagedEntriesAreNamedAndLeaveNoFile) {
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::string> args; // run in the folder of data.bin and keep.txt
        const char* archive;
        bool cut;          // cut inside data.bin's bytes, else one of them flipped
        bool keepSurvives; // keep.txt comes out whole (a Cabinet checks its data by block, both share one)
    };
    // The order of the files matters in the rows that cut. In tar keep.txt goes first and
    // survives, while in "lzh cut" it follows data.bin and is lost with the tail. The gzip rows
    // hold data.bin alone, so nothing can survive there.
    const std::vector<Case> cases = {
        {"zip", "zip", {"-q", "a.zip", "data.bin", "keep.txt"}, "a.zip", false, true},
        {"tar", "tar", {"cf", "a.tar", "keep.txt", "data.bin"}, "a.tar", true, true},
        {"gzip", "gzip", {"-k", "data.bin"}, "data.bin.gz", false, false},
        {"gzip cut", "gzip", {"-k", "data.bin"}, "data.bin.gz", true, false},
        {"arj", "arj", {"a", "a.arj", "data.bin", "keep.txt"}, "a.arj", false, true},
        {"lzh", "jlha", {"a", "a.lzh", "data.bin", "keep.txt"}, "a.lzh", false, true},
        {"lzh cut", "jlha", {"a", "a.lzh", "data.bin", "keep.txt"}, "a.lzh", true, false},
        {"arc", "arc", {"a", "a.arc", "data.bin", "keep.txt"}, "a.arc", false, true},
        {"cab", "gcab", {"-c", "a.cab", "data.bin", "keep.txt"}, "a.cab", false, false},
    };
    const std::string data = noise(20000, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!testing_support::haveProgram(c.program)) {
            // A missing tool counts as a failure, not a skip, but the remaining rows still run.
            ADD_FAILURE() << c.program << " missing (scripts/install-deps.sh installs it)";
            continue;
        }
        TempDir dir;
        writeFile(dir / "data.bin", data);
        writeFile(dir / "keep.txt", "keep me\n");
        ASSERT_NO_FATAL_FAILURE(make(dir.path(), c.program, c.args));
        std::string archive = readFile(dir / c.archive);
        // The search for 16 bytes from offset 5000 of the known content finds where data.bin lies
        // without parsing any format. It works only if the tool stored those bytes unchanged,
        // which the next assertion makes sure of.
        const auto at = archive.find(data.substr(5000, 16));
        ASSERT_NE(at, std::string::npos) << "data.bin is not stored as it is";
        // A cut keeps 8 of the 16 bytes found, so data.bin ends after 5008 of its 20000 bytes.
        // Otherwise the byte at content offset 5003 is changed; XOR with a nonzero value always
        // gives a different byte, and since all lengths stay right, only a check over the data can
        // notice it.
        if (c.cut) archive.resize(at + 8);
        else archive[at + 3] = static_cast<char>(archive[at + 3] ^ 0x55);
        writeFile(dir / ("bad-" + std::string(c.archive)), archive);

        const fs::path out = dir / "out";
        auto r = cli({"extract", (dir / ("bad-" + std::string(c.archive))).string(), out.string()});
        EXPECT_EQ(r.status, 1) << r.output;
        // Either wording will do, as long as the entry is named. The archive's own name cannot
        // satisfy the second form, because in "bad-data.bin.gz" a dot follows "data.bin", not a
        // colon.
        EXPECT_TRUE(has(r.output, "Entry [data.bin] is damaged and was not extracted") || has(r.output, "data.bin: "))
            << r.output;
        EXPECT_FALSE(fs::exists(out / "data.bin")) << r.output;
        const std::vector<std::string> whole = c.keepSurvives ? std::vector<std::string>{"keep.txt"}
                                                              : std::vector<std::string>{};
        EXPECT_EQ(filesBelow(out), whole) << r.output;
        if (c.keepSurvives) {
            EXPECT_EQ(readFile(out / "keep.txt"), "keep me\n");
        }

        // Even in rows where keep.txt is intact, the test command must not print an OK for the
        // archive.
        r = cli({"test", (dir / ("bad-" + std::string(c.archive))).string()});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_FALSE(has(r.output, ": OK")) << r.output;
    }
}

// Builds a plain stored zip and rewrites the method number of three entries, so no tool that
// really packs with those methods is needed. The untouched fourth entry shows that the run carries
// on past the refused ones.
TEST(CliForeignEntries, EntriesOfMethodsNotDecodedAreNamedAndFailTheRun) {
    if (!testing_support::haveProgram("zip")) GTEST_SKIP() << "zip missing";
    TempDir dir;
    for (const char* name : {"ibm.txt", "jpeg.txt", "wav.txt", "ok.txt"}) writeFile(dir / name, std::string(name) + "\n");
    ASSERT_NO_FATAL_FAILURE(make(dir.path(), "zip", {"-q", "-0", "m.zip", "ibm.txt", "jpeg.txt", "wav.txt", "ok.txt"}));
    // The method field of an entry in its local header and in its central record.
    std::string zip = readFile(dir / "m.zip");
    const std::vector<std::pair<std::string, std::uint16_t>> methods = {{"ibm.txt", 19}, {"jpeg.txt", 96}, {"wav.txt", 97}};
    // The cast to uint8_t comes first because char may be signed: a byte of 0x80 or more would
    // otherwise widen to a huge value and spoil the sum. The bytes 0x61 0x00 read as 97.
    auto le16 = [&](std::size_t at) { return std::size_t(std::uint8_t(zip[at])) | std::size_t(std::uint8_t(zip[at + 1])) << 8; };
    auto le32 = [&](std::size_t at) { return le16(at) | le16(at + 2) << 16; };
    // Walks the central directory by its record signature. The content is only short file names,
    // so the signature cannot turn up inside an entry's data.
    for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
        // In a central record the name length is at offset 28, the local header's position at 42,
        // and the name itself at 46.
        const std::string name = zip.substr(at + 46, le16(at + 28));
        for (const auto& [entry, method] : methods) {
            if (name != entry) continue;
            const std::size_t local = le32(at + 42);
            // The method sits at offset 10 in the central record but at 8 in the local header,
            // which lacks the two-byte "version made by" field. Both are changed so that a reader
            // sees the same method whichever one it trusts.
            for (std::size_t field : {at + 10, local + 8}) {
                zip[field] = static_cast<char>(method & 0xFF);
                zip[field + 1] = static_cast<char>(method >> 8);
            }
        }
    }
    writeFile(dir / "m.zip", zip);

    auto r = cli({"extract", (dir / "m.zip").string(), (dir / "out").string()});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "ibm.txt: method IBM LZ77 (19) is not supported")) << r.output;
    EXPECT_TRUE(has(r.output, "jpeg.txt: method JPEG (96) is not supported")) << r.output;
    EXPECT_TRUE(has(r.output, "wav.txt: method WavPack (97) is not supported")) << r.output;
    EXPECT_EQ(filesBelow(dir / "out"), std::vector<std::string>{"ok.txt"});
    EXPECT_EQ(readFile(dir / "out/ok.txt"), "ok.txt\n");

    r = cli({"test", (dir / "m.zip").string()});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "wav.txt: method WavPack (97) is not supported")) << r.output;
    EXPECT_FALSE(has(r.output, ": OK")) << r.output;
}

// Runs extract over a folder holding two of the user's files, first with --no, then with nobody to
// answer, then with --yes. The three runs depend on what the one before left in the folder.
TEST(CliForeignEntries, FilesAtAnEntrysPlaceAreReplacedOnlyWhenTheUserSaysSo) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* archive;
    };
    std::vector<std::string> names;
    // Starting at 10 keeps each number at two digits, f10 to f49, so all names are equally long
    // and all contents have the same size.
    for (int i = 0; i < 40; ++i) names.push_back("f" + std::to_string(10 + i) + ".txt");
    std::vector<std::string> zipArgs = {"-q", "a.zip"}, tarArgs = {"cf", "a.tar"}, rarArgs = {"a", "-inul", "a.rar"};
    // The names are passed one by one, not as a folder, which fixes the order of the entries that
    // the prompt check relies on.
    for (auto* args : {&zipArgs, &tarArgs, &rarArgs}) args->insert(args->end(), names.begin(), names.end());
    for (const Case& c : {Case{"zip", zipArgs, "a.zip"}, Case{"tar", tarArgs, "a.tar"}, Case{"rar", rarArgs, "a.rar"}}) {
        SCOPED_TRACE(c.program);
        if (!testing_support::haveProgram(c.program)) {
            // rar is non-free: a machine without it (BRAMBLE_NO_NONFREE) skips that row.
            if (std::string(c.program) != "rar") ADD_FAILURE() << c.program << " missing";
            continue;
        }
        TempDir dir;
        for (const auto& name : names) writeFile(dir / name, "from the archive " + name);
        ASSERT_NO_FATAL_FAILURE(make(dir.path(), c.program, c.args));
        const std::string archive = (dir / c.archive).string();
        const fs::path out = dir / "out";
        // The user's own files at two places; every other entry comes out as always.
        auto userFiles = [&] {
            writeFile(out / "f15.txt", "mine 15");
            writeFile(out / "f40.txt", "mine 40");
        };
        userFiles();

        // Declining to replace a file is a choice, not an error, so the exit status stays 0.
        auto r = cli({"extract", archive, out.string(), "--no"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(readFile(out / "f15.txt"), "mine 15");
        EXPECT_EQ(readFile(out / "f40.txt"), "mine 40");
        EXPECT_EQ(readFile(out / "f16.txt"), "from the archive f16.txt");
        // Asked in archive order, each naming the file and both sizes.
        const auto first = r.output.find("f15.txt] is already exist !. Do you want to overwrite ?");
        const auto second = r.output.find("f40.txt] is already exist !. Do you want to overwrite ?");
        ASSERT_NE(first, std::string::npos) << r.output;
        ASSERT_NE(second, std::string::npos) << r.output;
        EXPECT_LT(first, second);
        // "mine 15" is 7 bytes; "from the archive " is 17 and "f15.txt" adds 7, which makes 24.
        EXPECT_TRUE(has(r.output, "Old file size : 7 bytes\r\nNew file size : 24 bytes")) << r.output;
        // The kept files and every other entry: nothing else, no staging file left.
        EXPECT_EQ(filesBelow(out).size(), names.size());

        // No terminal and no answer: nothing is replaced, and the run fails saying what is needed.
        fs::remove_all(out);
        // The folder was emptied first, so files from the --no run cannot pass for files extracted
        // by this one.
        userFiles();
        r = cliWithoutTerminal({"extract", archive, out.string()});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(has(r.output, "--yes or --no")) << r.output;
        EXPECT_EQ(readFile(out / "f15.txt"), "mine 15");
        EXPECT_EQ(readFile(out / "f40.txt"), "mine 40");
        // f39.txt comes after f15.txt in the archive, so its presence shows that an unanswered
        // question does not stop the run.
        EXPECT_EQ(readFile(out / "f39.txt"), "from the archive f39.txt");

        // The folder is not emptied this time: f15.txt and f40.txt still hold the user's text, and
        // the comparison below fails unless both are replaced.
        r = cli({"extract", archive, out.string(), "--yes"});
        EXPECT_EQ(r.status, 0) << r.output;
        for (const auto& name : names) EXPECT_EQ(readFile(out / name), "from the archive " + name);
        EXPECT_EQ(filesBelow(out).size(), names.size());
    }
}

// The same rule for an archive entry that is a symbolic link, where the file in its way is a
// regular one.
TEST(CliForeignEntries, ALinkEntryReplacesAUsersFileOnlyWhenTheUserSaysSo) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* archive;
    };
    for (const Case& c : {Case{"tar", {"cf", "a.tar", "t.txt", "l"}, "a.tar"},
                          Case{"rar", {"a", "-ol", "-inul", "a.rar", "t.txt", "l"}, "a.rar"}}) {
        SCOPED_TRACE(c.program);
        if (!testing_support::haveProgram(c.program)) {
            if (std::string(c.program) != "rar") ADD_FAILURE() << c.program << " missing";
            continue;
        }
        TempDir dir;
        writeFile(dir / "t.txt", "target");
        fs::create_symlink("t.txt", dir / "l");
        ASSERT_NO_FATAL_FAILURE(make(dir.path(), c.program, c.args));
        const fs::path out = dir / "out";
        writeFile(out / "l", "mine");
        auto r = cli({"extract", (dir / c.archive).string(), out.string(), "--no"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "l] is already exist !. Do you want to overwrite ?")) << r.output;
        // Checked before reading, because readFile through a link would show the content of t.txt
        // and not say what stands at the place.
        EXPECT_FALSE(fs::is_symlink(out / "l"));
        EXPECT_EQ(readFile(out / "l"), "mine");
        r = cli({"extract", (dir / c.archive).string(), out.string(), "--yes"});
        EXPECT_EQ(r.status, 0) << r.output;
        // This has to be fatal, since read_symlink throws when the path is not a link.
        ASSERT_TRUE(fs::is_symlink(out / "l"));
        EXPECT_EQ(fs::read_symlink(out / "l"), "t.txt");
    }
}

TEST(CliForeignEntries, RarEntriesOfOtherPasswordsAreAskedForByName) {
    if (!testing_support::haveProgram("rar")) GTEST_SKIP() << "rar is non-free and not installed";
    TempDir dir;
    // a.txt and c.txt with one password, b.txt with another.
    for (const auto& [name, password] : {std::pair{"a.txt", "one"}, std::pair{"b.txt", "two"}, std::pair{"c.txt", "one"}}) {
        writeFile(dir / name, std::string("content of ") + name);
        // Each pass adds one file to the same x.rar under its own password, so the entries lie in
        // the order a, b, c.
        ASSERT_NO_FATAL_FAILURE(make(dir.path(), "rar", {"a", "-idq", std::string("-p") + password, "x.rar", name}));
    }
    const std::string archive = (dir / "x.rar").string();
    auto r = cli({"--version"});
    if (has(r.output, "libarchive")) GTEST_SKIP() << "the RAR support in use cannot decrypt (no libunrar5)";

    // A password given on the line answers the archive's prompt only: the entry of another is named.
    r = cliWithoutTerminal({"extract", archive, (dir / "given").string(), "--password", "one"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "b.txt: wrong password")) << r.output;
    // c.txt lies behind the refused b.txt and shares the password of a.txt, so it must still come
    // out.
    EXPECT_EQ(filesBelow(dir / "given"), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(readFile(dir / "given/c.txt"), "content of c.txt");

    // On a terminal the entry is asked for by its name.
    if (!testing_support::haveProgram("script")) GTEST_SKIP() << "script (util-linux) is needed for a terminal";
    std::string output;
    // script runs the command on a pseudo-terminal, and its -e option hands back the command's
    // exit status, which is checked below. Only two lines are typed: "one" for the archive and
    // "two" for b.txt, so c.txt has to open without a third answer. The paths stand in single
    // quotes inside a double-quoted string and must not contain quotes themselves.
    const std::string line = "printf 'one\\ntwo\\n' | script -qec \"'" + cli_tests::cliPath() + "' extract '" + archive +
                             "' '" + (dir / "typed").string() + "'\" /dev/null";
    EXPECT_EQ(testing_support::run("/bin/sh", {"-c", line}, &output), 0) << output;
    EXPECT_TRUE(has(output, "Entry [b.txt] has a password of its own")) << output;
    EXPECT_EQ(filesBelow(dir / "typed"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(readFile(dir / "typed/b.txt"), "content of b.txt");
}
