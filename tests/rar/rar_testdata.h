/*
 * Supplies the expected contents of the shared archives as a table and lets a test choose which
 * library reads them. A parameterized suite takes its cases from archives() and implementations(),
 * and its SetUp uses RARTEST_REQUIRE_LIBRARY to skip a library that is not there. Only after that
 * may the pointer from libraryOf be followed. useUtc and chooseForPrograms change the environment
 * of the whole process, so they have to run before times are formatted or a child program is
 * started.
 */
#pragma once
// The shared RAR test archives and what each holds (from their manifest), and the two
// implementations of the UnRAR interface every RAR test runs against.
#include "rar/unrar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace rartest {

// What one entry must look like, both as a row of the list and as a file after extraction.
struct Entry {
    std::string name;
    // The unpacked size in bytes; for a link, the length of its target text.
    std::uint64_t size;
    bool folder;
    std::string time;    // "YYYY-MM-DD HH:MM:SS", UTC
    // DOS times count in steps of two seconds, so an odd second is lost: 14:59:07 is stored as
    // 14:59:06. A listing may show either one, and tests accept both.
    std::string altTime; // the exact time where the DOS time is rounded ("" when none)
    // Taken over the unpacked content, or over the target text of a link. An empty file has
    // 00000000, which is not the same as a folder's missing value.
    std::string crc;     // upper-case hex, "" for folders
    bool encrypted;
    // True for a symbolic link, which has to come out as a link and not as a file.
    bool link;
    // Has a default so that the rows of plain entries can leave it out.
    std::string password = {}; // of an encrypted entry
};

// One archive with its entries in the order the listing gives them; the window test compares row
// by row, so that order must be kept. For an archive in volumes, `file` is the first part.
struct Archive {
    std::string file;
    std::vector<Entry> entries;
};

// The environment variable wins over the path built into the program. The folder need not exist,
// so tests check for it and skip when it is missing.
inline std::filesystem::path dataDir() {
    if (const char* d = std::getenv("BRAMBLE_RAR_TESTDATA")) return d;
    return BRAMBLE_RAR_TESTDATA;
}

/// Entry times are compared in UTC.
inline void useUtc() {
    // The 1 replaces a zone that is already set. tzset then makes the C library take up the new
    // value, and programs started later inherit it.
    setenv("TZ", "UTC", 1);
    tzset();
}

