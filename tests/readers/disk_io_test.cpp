#include "frame_support.h"
#include "readers/disk_io.h"

#include "common/interaction.h"

#include <sys/stat.h>

using namespace frame_test;
using readers::DateTime;

TEST(DiskIO, DosWordsToDateAndText) {
    EXPECT_EQ(readers::DosToDate(0x5A2E, 0x6B4A), (DateTime{2025, 1, 14, 13, 26, 20, true}));
    EXPECT_EQ(readers::dateTimeText(readers::DosToDate(0x5A2E, 0x6B4A)), "14/01/2025 13:26:20");
    EXPECT_EQ(readers::dateTimeText(readers::DosToDate(0x5A2E, 0)), "14/01/2025"); // midnight: date only
    EXPECT_EQ(readers::isoDateTimeText(readers::DosToDate(0x5A2E, 0x6B4A)), "2025-01-14 13:26:20");
    // Words that are no date (month 0, month 13, hour 24, 30 February) give no text.
    for (auto [date, time] : {std::pair{0, 0}, {0x01A1, 0}, {0x5A2E, 24 << 11}, {(45 << 9) | (2 << 5) | 30, 0}}) {
        SCOPED_TRACE(date);
        EXPECT_FALSE(readers::DosToDate(std::uint16_t(date), std::uint16_t(time)).valid);
        EXPECT_EQ(readers::dateTimeText(readers::DosToDate(std::uint16_t(date), std::uint16_t(time))), "");
    }
}

TEST(DiskIO, UnixSecondsToDosWords) {
    std::uint16_t date = 0, time = 0;
    readers::unixToDos(1700000000, date, time); // 2023-11-14 22:13:20, no time-zone conversion
    EXPECT_EQ(readers::DosToDate(date, time), (DateTime{2023, 11, 14, 22, 13, 20, true}));
    EXPECT_EQ(time & 31, 10);
    readers::unixToDos(0, date, time); // 1970 does not fit: "no time"
    EXPECT_EQ(date, 0);
    EXPECT_EQ(time, 0);
}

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

TEST(DiskIO, WriteEntryFileMakesUpperCaseFoldersReplacesAndSetsTimes) {
    TempDir dir;
    common::ScriptedInteraction ui;
    std::string destination = dir.path().string(); // no final separator
    const std::string data = "content";
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    ASSERT_EQ(readers::WriteEntryFile("a/b/c.txt", destination, bytes, 0x5A2E, 0x6B4A, ui), 0);
    EXPECT_EQ(destination, dir.path().string() + "/");
    EXPECT_EQ(readFile(dir / "A/B/c.txt"), "content");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "A/B/c.txt").c_str(), &st), 0);
    struct tm tm {};
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 2025);
    EXPECT_EQ(tm.tm_hour, 13);
    EXPECT_EQ(tm.tm_sec, 20);

    // A folder that exists in another case is reused, an existing file replaced without a question.
    fs::create_directories(dir / "docs");
    ASSERT_EQ(readers::WriteEntryFile("docs/x.txt", destination, bytes, 0, 0, ui), 0);
    ASSERT_EQ(readers::WriteEntryFile("docs/x.txt", destination, bytes.first(3), 0, 0, ui), 0);
    EXPECT_EQ(readFile(dir / "docs/x.txt"), "con");
    EXPECT_FALSE(fs::exists(dir / "DOCS"));
    EXPECT_TRUE(ui.messages.empty());
}

TEST(DiskIO, RefusedNamesWriteNothing) {
    TempDir dir;
    common::ScriptedInteraction ui;
    fs::create_directories(dir / "dest");
    std::string destination = (dir / "dest").string();
    for (const char* name : {"../evil.txt", "/tmp/evil.txt", "a/../../evil.txt", "C:evil.txt", "x\\..\\..\\evil"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(readers::WriteEntryFile(name, destination, {}, 0, 0, ui), 0);
    }
    EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"dest/"});
    EXPECT_TRUE(ui.messages.empty());

    // A symbolic link inside the destination is not followed to reach a folder outside it.
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "dest/LINK");
    EXPECT_NE(readers::WriteEntryFile("link/evil.txt", destination, {}, 0, 0, ui), 0);
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST(DiskIO, FolderThatCannotBeMadeGivesTheSetupWarning) {
    TempDir dir;
    common::ScriptedInteraction ui;
    writeFile(dir / "A", "a file where a folder is needed");
    EXPECT_FALSE(readers::MakeDirectories((dir / "A/sub").string(), ui));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], (common::ScriptedInteraction::Message{common::MessageKind::Warning, "SETUP",
                                                                    "Error While Attempting to Create Directories on Destination Drive.",
                                                                    false}));
    std::string destination = dir.path().string();
    EXPECT_NE(readers::WriteEntryFile("a/b.txt", destination, {}, 0, 0, ui), 0);
    EXPECT_TRUE(readers::MakeDirectories((dir / "x/y/z").string(), ui));
    EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
}

TEST(DiskIO, FolderOfPath) {
    std::string path = "c\\Out\\a/b.txt";
    EXPECT_EQ(readers::FolderOfPath(path), "C/OUT/A/");
    EXPECT_EQ(path, "c/Out/a/b.txt");
}
