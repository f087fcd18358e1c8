/*
 * Checks the layer that turns an entry's name, bytes and DOS date and time words into a file below
 * a destination folder. Most tests call the writers on a temporary folder with a scripted
 * interaction, then compare three things: the returned status, the tree on disk and the messages
 * recorded. Refused names and links are explained through the optional reason string, while
 * overwrite questions and folders that cannot be made go to the interaction. DiscardOutput works
 * by its lifetime: while one exists the same writers run without touching the disk. ParallelOutput
 * takes writes as jobs, which have to be drained before their files are looked at.
 */
#include "frame_support.h"
#include "readers/disk_io.h"

#include "common/interaction.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace frame_test;
using readers::DateTime;

TEST(DiskIO, DosWordsToDateAndText) {
    // The date word holds years since 1980, month and day in 7, 4 and 5 bits: 0x5A2E is 45, 1, 14.
    // The time word holds hour, minute and half seconds in 5, 6 and 5 bits: 0x6B4A is 13, 26, 10,
    // hence 20 seconds.
    EXPECT_EQ(readers::DosToDate(0x5A2E, 0x6B4A), (DateTime{2025, 1, 14, 13, 26, 20, true}));
    EXPECT_EQ(readers::dateTimeText(readers::DosToDate(0x5A2E, 0x6B4A)), "14/01/2025 13:26:20");
    EXPECT_EQ(readers::dateTimeText(readers::DosToDate(0x5A2E, 0)), "14/01/2025"); // midnight: date only
    EXPECT_EQ(readers::isoDateTimeText(readers::DosToDate(0x5A2E, 0x6B4A)), "2025-01-14 13:26:20");
    // Words that are no date (month 0, month 13, hour 24, 30 February) give no text.
    for (auto [date, time] : {std::pair{0, 0}, {0x01A1, 0}, {0x5A2E, 24 << 11}, {(45 << 9) | (2 << 5) | 30, 0}}) {
        SCOPED_TRACE(date);
        // 0x01A1 is day 1 of month 13, and the last pair is 30 February 2025, so the day has to be
        // checked against its month and not just against 31.
        EXPECT_FALSE(readers::DosToDate(std::uint16_t(date), std::uint16_t(time)).valid);
        EXPECT_EQ(readers::dateTimeText(readers::DosToDate(std::uint16_t(date), std::uint16_t(time))), "");
    }
}

TEST(DiskIO, UnixSecondsToDosWords) {
    std::uint16_t date = 0, time = 0;
    readers::unixToDos(1700000000, date, time); // 2023-11-14 22:13:20, no time-zone conversion
    EXPECT_EQ(readers::DosToDate(date, time), (DateTime{2023, 11, 14, 22, 13, 20, true}));
    // DOS time counts seconds in steps of two, so 20 is stored as 10; an odd second could not be
    // kept.
    EXPECT_EQ(time & 31, 10);
    readers::unixToDos(0, date, time); // 1970 does not fit: "no time"
    // Both words still held the 2023 values, so zeros show that they are cleared and not just left
    // alone.
    EXPECT_EQ(date, 0);
    EXPECT_EQ(time, 0);
}

