// The VAV self-extractor and the KEL installer, run as a user runs them: programs built from the
// stubs with an archive of the independent test writer.
#include "formats/kel_writer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

// Lets each test run over both kinds of self-extractor. They differ in where the archive lies, but
// must behave alike.
struct Program {
    const char* name;
    bool vav; // VAV: the stub with the DUN archive appended; else Setup.exe beside Data.dat
};
const Program kPrograms[] = {{"VAV", true}, {"Setup", false}};

/// Writes the program with `archive` into `folder`; returns its path.
fs::path install(const Program& p, const fs::path& folder, const kel_test::Archive& a, const std::string& bytes = {}) {
    // Non-empty `bytes` take the place of the archive's own, which is how tests supply damaged or
    // forged data.
    const std::string archive = bytes.empty() ? a.bytes() : bytes;
    fs::create_directories(folder);
    // The folder of the built stubs comes from a macro set by the build.
    const fs::path stub = fs::path(BRAMBLE_STUB_DIR) / (p.vav ? "vav-sfx" : "kel-setup");
    const fs::path program = folder / (p.vav ? "s.exe" : "Setup.exe");
    if (p.vav) {
        // One file holds everything: the stub, a marker and the archive. The marker must stand
        // directly before the archive.
        writeFile(program, readFile(stub) + "!@#$%^" + archive);
    } else {
        fs::copy_file(stub, program);
        // The installer stub stays unchanged and finds its archive under this fixed name in its
        // own folder.
        writeFile(folder / "Data.dat", archive);
    }
    // Needed for the VAV program in particular, which is written as plain data and must then be
    // run.
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// Two entries below `docs` and one at the top, so a test can block the folder and still see
// whether the rest is extracted. Paths use backslashes, as stored in the archive.
kel_test::Archive docs(bool dun) {
    kel_test::Archive a;
    a.dun = dun;
    a.entries = {{"docs\\x.txt", "x"}, {"docs\\sub\\y.txt", "y"}, {"top.txt", "top"}};
    return a;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Keeps the permission bits and drops the file type. It follows links, so it reports the mode of a
// link's target.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

// A link in place of a folder would carry files outside the chosen destination. Such entries must
// be skipped and named, while the others are still written.
TEST(SelfExtract, ALinkBelowTheFolderRefusesTheEntriesBehindIt) {
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        fs::create_directories(dir / "outside");
        fs::create_directories(dir / "dest");
        fs::create_directory_symlink(dir / "outside", dir / "dest/docs");
        const fs::path program = install(p, dir / "prog", docs(p.vav));
        std::string output;
        // Exit code 1 reports that something was left out, even though `top.txt` was extracted.
        EXPECT_EQ(testing_support::run(program.string(), {(dir / "dest").string()}, &output), 1) << output;
        EXPECT_TRUE(has(output, "Skipped docs\\x.txt: a symbolic link is in its path (docs).")) << output;
        EXPECT_TRUE(has(output, "Skipped docs\\sub\\y.txt: a symbolic link is in its path (docs).")) << output;
        EXPECT_EQ(readFile(dir / "dest/top.txt"), "top");
        EXPECT_TRUE(fs::is_empty(dir / "outside"));

        // The default folder (the program's own) follows the same rule.
        fs::create_directory_symlink(dir / "outside", dir / "prog/docs");
        // Without an argument the program extracts beside itself, so the link now lies in its own
        // folder.
        EXPECT_EQ(testing_support::run(program.string(), {}, &output), 1) << output;
        EXPECT_TRUE(has(output, "Skipped docs\\x.txt: a symbolic link is in its path (docs).")) << output;
        EXPECT_EQ(readFile(dir / "prog/top.txt"), "top");
        EXPECT_TRUE(fs::is_empty(dir / "outside"));
    }
}

// Here the link stands where a file itself belongs. Unlike a linked folder this is no reason to
// skip: the link is replaced by the new file, and what it pointed to stays as it was.
TEST(SelfExtract, ALinkAtTheFilesPlaceIsReplacedAndItsTargetKeepsItsMode) {
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        writeFile(dir / "outside/t.txt", "keep");
        ::chmod((dir / "outside/t.txt").c_str(), 0444);
        fs::create_directories(dir / "dest");
        fs::create_symlink(dir / "outside/t.txt", dir / "dest/top.txt");
        kel_test::Archive a = docs(p.vav);
        // The third value makes this entry read-only, which gives the program a reason to change a
        // mode after writing.
        a.entries.push_back({"ro.txt", "read only", 33});
        const fs::path program = install(p, dir / "prog", a);
        std::string output;
        // Replacing a link counts as full success, so the exit code is 0.
        EXPECT_EQ(testing_support::run(program.string(), {(dir / "dest").string()}, &output), 0) << output;
        EXPECT_FALSE(fs::is_symlink(dir / "dest/top.txt"));
        EXPECT_EQ(readFile(dir / "dest/top.txt"), "top");
        EXPECT_EQ(readFile(dir / "dest/docs/sub/y.txt"), "y");
        EXPECT_EQ(modeOf(dir / "dest/ro.txt") & 0222, 0u);
        EXPECT_EQ(readFile(dir / "outside/t.txt"), "keep");
        // Opening or changing the mode through the link would show up here, as a new mode or as
        // other content in the target.
        EXPECT_EQ(modeOf(dir / "outside/t.txt"), 0444u);
    }
}