// Built on the first call and kept until the program ends, so references to it stay valid. Names
// are UTF-8 and folders carry no trailing slash.
inline const std::vector<Archive>& archives() {
    static const std::vector<Archive> all = {
        {"test_read_format_rar.rar", {
            {"test.txt", 20, false, "2011-06-26 14:53:46", "", "BEC8A242", false, false},
            {"testlink", 8, false, "2011-06-24 09:38:34", "", "B6C9447B", false, true},
            {"testdir/test.txt", 20, false, "2011-06-26 14:59:06", "2011-06-26 14:59:07", "BEC8A242", false, false},
            {"testdir", 0, true, "2011-06-26 14:59:06", "2011-06-26 14:59:07", "", false, false},
            {"testemptydir", 0, true, "2011-06-21 21:28:58", "2011-06-21 21:28:59", "", false, false},
        }},
        {"test_read_format_rar_unicode.rar", {
            {"表だよ/新しいフォルダ/新規テキスト ドキュメント.txt", 0, false, "2011-07-01 13:09:04", "2011-07-01 13:09:05", "00000000", false, false},
            {"表だよ/漢字長いファイル名long-filename-in-漢字.txt", 5, false, "2011-03-20 10:37:44", "", "426F9DDC", false, false},
            {"表だよ/新しいフォルダ", 0, true, "2011-07-01 13:09:04", "2011-07-01 13:09:05", "", false, false},
            {"表だよ", 0, true, "2011-07-01 13:08:30", "2011-07-01 13:08:31", "", false, false},
            {"表だよ/ファイル", 54, false, "2011-08-11 10:34:48", "", "5DFB8225", false, true},
            {"abcdefghijklmnopqrsテスト.txt", 16, false, "2012-03-07 16:38:58", "", "15B6D005", false, false},
        }},
        {"test_read_format_rar_subblock.rar", {
            {"test.txt", 20, false, "2011-06-26 14:53:46", "", "BEC8A242", false, false},
        }},
        {"test_read_format_rar4_encrypted.rar", {
            {"a.txt", 18, false, "2024-03-22 10:59:08", "2024-03-22 10:59:09", "EE5A6E55", false, false},
            {"b.txt", 18, false, "2024-03-22 10:59:14", "", "A9FA1485", true, false, "password"},
            {"c.txt", 18, false, "2024-03-22 10:59:28", "", "949A3D35", false, false},
            {"d.txt", 18, false, "2024-03-22 12:34:26", "2024-03-22 12:34:27", "26BAE125", true, false, "password2"},
        }},
        {"test_rar_multivolume_single_file.part1.rar", {
            {"LibarchiveAddingTest.html", 20111, false, "2012-01-01 12:31:38", "2012-01-01 12:31:39", "5E05A663", false, false},
        }},
        {"test_read_format_rar5_multiple_files.rar", {
            {"test1.bin", 4096, false, "2018-09-27 04:41:11", "", "7E13B2C6", false, false},
            {"test2.bin", 4096, false, "2018-09-27 04:41:30", "", "F166AFCB", false, false},
            {"test3.bin", 4096, false, "2018-09-27 04:41:34", "", "9FB123D9", false, false},
            {"test4.bin", 4096, false, "2018-09-27 04:41:37", "", "10C43ED4", false, false},
        }},
        {"test_read_format_rar5_multiple_files_solid.rar", {
            {"test1.bin", 4096, false, "2018-09-27 04:41:11", "", "7E13B2C6", false, false},
            {"test2.bin", 4096, false, "2018-09-27 04:41:30", "", "F166AFCB", false, false},
            {"test3.bin", 4096, false, "2018-09-27 04:41:34", "", "9FB123D9", false, false},
            {"test4.bin", 4096, false, "2018-09-27 04:41:37", "", "10C43ED4", false, false},
        }},
        {"test_read_format_rar5_win32.rar", {
            {"testdir", 0, true, "2019-05-03 08:33:02", "", "", false, false},
            {"test.bin", 1200, false, "2018-10-02 05:05:15", "", "7CCA70CD", false, false},
            {"test1.bin", 4096, false, "2018-10-02 05:05:13", "", "7E13B2C6", false, false},
            {"test2.bin", 4096, false, "2018-10-02 05:05:14", "", "F166AFCB", false, false},
            {"test3.bin", 4096, false, "2018-10-02 05:05:14", "", "9FB123D9", false, false},
            {"test4.bin", 4096, false, "2018-10-02 05:05:14", "", "10C43ED4", false, false},
            {"test5.bin", 4096, false, "2018-10-02 05:05:15", "", "B9D155F2", false, false},
            {"test6.bin", 4096, false, "2018-10-02 05:05:15", "", "36A448FF", false, false},
        }},
        {"test_read_format_rar5_encrypted.rar", {
            {"a.txt", 18, false, "2024-03-22 17:59:09", "", "EE5A6E55", false, false},
            {"b.txt", 18, false, "2024-03-22 17:59:14", "", "A9FA1485", true, false, "password"},
            {"c.txt", 18, false, "2024-03-22 17:59:28", "", "949A3D35", false, false},
            {"d.txt", 18, false, "2024-03-22 19:34:27", "", "26BAE125", true, false, "password2"},
        }},
    };
    return all;
}

// One encrypted entry is enough: extracting the whole archive then takes the password path, even
// though other entries are plain.
inline bool hasEncrypted(const Archive& a) {
    for (const auto& e : a.entries)
        if (e.encrypted) return true;
    return false;
}

// Lets GoogleTest show the file name instead of the bytes of the structure.
inline void PrintTo(const Archive& a, std::ostream* os) { *os << a.file; }

/// "unrar": the system's libunrar.so (skipped where it is not installed); "builtin": ours on libarchive.
struct Implementation {
    // Also ends the names of the tests, so it may hold only letters, digits and underscores.
    std::string name;
    // Decides which outcome a test expects where the two differ, mainly for encrypted archives.
    bool real;
};
inline void PrintTo(const Implementation& i, std::ostream* os) { *os << i.name; }

inline const std::vector<Implementation>& implementations() {
    // The real library has to stay first, because the password tests for made archives pick it as
    // entry 0.
    static const std::vector<Implementation> all = {{"unrar", true}, {"builtin", false}};
    return all;
}

/// The library of an implementation; nullptr when the system has no libunrar.so.
inline const rar::UnrarLibrary* libraryOf(const Implementation& i) {
    // The builtin library is part of the program, so only the real one can be missing.
    return i.real ? rar::systemUnrarLibrary() : &rar::builtinUnrarLibrary();
}

/// Makes bramble-cli, started from this process, use the implementation.
inline void chooseForPrograms(const Implementation& i) {
    // Removing the variable matters as much as setting it: a value left by an earlier test would
    // otherwise still choose the builtin library for the child.
    if (i.real) unsetenv("BRAMBLE_UNRAR");
    else setenv("BRAMBLE_UNRAR", "builtin", 1);
}

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in SetUp or
// another function returning void. Put it first, before anything follows the library pointer. The
// do/while makes it act as one statement, also after an if.
#define RARTEST_REQUIRE_LIBRARY(impl)                                                                              \
    do {                                                                                                          \
        if (!rartest::libraryOf(impl)) GTEST_SKIP() << "libunrar5 is not installed (scripts/install-deps.sh)"; \
    } while (0)

} // namespace rartest
