// bramble-cli as a Linux terminal user drives it: option forms, quiet and verbose, the progress
// line, entry names as typed, --stdout, archives on standard input and one DEST rule for all kinds.
#include "cli_run.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <set>

using testing_support::haveProgram;
using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;
using cli_tests::cli;
using cli_tests::cliPath;
using cli_tests::cliWithoutTerminal;
using cli_tests::has;
using cli_tests::Result;

namespace {

/// A shell line run in `dir`; "$CLI" is bramble-cli.
Result shell(const fs::path& dir, const std::string& line) {
    Result r;
    // With `sh -c`, the first argument after the command string becomes `$0` and the next `$1`, so
    // both paths reach the shell without being quoted into the line. CLI is a plain shell
    // variable, not exported: only this shell can expand it, not a program started from the line.
    // The `&&` keeps the line's first command or pipeline from running when the folder cannot be
    // entered.
    r.status = run("/bin/sh", {"-c", "CLI=\"$0\"; cd \"$1\" && " + line, cliPath(), dir.string()}, &r.output);
    return r;
}

/// The tree every archive of these tests holds: two files in docs/ (one a level deeper) and one
/// at the top.
void writeSample(const fs::path& root) {
    writeFile(root / "docs/a.txt", "alpha\n");
    writeFile(root / "docs/sub/b.txt", "beta\n");
    writeFile(root / "readme.md", "read me\n");
}

/// Files below `root`, as relative paths with "/".
std::set<std::string> filesUnder(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    // Errors go to `ec` instead of being thrown, so a root that does not exist gives an empty set.
    // A comparison with the expected files then fails with a readable difference.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) out.insert(fs::relative(it->path(), root).generic_string());
    return out;
}

// One way to make the sample archive. `name` is also the archive's extension and part of the
// output folder names, so it must be unique among the kinds.
struct Kind {
    const char* name;
    const char* make; // shell line run in the sample's folder; @ is the archive
    const char* tool; // needed on PATH, or nullptr
};

// Tests pick kinds by position as well: index 0 is the kel archive and index 2 the zip one. A new
// kind belongs at the end, or those tests change their subject.
const Kind kKinds[] = {
    {"kel", "\"$CLI\" create @ docs readme.md", nullptr},
    {"dun", "\"$CLI\" create @ docs readme.md", nullptr},
    {"zip", "zip -qr @ docs readme.md", "zip"},
    {"tar", "tar cf @ docs readme.md", "tar"},
    {"tgz", "tar czf @ docs readme.md", "tar"},
    {"7z", "7z a -bd @ docs readme.md >/dev/null", "7z"},
};

/// RAR needs the non-free rar program, which install-deps.sh may leave out: tried when there.
const Kind kRar = {"rar", "rar a -r -idq @ docs readme.md", "rar"};

/// Makes the sample archive of `kind` in `dir` (the sample itself in dir/src); its path, or
/// empty when the tool is missing.
std::string makeArchive(const fs::path& dir, const Kind& kind) {
    if (kind.tool && !haveProgram(kind.tool)) return {};
    // The sample is written once for each folder, so the archives of all kinds made in one test
    // hold the same tree.
    if (!fs::exists(dir / "src")) writeSample(dir / "src");
    const std::string archive = (dir / (std::string("sample.") + kind.name)).string();
    std::string line = kind.make;
    // Each `make` line must hold an "@": without one, find() gives npos and replace() throws. Only
    // the first is replaced. The single quotes let the path contain blanks.
    line.replace(line.find('@'), 1, "'" + archive + "'");
    auto r = shell(dir / "src", line);
    // A fatal ASSERT cannot be used in a function that returns a value. A failed tool is therefore
    // reported here and the path is returned all the same.
    EXPECT_EQ(r.status, 0) << kind.name << ": " << r.output;
    return archive;
}

} // namespace