// A size in the archive is a claim and not a fact. The program must not reserve memory for it, and
// must notice that the data ends early.
TEST(SelfExtract, AHugeClaimedSizeIsStreamedNotAllocated) {
    // 2 000 000 000 bytes claimed (header and length prefix) for a stream of five.
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        kel_test::Archive a;
        a.dun = p.vav;
        a.entries = {{"big.bin", "hello"}, {"fine.txt", "fine"}};
        std::string data = a.data();
        const std::uint32_t claim = 2000000000u;
        // Writes the length prefix with its lowest byte first: 2000000000 is 0x77359400, so the
        // first four bytes become 00 94 35 77.
        for (int i = 0; i < 4; ++i) data[static_cast<std::size_t>(i)] = static_cast<char>((claim >> (8 * i)) & 0xFF);
        std::string header = a.header();
        // "hello" has five bytes, so its size field reads 5, and the six characters from the star
        // to the question mark are replaced. Header and prefix then agree on the false size.
        header.replace(header.find("*SZ:5?"), 6, "*SZ:" + std::to_string(claim) + "?");
        // Assembled again after the change, so the failure is reported for the one entry and not
        // for the archive as a whole.
        const fs::path program = install(p, dir / "prog", a, a.assemble(header, data));
        std::string output;
        EXPECT_EQ(testing_support::run(program.string(), {(dir / "dest").string()}, &output), 1) << output;
        EXPECT_TRUE(has(output, "Damaged entry big.bin: not written.")) << output;
        EXPECT_FALSE(fs::exists(dir / "dest/big.bin"));
        EXPECT_EQ(readFile(dir / "dest/fine.txt"), "fine");
        EXPECT_EQ(fs::directory_iterator(dir / "dest")->path().filename(), "fine.txt"); // no partial file
    }
    // Every program run so far stayed far below the claim.
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // For children, `ru_maxrss` is the largest of those waited for, in KiB on Linux. The limit is
    // 400 MiB, while the claim would need about 1907 MiB.
    EXPECT_LT(usage.ru_maxrss, 400L * 1024) << "peak resident KiB";
}

// The checksum covers the whole archive and is compared before the first file is written, so even
// undamaged entries stay out.
TEST(SelfExtract, ADamagedArchiveWritesNothing) {
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        kel_test::Archive a = docs(p.vav);
        std::string bytes = a.bytes();
        // XOR with a value other than zero always changes the byte, whatever it was.
        bytes[bytes.size() - 20] ^= 0x5A; // the trailer no longer matches
        const fs::path program = install(p, dir / "prog", a, bytes);
        std::string output;
        EXPECT_EQ(testing_support::run(program.string(), {(dir / "dest").string()}, &output), 1) << output;
        EXPECT_TRUE(has(output, "The archive is damaged: its checksum does not match.")) << output;
        EXPECT_FALSE(fs::exists(dir / "dest/top.txt"));
    }
}