// A backslash separates like a slash, and a colon is refused anywhere. Any part that is exactly
// ".." is refused, even in a\..\x, which would end up inside the folder again; "..a" is an
// ordinary name.
TEST(DiskIO, NameRule) {
    struct Case { const char* name; bool safe; };
    for (auto c : {Case{"a.txt", true}, Case{"a/b/c.txt", true}, Case{"a\\b.txt", true}, Case{"..a/b", true},
                   Case{"", false}, Case{"/etc/passwd", false}, Case{"\\x", false}, Case{"C:x", false},
                   Case{"a:b", false}, Case{"../x", false}, Case{"a/../../x", false}, Case{"a\\..\\x", false},
                   Case{"..", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readers::isSafeEntryName(c.name), c.safe);
    }
}

namespace {
// The span only points into the text, which must outlive it.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
// Follows links, so it gives the target's mode; a path that cannot be read gives 0.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}
} // namespace

TEST(DiskIO, WriteEntryFileKeepsFolderNamesReplacesAndSetsTimes) {
    TempDir dir;
    common::ScriptedInteraction ui;
    std::string destination = dir.path().string(); // no final separator
    const auto bytes = bytesOf("content");
    ASSERT_EQ(readers::WriteEntryFile("a/b/c.txt", destination, bytes, 0x5A2E, 0x6B4A, ui), 0);
    // The writer adds the missing separator to the caller's own string, which is why destination
    // is a variable and not a constant.
    EXPECT_EQ(destination, dir.path().string() + "/");
    EXPECT_EQ(readFile(dir / "a/b/c.txt"), "content");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a/b/c.txt").c_str(), &st), 0);
    struct tm tm {};
    // The DOS words carry no time zone and are taken as local time, so the check must convert back
    // with localtime_r, not gmtime_r.
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 2025);
    EXPECT_EQ(tm.tm_hour, 13);
    EXPECT_EQ(tm.tm_sec, 20);

    // A folder whose name differs in case is another folder; an existing file is replaced only
    // after the overwrite question: kept at "No", replaced at "Yes".
    fs::create_directories(dir / "DOCS");
    ASSERT_EQ(readers::WriteEntryFile("docs/x.txt", destination, bytes, 0, 0, ui), 0);
    EXPECT_TRUE(ui.messages.empty());
    // Answers are used up in order, one for each question.
    ui.answers = {common::Answer::No, common::Answer::Yes};
    EXPECT_EQ(readers::WriteEntryFile("docs/x.txt", destination, bytes.first(3), 0, 0, ui), readers::kEntryKept);
    EXPECT_EQ(readFile(dir / "docs/x.txt"), "content");
    ASSERT_EQ(readers::WriteEntryFile("docs/x.txt", destination, bytes.first(3), 0, 0, ui), 0);
    EXPECT_EQ(readFile(dir / "docs/x.txt"), "con");
    // The question names the size on disk and the new size, 7 and 3. It is the same both times
    // because "No" left the old seven bytes in place.
    const std::string question = common::overwriteQuestion((dir / "docs/x.txt").string(), 7, 3);
    EXPECT_EQ(ui.texts_(), (std::vector<std::string>{question, question}));
    EXPECT_TRUE(fs::is_empty(dir / "DOCS"));
    // The full tree also shows that no temporary file stays behind.
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"DOCS/", "a/", "a/b/", "a/b/c.txt", "docs/", "docs/x.txt"}));
}

TEST(DiskIO, RefusedNamesWriteNothing) {
    TempDir dir;
    common::ScriptedInteraction ui;
    // The destination lies one level down, so that a name climbing out with ".." would land in the
    // temporary folder and show in its tree.
    fs::create_directories(dir / "dest");
    std::string destination = (dir / "dest").string();
    for (const char* name : {"../evil.txt", "/tmp/evil.txt", "a/../../evil.txt", "C:evil.txt", "x\\..\\..\\evil"}) {
        SCOPED_TRACE(name);
        std::string reason;
        EXPECT_NE(readers::WriteEntryFile(name, destination, {}, 0, 0, ui, &reason), 0);
        EXPECT_EQ(readers::writeFailedText(name, reason),
                  "error writing file " + std::string(name) + ": its name leads outside the destination folder");
    }
    // Not even the folders a or x may be made for a name that is refused.
    EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"dest/"});
    EXPECT_TRUE(ui.messages.empty());
}