TEST(CliConventions, OptionsTakeTheirValueInBothForms) {
    TempDir dir;
    writeSample(dir / "src");
    struct Case {
        const char* label;
        std::vector<std::string> options;
        int status;
        const char* output;
    };
    // Status 1 stands for a run that failed and 2 for a command line that could not be understood.
    // In "--password=pw=1" the value starts after the first "=", so the password tried is "pw=1",
    // which is well formed but wrong: status 1, not 2.
    const Case cases[] = {
        {"separate", {"--password", "pw-1"}, 0, "a.txt"},
        {"joined", {"--password=pw-1"}, 0, "a.txt"},
        {"joined, wrong", {"--password=pw-2"}, 1, "Invalid Password!"},
        {"a value with '='", {"--password=pw=1"}, 1, "Invalid Password!"},
        {"a flag with a value", {"--password=pw-1", "--json=yes"}, 2, "option '--json' takes no value"},
        {"a value missing", {"--password"}, 2, "option '--password' needs a value"},
    };
    // The joined form is used for creating too, with three options between the archive and its
    // input. The password set here is the one the cases below try.
    auto made = shell(dir / "src", "\"$CLI\" create ../p.kel --level=Low --password=pw-1 --comment=note docs");
    ASSERT_EQ(made.status, 0) << made.output;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {"list", (dir / "p.kel").string()};
        // The options go last, so in the case of the missing value "--password" is the final word
        // and nothing after it could be taken as its value.
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = cliWithoutTerminal(args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(has(r.output, c.output)) << r.output;
    }
    // The comment given as "--comment=note" at creation must come back unchanged, which shows that
    // the joined value was stored and not merely accepted.
    auto json = cli({"list", (dir / "p.kel").string(), "--password=pw-1", "--json"});
    EXPECT_TRUE(has(json.output, "\"comment\": \"note\"")) << json.output;
}

TEST(CliConventions, QuietKeepsToErrorsAndVerboseNamesTheEntries) {
    TempDir dir;
    // One kind that bramble-cli makes itself and one made by a foreign tool.
    for (const Kind& kind : {kKinds[0], kKinds[2]}) {
        SCOPED_TRACE(kind.name);
        const std::string archive = makeArchive(dir.path(), kind);
        if (archive.empty()) {
            ADD_FAILURE() << kind.tool << " is not installed (scripts/install-deps.sh installs it)";
            continue;
        }
        const std::string out = (dir / (std::string("out-") + kind.name)).string();
        auto quiet = cli({"extract", archive, out, "-q", "--yes"});
        EXPECT_EQ(quiet.status, 0) << quiet.output;
        EXPECT_EQ(quiet.output, "");
        // Without the option the same command does print something. The empty output of the quiet
        // run below is thus due to the option and not to a command that is silent anyway.
        auto normal = cli({"test", archive});
        EXPECT_NE(normal.output, "");
        auto quietTest = cli({"test", archive, "--quiet"});
        EXPECT_EQ(quietTest.status, 0);
        EXPECT_EQ(quietTest.output, "");
        // This extracts into the folder the quiet run has already filled, so the files exist by
        // now; `--yes` is there so that no question holds the run up.
        auto verbose = cli({"extract", archive, out, "--verbose", "--yes"});
        EXPECT_EQ(verbose.status, 0) << verbose.output;
        EXPECT_TRUE(has(verbose.output, "b.txt")) << verbose.output;
        EXPECT_TRUE(has(verbose.output, "readme.md")) << verbose.output;
        // Still an error in quiet mode.
        auto missing = cli({"extract", archive, out, "nothing-here.txt", "-q"});
        EXPECT_EQ(missing.status, 1);
        EXPECT_TRUE(has(missing.output, "nothing-here.txt")) << missing.output;
    }
}