namespace {

// The same three entries behind a password, so the tests can tell a refused run from a good one by
// `top.txt`.
kel_test::Archive protectedDocs(bool dun) {
    kel_test::Archive a = docs(dun);
    a.passwordField = kel_test::digestField("open sesame", "12345678");
    return a;
}

/// Runs a shell line with no controlling terminal and standard input from /dev/null unless the
/// line says otherwise, in an environment of only `environment`.
int runDetached(const std::vector<std::string>& environment, const std::string& line, std::string& output) {
    // `env -i` clears the environment, and the assignments that follow are then all the program
    // sees. `setsid` starts a new session, so there is no terminal to ask on; `-w` waits and
    // passes the exit code on.
    std::vector<std::string> args = {"-i"};
    args.insert(args.end(), environment.begin(), environment.end());
    args.insert(args.end(), {"/usr/bin/setsid", "-w", "/bin/sh", "-c", line});
    return testing_support::run("/usr/bin/env", args, &output);
}

// Enough for the scratch paths used here; a path that itself holds a single quote would end the
// quoting early.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

} // namespace

// Without a terminal or a desktop the password has to come from an option. Each way in is tried,
// with right, wrong and missing input.
TEST(SelfExtract, APasswordComesFromAFileOrStandardInput) {
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        const fs::path program = install(p, dir / "prog", protectedDocs(p.vav));
        // The line end belongs to the file and not to the password, so it must be cut off before
        // comparing.
        writeFile(dir / "right", "open sesame\n");
        writeFile(dir / "wrong", "open barley\n");
        std::string output;
        EXPECT_EQ(runDetached({}, quoted(program) + " " + quoted(dir / "bad") + " --password-file " + quoted(dir / "wrong"),
                              output),
                  1)
            << output;
        EXPECT_TRUE(has(output, "Wrong password.")) << output;
        EXPECT_FALSE(fs::exists(dir / "bad/top.txt"));
        EXPECT_EQ(runDetached({}, quoted(program) + " " + quoted(dir / "a") + " --password-file " + quoted(dir / "right"),
                              output),
                  0)
            << output;
        EXPECT_EQ(readFile(dir / "a/top.txt"), "top");
        // Only the first line counts as the password; the second one in the pipe must not be added
        // to it.
        EXPECT_EQ(runDetached({}, "printf 'open sesame\\nmore\\n' | " + quoted(program) + " " + quoted(dir / "b") +
                                      " --password-file -",
                              output),
                  0)
            << output;
        EXPECT_EQ(readFile(dir / "b/docs/sub/y.txt"), "y");
        // An unreadable password file, and both ways at once, are refused before anything is read.
        EXPECT_EQ(runDetached({}, quoted(program) + " " + quoted(dir / "c") + " --password-file " + quoted(dir / "none"),
                              output),
                  1);
        EXPECT_TRUE(has(output, "Cannot read a password from " + (dir / "none").string())) << output;
        // Exit code 2 marks a wrong use of the options, as opposed to 1 for a run that failed.
        EXPECT_EQ(testing_support::run(program.string(), {"--password", "x", "--password-file", "-"}, &output), 2);
        EXPECT_FALSE(fs::exists(dir / "c"));
    }
}

// With no terminal but a display set, the program falls back to a dialog program found through
// PATH.
TEST(SelfExtract, StartedFromADesktopItAsksThroughTheDesktopsDialog) {
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        const fs::path program = install(p, dir / "prog", protectedDocs(p.vav));
        // A dialog program that answers as the user would, and notes how it was asked.
        fs::create_directories(dir / "bin");
        // The fake writes its arguments to a file, one a line, and prints the password as `zenity`
        // would. It uses shell built-ins alone, because PATH holds nothing but this folder.
        writeFile(dir / "bin/zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir / "asked").string() +
                                          "'\necho 'open sesame'\n");
        fs::permissions(dir / "bin/zenity", fs::perms::owner_all);
        std::string output;
        EXPECT_EQ(runDetached({"PATH=" + (dir / "bin").string(), "DISPLAY=:77"}, quoted(program) + " " + quoted(dir / "a"),
                              output),
                  0)
            << output;
        EXPECT_EQ(readFile(dir / "a/top.txt"), "top");
        // Shows that the dialog was asked for a password entry, which hides what is typed.
        EXPECT_TRUE(has(readFile(dir / "asked"), "--password\n")) << readFile(dir / "asked");

        // Cancelled in the dialog: nothing is written.
        writeFile(dir / "bin/zenity", "#!/bin/sh\nexit 1\n");
        // `zenity` reports a cancelled dialog by exit code 1. That must end the run and not count
        // as an empty password.
        EXPECT_EQ(runDetached({"PATH=" + (dir / "bin").string(), "DISPLAY=:77"}, quoted(program) + " " + quoted(dir / "b"),
                              output),
                  1);
        EXPECT_TRUE(has(output, "no password was given")) << output;
        EXPECT_FALSE(fs::exists(dir / "b/top.txt"));

        // No dialog program: said, with what to give instead.
        fs::create_directories(dir / "empty");
        // An empty folder as PATH makes both dialog programs impossible to find, even on a machine
        // that has them.
        EXPECT_EQ(runDetached({"PATH=" + (dir / "empty").string(), "DISPLAY=:77"},
                              quoted(program) + " " + quoted(dir / "c"), output),
                  1);
        EXPECT_TRUE(has(output, "no password dialog (zenity or kdialog) is installed")) << output;
        EXPECT_TRUE(has(output, "--password-file")) << output;
        EXPECT_FALSE(fs::exists(dir / "c/top.txt"));
    }
}