TEST(DiskIO, LinksInsideTheDestinationAreNeverFollowed) {
    // DEST/docsx/docs -> outside: neither files nor folder entries go through it.
    TempDir dir;
    common::ScriptedInteraction ui;
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "dest/docsx");
    fs::create_directory_symlink(dir / "outside", dir / "dest/docsx/docs");
    std::string destination = (dir / "dest").string();
    std::string reason;
    EXPECT_NE(readers::WriteEntryFile("docsx/docs/x.txt", destination, bytesOf("x"), 0, 0, ui, &reason), 0);
    EXPECT_EQ(reason, "a symbolic link is in its path (docsx/docs)");
    reason.clear();
    // A source that returns 0 has ended, which would be a valid empty file; only the link can make
    // this call fail.
    EXPECT_NE(readers::WriteEntryStream("docsx/docs/sub/y.txt", destination, [](std::uint8_t*, std::size_t) { return 0LL; },
                                        0, 0, ui, &reason),
              0);
    EXPECT_EQ(reason, "a symbolic link is in its path (docsx/docs)");
    // Cleared so that the text of the previous call cannot satisfy the next check.
    reason.clear();
    // Returns true on success, unlike the writers, which return 0.
    EXPECT_FALSE(readers::MakeEntryFolder(destination, "docsx/docs/sub/", ui, &reason));
    EXPECT_EQ(reason, "a symbolic link is in its path (docsx/docs)");
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    EXPECT_TRUE(ui.messages.empty());

    // A link at the file's own place is replaced; its target keeps its bytes and its mode.
    writeFile(dir / "outside/t.txt", "keep");
    ::chmod((dir / "outside/t.txt").c_str(), 0444);
    fs::create_symlink(dir / "outside/t.txt", dir / "dest/docsx/t.txt");
    ASSERT_EQ(readers::WriteEntryFile("docsx/t.txt", destination, bytesOf("new"), 0x5A2E, 0x6B4A, ui), 0);
    EXPECT_FALSE(fs::is_symlink(dir / "dest/docsx/t.txt"));
    EXPECT_EQ(readFile(dir / "dest/docsx/t.txt"), "new");
    EXPECT_EQ(readFile(dir / "outside/t.txt"), "keep");
    EXPECT_EQ(modeOf(dir / "outside/t.txt"), 0444u);
}

TEST(DiskIO, AFailedWriteSaysWhyAndLeavesNothing) {
    // The file size limit stands in for a full disk: the write fails part way through.
    TempDir dir;
    common::ScriptedInteraction ui;
    std::string destination = (dir / "dest").string();
    const std::string big(64 * 1024, 'b');
    // By default this signal ends the process; ignored, the write fails with an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Only the soft limit is lowered, since an unprivileged process could not raise the hard one
    // again.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::string reason;
    // The result is kept and checked after the limit is restored, because the limit holds for the
    // whole process.
    const int status = readers::WriteEntryFile("d/big.bin", destination, bytesOf(big), 0, 0, ui, &reason);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(status, 0);
    EXPECT_EQ(reason, "File too large");
    // The folder made for the file may stay, but neither a partial nor a temporary file.
    EXPECT_TRUE(fs::is_empty(dir / "dest/d"));
}

TEST(DiskIO, DiscardOutputDecodesIntoNothing) {
    TempDir dir;
    common::ScriptedInteraction ui;
    std::string destination = (dir / "dest").string();
    {
        readers::DiscardOutput nothingWritten;
        EXPECT_EQ(readers::WriteEntryFile("a/b.txt", destination, bytesOf("b"), 0x5A2E, 0x6B4A, ui), 0);
        int chunks = 0;
        EXPECT_EQ(readers::WriteEntryStream("c.bin", destination,
                                            [&](std::uint8_t* buffer, std::size_t) -> long long {
                                                buffer[0] = 'c';
                                                // Three calls deliver one byte each and the fourth
                                                // returns 0 to end the stream, hence four calls.
                                                return ++chunks <= 3 ? 1 : 0;
                                            },
                                            0, 0, ui),
                  0);
        EXPECT_EQ(chunks, 4); // every chunk was asked for
        std::string reason;
        // Names are still checked and a failing source still fails, so a run without output
        // reports the same faults.
        EXPECT_NE(readers::WriteEntryFile("../x", destination, {}, 0, 0, ui, &reason), 0);
        EXPECT_EQ(reason, "its name leads outside the destination folder");
        EXPECT_NE(readers::WriteEntryStream("d.bin", destination, [](std::uint8_t*, std::size_t) { return -1LL; }, 0, 0,
                                            ui),
                  0);
        EXPECT_TRUE(readers::MakeEntryFolder(destination, "e/f/", ui));

        // Through a reader: a TAR is read whole and nothing comes of it.
        writeFile(dir / "t.tar", tarEntry("d/", "", '5') + tarEntry("d/a.txt", "alpha") + tarEnd());
        readers::Cls_GetFileType files;
        files.Get_Contents((dir / "t.tar").string(), ui);
        // One mark for each of the two entries, the folder and the file.
        files.unpack(readers::Marks(2, true), destination, ui);
    }
    // Even dest was never made; t.tar was written by the test itself.
    EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"t.tar"});
    EXPECT_TRUE(ui.messages.empty());
    // Afterwards the writers write again.
    EXPECT_EQ(readers::WriteEntryFile("a.txt", destination, bytesOf("a"), 0, 0, ui), 0);
    EXPECT_EQ(readFile(dir / "dest/a.txt"), "a");
}