TEST(CliConventions, TheProgressLineIsDrawnOnATerminalOnly) {
    if (!haveProgram("script")) GTEST_SKIP() << "script (util-linux) is needed for a terminal";
    TempDir dir;
    const std::string archive = makeArchive(dir.path(), kKinds[0]);
    const std::string line = "\"$CLI\" extract '" + archive + "' out --yes";
    // `script` runs the command on a pseudo terminal; -e hands back the command's own exit status
    // and -q drops the start and end messages. The outer shell expands $CLI before `script`
    // starts, which it must, as the inner shell does not know the variable.
    auto terminal = shell(dir.path(), "script -qec \"" + line + "\" /dev/null");
    EXPECT_EQ(terminal.status, 0) << terminal.output;
    // A carriage return followed by the sequence that erases to the end of the line: the mark of a
    // line redrawn in place.
    EXPECT_TRUE(has(terminal.output, "\r\033[K")) << terminal.output;
    EXPECT_TRUE(has(terminal.output, "%")) << terminal.output;
    // Both output streams go through the pipe, so a progress line would be caught on either of
    // them.
    auto piped = shell(dir.path(), line + " 2>&1 | cat");
    EXPECT_EQ(piped.status, 0) << piped.output;
    EXPECT_FALSE(has(piped.output, "\033[")) << piped.output;
}

TEST(CliConventions, ExtractPutsTheEntriesStraightIntoDestForEveryKind) {
    TempDir dir;
    // The sets are compared whole. An extra level such as "sample/docs/a.txt" fails as surely as a
    // missing file.
    const std::set<std::string> all = {"docs/a.txt", "docs/sub/b.txt", "readme.md"};
    std::vector<Kind> kinds(std::begin(kKinds), std::end(kKinds));
    // rar joins only when it is installed, and its absence is no failure. A missing tool from
    // kKinds is one.
    if (haveProgram("rar")) kinds.push_back(kRar);
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string archive = makeArchive(dir.path(), kind);
        if (archive.empty()) {
            ADD_FAILURE() << kind.tool << " is not installed (scripts/install-deps.sh installs it)";
            continue;
        }
        // Each kind has a folder of its own, so files left by one kind cannot make the next one
        // pass.
        const fs::path out = dir / (std::string("all-") + kind.name);
        auto r = cli({"extract", archive, out.string()});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(filesUnder(out), all);
        EXPECT_EQ(readFile(out / "docs/sub/b.txt"), "beta\n");
    }
}

TEST(CliConventions, EntriesAreNamedAsTheUserTypesThem) {
    TempDir dir;
    struct Case {
        const char* label;
        std::vector<std::string> names;
        std::set<std::string> files;
    };
    const Case cases[] = {
        {"a path with /", {"docs/a.txt"}, {"docs/a.txt"}},
        {"a folder", {"docs/sub"}, {"docs/sub/b.txt"}},
        {"a folder with its /", {"docs/"}, {"docs/a.txt", "docs/sub/b.txt"}},
        {"a pattern", {"*.txt"}, {"docs/a.txt", "docs/sub/b.txt"}},
        {"a pattern below a folder", {"docs/*"}, {"docs/a.txt", "docs/sub/b.txt"}},
        {"a pattern and a name", {"read*", "docs/a.txt"}, {"docs/a.txt", "readme.md"}},
        {"a character class", {"docs/[a]*"}, {"docs/a.txt"}},
    };
    std::vector<Kind> kinds(std::begin(kKinds), std::end(kKinds));
    if (haveProgram("rar")) kinds.push_back(kRar);
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string archive = makeArchive(dir.path(), kind);
        if (archive.empty()) {
            ADD_FAILURE() << kind.tool << " is not installed (scripts/install-deps.sh installs it)";
            continue;
        }
        int n = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            // The counter restarts for each kind, and the kind's name keeps the folders apart:
            // sel-kel0 to sel-kel6, then sel-dun0 and so on.
            const fs::path out = dir / (std::string("sel-") + kind.name + std::to_string(n++));
            std::vector<std::string> args = {"extract", archive, out.string()};
            args.insert(args.end(), c.names.begin(), c.names.end());
            auto r = cli(args);
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(filesUnder(out), c.files);
        }
        // A pattern without a match is an error that repeats the pattern, not a successful run
        // that extracts nothing.
        auto none = cli({"extract", archive, (dir / "none").string(), "*.pdf"});
        EXPECT_EQ(none.status, 1) << none.output;
        EXPECT_TRUE(has(none.output, "*.pdf")) << none.output;
    }
}