// Uses the installer alone, since the other program carries its archive inside itself and has no
// data file.
TEST(SelfExtract, ADataFileThatIsNotARegularFileIsRefusedUnread) {
    TempDir dir;
    const fs::path program = install(kPrograms[1], dir / "prog", docs(false));
    fs::remove(dir / "prog/Data.dat");
    ASSERT_EQ(::mkfifo((dir / "prog/Data.dat").c_str(), 0600), 0);
    std::string output;
    // Opening a FIFO that has no writer blocks. `timeout` would end such a run after 20 seconds
    // with its own exit code, so the test fails instead of hanging.
    EXPECT_EQ(testing_support::run("timeout", {"20", program.string(), (dir / "a").string()}, &output), 1) << output;
    EXPECT_TRUE(has(output, "Data.dat: not a regular file (a FIFO)")) << output;
    fs::remove(dir / "prog/Data.dat");
    fs::create_directories(dir / "prog/Data.dat");
    EXPECT_EQ(testing_support::run(program.string(), {(dir / "a").string()}, &output), 1) << output;
    EXPECT_TRUE(has(output, "Data.dat: is a folder")) << output;
    // Neither refusal may get as far as creating the destination folder.
    EXPECT_FALSE(fs::exists(dir / "a"));
}

// Stops a run in the middle of a file. Data goes to a staging file first, so an interrupted run
// leaves that behind and not a cut-off file under the real name.
TEST(SelfExtract, AKilledRunLeavesNoPartOfAFileUnderItsNameAndTheNextRunSweeps) {
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        const fs::path program = install(p, dir / "prog", docs(p.vav));
        fs::create_directories(dir / "dest");
        // Forked by hand because the test needs the process id to kill it. The pause is set in the
        // child only, so the second run goes at full speed.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("BRAMBLE_TEST_PAUSE_IN_FILE_MS", "60000", 1);
            // Keeps the child's messages out of the test's output. If the program cannot be
            // started, `_exit` ends the child before it could carry on as a second copy of the
            // test.
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execl(program.c_str(), program.c_str(), (dir / "dest").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Looks at the folder anew on each call: first to see that writing has begun, and later
        // that nothing was left.
        auto staging = [&] {
            std::vector<fs::path> found;
            for (const auto& e : fs::recursive_directory_iterator(dir / "dest"))
                if (e.path().filename().string().starts_with(".bramble-part-")) found.push_back(e.path());
            return found;
        };
        // Waits up to ten seconds, in steps of 10 ms, for the child to be inside a file; the pause
        // of a minute leaves ample time.
        for (int i = 0; i < 1000 && staging().empty(); ++i) ::usleep(10000);
        ASSERT_FALSE(staging().empty());
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // SIGKILL cannot be caught, so the program had no chance to clean up. The absent name is
        // owed to the order of its writes.
        EXPECT_FALSE(fs::exists(dir / "dest/docs/x.txt"));

        std::string output;
        // The next run into the same folder must both finish the extraction and remove the staging
        // file it finds there.
        EXPECT_EQ(testing_support::run(program.string(), {(dir / "dest").string()}, &output), 0) << output;
        EXPECT_EQ(readFile(dir / "dest/docs/x.txt"), "x");
        EXPECT_TRUE(staging().empty());
    }
}