TEST(DiskIO, FolderThatCannotBeMadeGivesTheSetupWarning) {
    TempDir dir;
    common::ScriptedInteraction ui;
    writeFile(dir / "A", "a file where a folder is needed");
    // A is a regular file, so no folder can be made below it.
    EXPECT_FALSE(readers::MakeDirectories((dir / "A/sub").string(), ui));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], (common::ScriptedInteraction::Message{common::MessageKind::Warning, "SETUP",
                                                                    "Error While Attempting to Create Directories on Destination Drive.",
                                                                    false}));
    std::string destination = dir.path().string();
    EXPECT_NE(readers::WriteEntryFile("A/b.txt", destination, {}, 0, 0, ui), 0);
    EXPECT_TRUE(readers::MakeDirectories((dir / "x/y/z").string(), ui));
    EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
}

TEST(DiskIO, FolderOfPath) {
    // The path is changed in place to forward slashes, and the result runs up to and including the
    // last one.
    std::string path = "c\\Out\\a/b.txt";
    EXPECT_EQ(readers::FolderOfPath(path), "c/Out/a/");
    EXPECT_EQ(path, "c/Out/a/b.txt");
}

namespace {
std::size_t threadsNow() {
    // Linux lists one folder per thread of the process here.
    return std::size_t(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}
} // namespace

TEST(DiskIO, ASmallExtractionStartsNoWorkerThread) {
    // By the work (no BRAMBLE_THREADS): a few hundred small files are written on this thread,
    // through the same staged writes the workers use.
    const char* old = std::getenv("BRAMBLE_THREADS");
    // Copied, because the pointer from getenv may not survive the change of the environment.
    const std::string saved = old ? old : "";
    ::unsetenv("BRAMBLE_THREADS");
    TempDir dir;
    fs::create_directories(dir / "dest");
    common::ScriptedInteraction ui;
    const std::size_t before = threadsNow();
    std::size_t most = 0;
    {
        readers::ParallelOutput out((dir / "dest").string(), ui);
        for (int i = 0; i < 200; ++i) {
            const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
            // Name and number are captured by value, since both loop variables may be gone when
            // the job runs.
            ASSERT_TRUE(out.submit(64, name, [&, name, i](common::Interaction& log) {
                // Measured inside the job, when a worker started for it would be alive.
                most = std::max(most, threadsNow());
                // Each job has its own copy because WriteEntryFile may append a separator to it.
                std::string d = (dir / "dest").string();
                const std::string text = "file " + std::to_string(i);
                const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
                return readers::WriteEntryFile(name, d, data, 0, 0, log) == 0;
            }));
        }
        EXPECT_TRUE(out.drain());
    }
    EXPECT_EQ(most, before);
    // 199 % 7 is 3, so the last file lies in d3.
    EXPECT_EQ(readFile(dir / "dest/d3/f199.txt"), "file 199");
    // 200 files and the seven folders d0 to d6; a temporary file left behind would raise the
    // count.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir / "dest"), fs::recursive_directory_iterator()), 207);
    EXPECT_TRUE(ui.texts_().empty());
    if (old) ::setenv("BRAMBLE_THREADS", saved.c_str(), 1);
}