TEST(CliConventions, StdoutWritesTheEntriesContentOnly) {
    TempDir dir;
    std::vector<Kind> kinds(std::begin(kKinds), std::end(kKinds));
    if (haveProgram("rar")) kinds.push_back(kRar);
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string archive = makeArchive(dir.path(), kind);
        if (archive.empty()) {
            ADD_FAILURE() << kind.tool << " is not installed (scripts/install-deps.sh installs it)";
            continue;
        }
        // Standard error is dropped, so what is compared is exactly the bytes on standard output;
        // a single message among them would fail the test.
        auto one = shell(dir.path(), "\"$CLI\" extract '" + archive + "' --stdout docs/sub/b.txt 2>/dev/null");
        EXPECT_EQ(one.status, 0);
        EXPECT_EQ(one.output, "beta\n");
        // The quotes keep the shell from expanding the pattern, so that bramble-cli receives it as
        // typed.
        auto two = shell(dir.path(), "\"$CLI\" extract '" + archive + "' --stdout readme.md 'docs/a*' 2>/dev/null");
        EXPECT_EQ(two.status, 0);
        // Archive order: each kind's own; both contents whole.
        EXPECT_EQ(two.output.size(), std::string("alpha\nread me\n").size()) << two.output;
        EXPECT_TRUE(has(two.output, "alpha\n") && has(two.output, "read me\n")) << two.output;
        // The order of the redirections matters: standard error is first joined to the captured
        // output, then standard output alone is discarded. Swapped, both would be lost.
        auto missing = shell(dir.path(), "\"$CLI\" extract '" + archive + "' --stdout nope.txt 2>&1 >/dev/null");
        EXPECT_EQ(missing.status, 1);
        EXPECT_TRUE(has(missing.output, "nope.txt")) << missing.output;
    }
    // Nothing extracted beside the archives or in the current folder.
    EXPECT_FALSE(fs::exists(dir / "b.txt"));
    EXPECT_FALSE(fs::exists(dir / "docs"));
}

TEST(CliConventions, ListAndTestReadATarStreamFromStandardInput) {
    if (!haveProgram("tar")) GTEST_SKIP() << "tar is needed";
    TempDir dir;
    writeSample(dir / "src");
    struct Case {
        const char* label;
        const char* line;
        int status;
        std::vector<std::string> output;
    };
    // A v7 header has no "ustar" mark, so that case needs a TAR recognised without it. The damaged
    // stream ends after 700 bytes: the 512-byte header of docs/ and 188 bytes of the header after
    // it. Its output list is empty because only the status is checked.
    const Case cases[] = {
        {"list", "tar cf - -C src docs readme.md | \"$CLI\" list -", 0, {"docs/sub/b.txt", "readme.md"}},
        {"list, gzip", "tar czf - -C src docs | \"$CLI\" list -", 0, {"docs/a.txt"}},
        {"list, v7 format", "tar --format=v7 -cf - -C src readme.md | \"$CLI\" list -", 0, {"readme.md"}},
        {"test", "tar cf - -C src docs | \"$CLI\" test -", 0, {"-: OK"}},
        {"test, xz", "tar cJf - -C src docs | \"$CLI\" test -", 0, {"-: OK"}},
        {"extract", "tar cf - -C src docs | \"$CLI\" extract - out && cat out/docs/a.txt", 0, {"alpha"}},
        {"not an archive", "echo hello | \"$CLI\" list -", 1, {"not an archive"}},
        {"damaged", "tar cf - -C src docs | head -c 700 | \"$CLI\" test -", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A pipeline's status is that of its last command, here bramble-cli. In the extract case
        // `cat` adds its own check: it runs only after a successful extraction and fails when the
        // file is absent.
        auto r = shell(dir.path(), c.line);
        EXPECT_EQ(r.status, c.status) << r.output;
        for (const auto& part : c.output) EXPECT_TRUE(has(r.output, part)) << r.output;
    }
}
