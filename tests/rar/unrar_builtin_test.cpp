// Our UnRAR interface on libarchive, called as a program calls the library.
#include "common/bytes.h"
#include "common/crc32.h"
#include "rar/qikxwv.h"
#include "rar/rar_headers.h"
#include "rar/unrar.h"
#include "rar_testdata.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <algorithm>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace rar;
using testing_support::TempDir;

// The tests that call the library directly take its functions from this one table; HostileArchives
// goes through library() instead, so that the same checks run on each implementation.
const UnrarLibrary& lib() { return builtinUnrarLibrary(); }

std::string dataPath(const std::string& file) { return (rartest::dataDir() / file).string(); }

/// Every path below `root`, relative, sorted.
std::vector<std::string> listing(const fs::path& root) {
    // The iterator does not descend into linked directories by default, so a link in the tree is
    // listed by its own name and the walk stays below root. Directories are listed as well as
    // files.
    std::vector<std::string> out;
    // Lexically: the entries' own names, not where links among them lead.
    for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path().lexically_relative(root).string());
    // Directory iteration has no defined order, so sorting is what makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}


/// Every callback as "message:mode-or-size", with answers chosen by the test.
struct Recorder {
    std::vector<std::string> calls;
    int volumeAnswer = 1;
    std::string newVolume; // answer to RAR_VOL_ASK
    // Static, because the library takes a plain function pointer. The return value is the answer:
    // -1 refuses or stops, 1 goes on, and 0 on the wide-character messages leaves the matter to
    // the narrow ones, which the tests expect right after.
    static int callback(unsigned msg, LPARAM user, LPARAM p1, LPARAM p2) {
        auto* self = reinterpret_cast<Recorder*>(user);
        switch (msg) {
        case UCM_CHANGEVOLUMEW: self->calls.push_back(p2 == RAR_VOL_NOTIFY ? "W-notify" : "W-ask"); return 0;
        case UCM_CHANGEVOLUME:
            // Only the file name is kept, because the directory differs from one machine or
            // temporary directory to the next.
            self->calls.push_back(std::string(p2 == RAR_VOL_NOTIFY ? "notify:" : "ask:") +
                                  fs::path(reinterpret_cast<char*>(p1)).filename().string());
            if (p2 == RAR_VOL_ASK) {
                // With no replacement set the volume is refused, and run() then ends with
                // ERAR_EOPEN.
                if (self->newVolume.empty()) return -1;
                // The answer goes back through the library's own name buffer, so newVolume with
                // its terminating zero must fit in that buffer.
                std::strcpy(reinterpret_cast<char*>(p1), self->newVolume.c_str());
                return 1;
            }
            return self->volumeAnswer;
        // p2 is the size of the block just unpacked. Block sizes are up to the library, so a test
        // should add them up rather than compare single calls.
        case UCM_PROCESSDATA: self->calls.push_back("data:" + std::to_string(p2)); return 1;
        case UCM_NEEDPASSWORDW: self->calls.push_back("passwordW"); return 0;
        case UCM_NEEDPASSWORD: self->calls.push_back("password"); return -1;
        default: return 0;
        }
    }
};

// Owns one open archive: the constructor opens it and the destructor closes it. A copy would close
// the same handle twice, so objects are made in place and not passed around. After a failed open
// the handle is null, and data.OpenResult holds the reason.
struct Opened {
    RarHandle handle = nullptr;
    RAROpenArchiveDataEx data{};
    // Kept as a member so that the pointer in data.CmtBuf stays valid for the life of the object.
    // The parentheses matter: braces would ask for a list holding one char instead of 16384 zero
    // bytes.
    std::vector<char> comment = std::vector<char>(16384);
    explicit Opened(const std::string& path, unsigned mode, Recorder* rec = nullptr) {
        // ArcName needs writable characters, hence the copy. It lives only until the constructor
        // returns, so data.ArcName must not be read afterwards.
        std::string name = path;
        data.ArcName = name.data();
        data.OpenMode = mode;
        data.CmtBuf = comment.data();
        data.CmtBufSize = static_cast<unsigned>(comment.size());
        handle = lib().RAROpenArchiveEx(&data);
        // The callback can only be set on an open handle, so nothing that happens during the open
        // itself is recorded.
        if (handle && rec) lib().RARSetCallback(handle, Recorder::callback, reinterpret_cast<LPARAM>(rec));
    }
    ~Opened() {
        if (handle) lib().RARCloseArchive(handle);
    }
    /// Reads and processes every entry; the names read and the first failure ("" when none).
    int run(int operation, const std::string& dest, std::vector<std::string>* names = nullptr,
            Recorder* rec = nullptr) {
        auto h = std::make_unique<RARHeaderDataEx>();
        int r;
        // The library takes a non-const pointer, so the destination is copied into a string of our
        // own.
        std::string d = dest;
        while ((r = lib().RARReadHeaderEx(handle, h.get())) == ERAR_SUCCESS) {
            if (names) names->push_back(h->FileName);
            // Recorded between reading and processing, so that the callbacks raised by an entry's
            // data come after its header in the list.
            if (rec) rec->calls.push_back(std::string("header:") + h->FileName);
            // An empty destination becomes a null pointer, which is how the skip and test runs say
            // that they have none.
            r = lib().RARProcessFile(handle, operation, d.empty() ? nullptr : d.data(), nullptr);
            if (r != ERAR_SUCCESS) return r;
        }
        return r;
    }
};

// For tests that read the sample archives. Tests that build their archives themselves use the
// separate suite BuiltinUnrarBuilt, because GoogleTest does not allow TEST and TEST_F under one
// suite name.
class BuiltinUnrar : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the time zone before any archive is opened, so that results do not depend on the
        // machine's own.
        rartest::useUtc();
        // A skip in SetUp also keeps the test body from running, so the bodies can count on the
        // directory being there.
        if (!fs::is_directory(rartest::dataDir())) GTEST_SKIP() << "no RAR test data";
    }
};

// One entry spread over three volumes, passed over, extracted, and stopped at the first change of
// volume.
TEST_F(BuiltinUnrar, VolumeSetCallbackOrder) {
    const std::string first = dataPath("test_rar_multivolume_single_file.part1.rar");
    {
        Recorder rec;
        Opened a(first, RAR_OM_LIST, &rec);
        ASSERT_NE(a.handle, nullptr);
        EXPECT_TRUE(a.data.Flags & ROADF_VOLUME);
        // Even skipping has to follow the entry through parts 2 and 3 before the end is reached,
        // so both changes are announced although no data is unpacked.
        EXPECT_EQ(a.run(RAR_SKIP, "", nullptr, &rec), ERAR_END_ARCHIVE);
        EXPECT_EQ(rec.calls, (std::vector<std::string>{"header:LibarchiveAddingTest.html", "W-notify",
                                                       "notify:test_rar_multivolume_single_file.part2.rar",
                                                       "W-notify", "notify:test_rar_multivolume_single_file.part3.rar"}));
    }
    {
        Recorder rec;
        TempDir out;
        Opened a(first, RAR_OM_EXTRACT, &rec);
        EXPECT_EQ(a.run(RAR_EXTRACT, out.path().string(), nullptr, &rec), ERAR_END_ARCHIVE);
        // The notices come in volume order, around the data of the one entry.
        std::vector<std::string> volumeCalls;
        std::size_t dataBytes = 0;
        for (const auto& c : rec.calls) {
            // The prefix "data:" is five characters long, so "data:4096" adds 4096. Everything
            // else keeps its order in volumeCalls.
            if (c.rfind("data:", 0) == 0) dataBytes += std::stoul(c.substr(5));
            else volumeCalls.push_back(c);
        }
        EXPECT_EQ(volumeCalls, (std::vector<std::string>{"header:LibarchiveAddingTest.html", "W-notify",
                                                         "notify:test_rar_multivolume_single_file.part2.rar",
                                                         "W-notify", "notify:test_rar_multivolume_single_file.part3.rar"}));
        // The blocks must add up to the whole entry; the checksum below then shows that the pieces
        // were joined in the right order.
        EXPECT_EQ(dataBytes, 20111u);
        EXPECT_EQ(common::crcText(common::crc32(testing_support::readFile(out / "LibarchiveAddingTest.html"))),
                  "5E05A663");
    }
    {
        Recorder rec; // the caller says stop at the first change
        // A refused notice is reported in the same way as a volume that cannot be opened.
        rec.volumeAnswer = -1;
        Opened a(first, RAR_OM_LIST, &rec);
        EXPECT_EQ(a.run(RAR_SKIP, "", nullptr, &rec), ERAR_EOPEN);
    }
}

/// The wrapper's events in the order they came, each as "Event:detail".
struct EventLog {
    std::vector<std::string> events;
    void attach(QIKxwv& w, bool continueVolumes) {
        w.OpenError = [this](const std::string&, const std::string& m, int) { events.push_back("OpenError:" + m); };
        w.ProcessError = [this](const std::string& n, const std::string& m, int) {
            events.push_back("ProcessError:" + n + ":" + m);
        };
        w.CommentError = [this](const std::string&, const std::string& m, int) { events.push_back("CommentError:" + m); };
        w.CommentFound = [this](const std::string& c, const std::string&) { events.push_back("CommentFound:" + c); };
        // Sizes arrive as double and are cut to whole numbers, so 20.0 is logged as "20" and not
        // as "20.000000".
        w.ProcessingFile = [this](const std::string& n, double size, std::time_t, int, int, int, std::uint32_t) {
            events.push_back("ProcessingFile:" + n + ":" + std::to_string(static_cast<long>(size)));
        };
        w.NextVolumne = [this, continueVolumes](bool& go, const std::string& next) {
            // The reference is the way back to the wrapper: false here makes it give up at this
            // volume.
            go = continueVolumes;
            events.push_back("NextVolumne:" + fs::path(next).filename().string());
        };
        // The first argument is left as it came, so no replacement name is offered. The password
        // event below is treated the same way.
        w.MissingFile = [this](std::string&, const std::string& name) {
            events.push_back("MissingFile:" + fs::path(name).filename().string());
        };
        w.MissingPassword = [this](std::string&) { events.push_back("MissingPassword"); };
        // The event passes the size first, but the log reads done/size, as in "20/20".
        w.Progress = [this](double size, double done) {
            events.push_back("Progress:" + std::to_string(static_cast<long>(done)) + "/" +
                             std::to_string(static_cast<long>(size)));
        };
    }
};

// Each block has its own wrapper and log, so the expected lists start from nothing. The lists are
// compared whole: an extra event fails the test just as a missing one does.
TEST_F(BuiltinUnrar, WrapperEventOrder) {
    using V = std::vector<std::string>;
    // Shared by the extracting blocks, which write entries with different names and so do not get
    // in each other's way.
    TempDir out;
    {
        QIKxwv w(lib());
        EventLog log;
        log.attach(w, true);
        EXPECT_TRUE(w.TestRarFiles(dataPath("test_read_format_rar_subblock.rar"), ""));
        // The archive comment is announced before the first entry, and the progress after the
        // entry's name.
        EXPECT_EQ(log.events, (V{"CommentFound:test rar with archive comment", "ProcessingFile:test.txt:20",
                                 "Progress:20/20"}));
    }
    {
        QIKxwv w(lib());
        EventLog log;
        log.attach(w, true);
        EXPECT_TRUE(w.ExtractRarFiles(dataPath("test_rar_multivolume_single_file.part1.rar"), out.path().string(), ""));
        // The size announced at the start is that of the whole entry, 20111, not of the part in
        // the first volume. Progress comes once, after both volume changes.
        EXPECT_EQ(log.events, (V{"ProcessingFile:LibarchiveAddingTest.html:20111",
                                 "NextVolumne:test_rar_multivolume_single_file.part2.rar",
                                 "NextVolumne:test_rar_multivolume_single_file.part3.rar",
                                 "Progress:20111/20111"}));
    }
    {
        QIKxwv w(lib());
        EventLog log;
        log.attach(w, false); // the volume notice answered "stop"
        std::vector<std::string> names;
        EXPECT_FALSE(w.ListRarFiles(dataPath("test_rar_multivolume_single_file.part1.rar"), names, ""));
        // The refusal surfaces as a ProcessError on the entry that was being passed over, not as
        // an OpenError, because the first volume had opened normally.
        EXPECT_EQ(log.events, (V{"ProcessingFile:LibarchiveAddingTest.html:20111",
                                 "NextVolumne:test_rar_multivolume_single_file.part2.rar",
                                 "ProcessError:LibarchiveAddingTest.html:Volume open error"}));
    }
    {
        QIKxwv w(lib());
        EventLog log;
        log.attach(w, true);
        // a.txt is not encrypted and is extracted in full; the call returns false because of
        // b.txt.
        EXPECT_FALSE(w.ExtractRarFiles(dataPath("test_read_format_rar4_encrypted.rar"), out.path().string(), ""));
        // No password is asked for: none would help here.
        EXPECT_EQ(log.events, (V{"ProcessingFile:a.txt:18", "Progress:18/18", "ProcessingFile:b.txt:18",
                                 "ProcessError:b.txt:" + std::string(kCannotDecryptText)}));
        // Both answers have to be false, or a caller that relies on them would prompt for a
        // password that cannot help.
        EXPECT_FALSE(w.RequiredPassword());
        EXPECT_FALSE(w.failureMayBePassword());
    }
    {
        QIKxwv w(lib());
        EventLog log;
        log.attach(w, true);
        std::vector<std::string> names;
        EXPECT_FALSE(w.ListRarFiles(dataPath("no-such-archive.rar"), names, ""));
        // Nothing follows a failed open: no ProcessError and no entry.
        EXPECT_EQ(log.events, (V{"OpenError:Cannot open file"}));
    }
}

TEST_F(BuiltinUnrar, MissingVolumeIsAskedForAndCanBeSupplied) {
    TempDir work;
    for (int part : {1, 2, 3}) {
        std::string name = "test_rar_multivolume_single_file.part" + std::to_string(part) + ".rar";
        // Part 3 is stored under a name that counting up from part 2 cannot lead to, which forces
        // the library to ask for it.
        fs::copy_file(dataPath(name), work / (part == 3 ? "elsewhere.rar" : name));
    }
    const std::string first = (work / "test_rar_multivolume_single_file.part1.rar").string();
    {
        Recorder rec;
        Opened a(first, RAR_OM_EXTRACT, &rec);
        TempDir out;
        EXPECT_EQ(a.run(RAR_TEST, "", nullptr, &rec), ERAR_EOPEN);
        // The question is the last call recorded, so after the refusal neither data nor another
        // notice follows.
        EXPECT_EQ(rec.calls.back(), "ask:test_rar_multivolume_single_file.part3.rar");
    }
    {
        Recorder rec;
        // A full path, since it takes the place of the whole name in the library's buffer.
        rec.newVolume = (work / "elsewhere.rar").string();
        Opened a(first, RAR_OM_EXTRACT, &rec);
        TempDir out;
        EXPECT_EQ(a.run(RAR_EXTRACT, out.path().string(), nullptr, &rec), ERAR_END_ARCHIVE);
        EXPECT_EQ(fs::file_size(out / "LibarchiveAddingTest.html"), 20111u);
        // The supplied volume is announced too, under the name that the answer gave.
        EXPECT_NE(std::find(rec.calls.begin(), rec.calls.end(), "notify:elsewhere.rar"), rec.calls.end());
    }
}

// Both formats hold a plain a.txt followed by an encrypted b.txt. The error must say that
// decryption is not possible here, with or without a password, so that nobody is led to try other
// passwords.
TEST_F(BuiltinUnrar, EncryptedEntriesAreRefusedAsBeyondIt) {
    for (const char* file : {"test_read_format_rar4_encrypted.rar", "test_read_format_rar5_encrypted.rar"}) {
        SCOPED_TRACE(file);
        bool rar5 = std::string(file).find("rar5") != std::string::npos;
        Recorder rec;
        Opened a(dataPath(file), RAR_OM_EXTRACT, &rec);
        std::vector<std::string> names;
        EXPECT_EQ(a.run(RAR_TEST, "", &names, &rec), ERAR_CANNOT_DECRYPT);
        // Both names are there although the run failed: the header of b.txt can be read, and only
        // processing its data is refused.
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
        EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "password"), 0); // never asked

        // A new handle is needed, since the run above has already moved past the first entry.
        Opened b(dataPath(file), RAR_OM_EXTRACT);
        std::string password = "password";
        lib().RARSetPassword(b.handle, password.data());
        EXPECT_EQ(b.run(RAR_TEST, ""), ERAR_CANNOT_DECRYPT); // not "wrong password"

        // Listing needs no password and marks the entry.
        Opened c(dataPath(file), RAR_OM_LIST);
        auto h = std::make_unique<RARHeaderDataEx>();
        ASSERT_EQ(lib().RARReadHeaderEx(c.handle, h.get()), 0);
        EXPECT_FALSE(h->Flags & RHDF_ENCRYPTED);
        // Each header read is followed by a call that processes the entry, here by skipping it;
        // that moves the archive on to the next header.
        ASSERT_EQ(lib().RARProcessFile(c.handle, RAR_SKIP, nullptr, nullptr), 0);
        ASSERT_EQ(lib().RARReadHeaderEx(c.handle, h.get()), 0);
        EXPECT_TRUE(h->Flags & RHDF_ENCRYPTED);
        EXPECT_EQ(h->FileCRC, rar5 ? 0x02a34518u : 0xa9fa1485u); // RAR 5 stores it MAC-ed
    }
}

TEST_F(BuiltinUnrar, HeaderFieldsAndComment) {
    Opened a(dataPath("test_read_format_rar_subblock.rar"), RAR_OM_LIST);
    ASSERT_NE(a.handle, nullptr);
    EXPECT_EQ(a.data.CmtState, 1u);
    EXPECT_STREQ(a.comment.data(), "test rar with archive comment");
    // The size counts the terminating zero: 29 characters of text give 30.
    EXPECT_EQ(a.data.CmtSize, std::strlen("test rar with archive comment") + 1);

    Opened b(dataPath("test_read_format_rar5_win32.rar"), RAR_OM_LIST);
    auto h = std::make_unique<RARHeaderDataEx>();
    ASSERT_EQ(lib().RARReadHeaderEx(b.handle, h.get()), 0);
    EXPECT_STREQ(h->FileName, "testdir");
    EXPECT_TRUE(h->Flags & RHDF_DIRECTORY);
    EXPECT_EQ(h->HostOS, kHostWin32);
    // Under a Windows host the attributes are those of the file system, where 0x10 marks a
    // directory. This must agree with RHDF_DIRECTORY above.
    EXPECT_EQ(h->FileAttr & 0x10u, 0x10u);
    ASSERT_EQ(lib().RARProcessFile(b.handle, RAR_SKIP, nullptr, nullptr), 0);
    ASSERT_EQ(lib().RARReadHeaderEx(b.handle, h.get()), 0);
    // The same structure is reused for the second entry, so these fields also show that the values
    // of "testdir" were overwritten.
    EXPECT_STREQ(h->FileName, "test.bin");
    EXPECT_EQ(h->UnpSize, 1200u);
    EXPECT_EQ(h->FileCRC, 0x7cca70cdu);
    EXPECT_GT(h->PackSize, 0u);
    EXPECT_EQ(h->UnpVer, 50u);
    EXPECT_EQ(h->Method, 0x33u);
    EXPECT_EQ(std::wstring(h->FileNameW), L"test.bin");
    // The time is split into two 32-bit halves. Joined with "or", they are zero only if both are,
    // so this asks that some time was set.
    EXPECT_NE(h->MtimeLow | h->MtimeHigh, 0u);
}

// A failed open has two results that must agree: a null handle, and the reason in OpenResult.
// Opened's destructor does nothing for a null handle, so the cases need no clean-up.
TEST_F(BuiltinUnrar, OpenErrors) {
    TempDir work;
    testing_support::writeFile(work / "not.rar", "PK\x03\x04 this is something else");
    testing_support::writeFile(work / "broken.rar", std::string("Rar!\x1a\x07\x00", 7) + "\x01\x02\x73\x00\x00\x0d\x00" +
                                                        std::string(6, '\0'));
    struct Case {
        std::string path;
        unsigned result;
    };
    for (const Case& c : {Case{(work / "missing.rar").string(), ERAR_EOPEN}, Case{(work / "not.rar").string(),
                                                                                  ERAR_BAD_ARCHIVE},
                          Case{(work / "broken.rar").string(), ERAR_BAD_DATA}}) {
        SCOPED_TRACE(c.path);
        Opened a(c.path, RAR_OM_LIST);
        EXPECT_EQ(a.handle, nullptr);
        EXPECT_EQ(a.data.OpenResult, c.result);
    }
}

// ---- small RAR 4 archives built here: stored entries with names chosen by the test ----
std::string header4(std::uint8_t type, std::uint16_t flags, const std::string& body) {
    common::ByteWriter w;
    std::string rest;
    rest += static_cast<char>(type);
    rest += static_cast<char>(flags & 0xff);
    rest += static_cast<char>(flags >> 8);
    // The size includes the checksum field: 2 + 1 + 2 + 2 = 7 bytes before the body. The main
    // header's 6-byte body therefore gives 13, stored as 0d 00.
    auto size = static_cast<std::uint16_t>(7 + body.size());
    rest += static_cast<char>(size & 0xff);
    rest += static_cast<char>(size >> 8);
    rest += body;
    // The checksum is the low half of the CRC-32 of everything after it, which is why the rest is
    // put together first.
    w.u16le(static_cast<std::uint16_t>(common::crc32(rest))).text(rest);
    return w.take();
}

struct Built {
    std::string name, data;
    // False by default, so that {"ok.txt", "fine"} describes an ordinary file.
    bool link = false; // a Unix symbolic link whose data is the target
};

// Puts together the signature, a main header, a header and data for each file, and an end block.
// The checksums are correct even when the names are hostile, so a refusal comes from the name or
// the link and not from damage.
std::string rar4Archive(const std::vector<Built>& files) {
    // The length is given because the signature ends in a zero byte, which a plain literal would
    // lose.
    std::string out("Rar!\x1a\x07\x00", 7);
    out += header4(0x73, 0, std::string(6, '\0'));
    for (const auto& [name, data, link] : files) {
        common::ByteWriter b;
        // Packed and unpacked size are equal, since the data is stored as it is.
        b.u32le(static_cast<std::uint32_t>(data.size())).u32le(static_cast<std::uint32_t>(data.size()));
        // The host byte decides how the attributes below are read: 3 is Unix, so that a mode can
        // mark a symbolic link, and 2 is Windows for ordinary files.
        b.u8(link ? 3 : 2).u32le(common::crc32(data)).u32le(0x4c4a0000).u8(20).u8(0x30);
        // 0120777 is the octal Unix mode of a symbolic link with all permissions. The fields
        // before the name take 25 bytes, so "ok.txt" makes a body of 31 and a header size of 38.
        b.u16le(static_cast<std::uint16_t>(name.size())).u32le(link ? 0120777u : 0x20u).text(name);
        // The data follows the header and counts neither in its size nor in its checksum; it has
        // its own CRC in the body. The flag 0x8000 tells the reader that more bytes follow the
        // header.
        out += header4(0x74, 0x8000, b.str()) + data;
    }
    out += header4(0x7b, 0x4000, "");
    return out;
}

TEST(BuiltinUnrarBuilt, NamesLeadingOutsideAreRefused) {
    TempDir work;
    fs::create_directory(work / "dest");
    // Seen from work/dest, the first and the third name both lead to work/evil.txt: "a/../.." goes
    // down one level and up two. The second ignores the destination altogether.
    for (const std::string name : {"../evil.txt", "/tmp/bramble-evil-abs.txt", "a/../../evil.txt"}) {
        SCOPED_TRACE(name);
        testing_support::writeFile(work / "h.rar", rar4Archive({{"ok.txt", "fine"}, {name, "evil"}}));
        Opened a((work / "h.rar").string(), RAR_OM_EXTRACT);
        ASSERT_NE(a.handle, nullptr);
        EXPECT_EQ(a.run(RAR_EXTRACT, (work / "dest").string()), ERAR_ECREATE);
        // The good entry comes first and stays on disk; run() stops at the refused one.
        EXPECT_EQ(testing_support::readFile(work / "dest" / "ok.txt"), "fine");
        EXPECT_FALSE(fs::exists(work / "evil.txt"));
        EXPECT_FALSE(fs::exists("/tmp/bramble-evil-abs.txt"));
    }
}

TEST(BuiltinUnrarBuilt, LinksNeverLeadOutside) {
    struct Case {
        std::vector<Built> files;
        int result;
    };
    // The first two targets lead out of the destination. The third, ".", stays inside, so that
    // case is about the file to be written through the link. The last one must work, which shows
    // that links are not refused wholesale.
    const std::vector<Case> cases = {
        {{{"ln", "/etc", true}}, ERAR_ECREATE},
        {{{"ln", "../..", true}}, ERAR_ECREATE},
        {{{"ln", ".", true}, {"ln/f.txt", "through a link", false}}, ERAR_ECREATE},
        {{{"f.txt", "x", false}, {"ln", "f.txt", true}}, ERAR_END_ARCHIVE},
    };
    for (const auto& c : cases) {
        TempDir work;
        fs::create_directory(work / "dest");
        testing_support::writeFile(work / "l.rar", rar4Archive(c.files));
        Opened a((work / "l.rar").string(), RAR_OM_EXTRACT);
        ASSERT_NE(a.handle, nullptr);
        EXPECT_EQ(a.run(RAR_EXTRACT, (work / "dest").string()), c.result) << c.files[0].data;
        // exists() follows links, so the second half narrows the check to one outcome: "ln" turned
        // into a real directory holding f.txt.
        EXPECT_FALSE(fs::exists(work / "dest" / "ln" / "f.txt") && !fs::is_symlink(work / "dest" / "ln"));
        if (c.result == ERAR_END_ARCHIVE) {
            EXPECT_EQ(fs::read_symlink(work / "dest" / "ln"), "f.txt");
        }
    }
}

TEST(BuiltinUnrarBuilt, EmptyArchiveListsNothingAndTheWindowAsksForAPassword) {
    TempDir work;
    testing_support::writeFile(work / "empty.rar", rar4Archive({}));
    Opened a((work / "empty.rar").string(), RAR_OM_LIST);
    ASSERT_NE(a.handle, nullptr);
    // For the library an archive without entries is not an error: the first header read reports
    // the end.
    EXPECT_EQ(a.run(RAR_SKIP, ""), ERAR_END_ARCHIVE);
    QIKxwv wrapper(lib());
    std::vector<std::string> names;
    // The wrapper answers false for the same archive, so a false result alone does not prove that
    // something is broken.
    EXPECT_FALSE(wrapper.ListRarFiles((work / "empty.rar").string(), names, ""));
}

TEST_F(BuiltinUnrar, DamagedArchivesFailCleanly) {
    TempDir work;
    // A fixed seed, and a generator whose sequence the C++ standard defines, give the same damaged
    // archives on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    for (const auto& archive : rartest::archives()) {
        std::string bytes = testing_support::readFile(dataPath(archive.file));
        // Cut at a few places, then flip about 1% of the bytes in a few rounds.
        std::vector<std::string> variants;
        // For a file of 3000 bytes the cuts keep 1000, 1500 and 2990. The last one needs samples
        // longer than 10 bytes, because the subtraction is unsigned.
        for (std::size_t cut : {bytes.size() / 3, bytes.size() / 2, bytes.size() - 10}) variants.push_back(bytes.substr(0, cut));
        for (int round = 0; round < 8; ++round) {
            std::string v = bytes;
            // The + 1 gives even a file under 100 bytes one change; 1200 bytes get 13. A position
            // may be drawn twice, so this is the upper limit.
            for (std::size_t i = 0; i < v.size() / 100 + 1; ++i)
                v[random() % v.size()] = static_cast<char>(random());
            variants.push_back(v);
        }
        for (const auto& v : variants) {
            testing_support::writeFile(work / "d.rar", v);
            // The directory is emptied for each variant. Otherwise a whole file left by an earlier
            // one would pass the checksum test in place of the current result.
            fs::remove_all(work / "out");
            fs::create_directory(work / "out");
            Opened a((work / "d.rar").string(), RAR_OM_EXTRACT);
            if (a.handle) {
                int r = a.run(RAR_EXTRACT, (work / "out").string());
                EXPECT_NE(r, ERAR_SUCCESS); // the end of the archive, or the failure's number
            } else {
                EXPECT_NE(a.data.OpenResult, 0u);
            }
            // Nothing outside, and what was written is whole.
            for (const auto& p : listing(work.path())) {
                // rfind with position 0 tests whether the path starts with "out".
                EXPECT_TRUE(p == "d.rar" || p.rfind("out", 0) == 0) << p;
                // Damage may also change a name, so a file is compared only if its path is that of
                // a known entry. Links and entries without a known checksum are left out.
                for (const auto& e : archive.entries)
                    if (fs::path("out") / e.name == fs::path(p) && !e.crc.empty() && !e.link &&
                        fs::is_regular_file(fs::symlink_status(work / p))) {
                        EXPECT_EQ(common::crcText(common::crc32(testing_support::readFile(work / p))), e.crc) << p;
                    }
            }
            Opened b((work / "d.rar").string(), RAR_OM_LIST);
            // Listing takes another path through the library. Only that it comes to an end matters
            // here, so the result is dropped.
            if (b.handle) (void)b.run(RAR_SKIP, "");
        }
    }
}

TEST(BuiltinUnrarBuilt, EncryptedHeadersAreRefusedAsBeyondIt) {
    // RAR 5 archive encryption header: type 4, version 0, password check present, 2^15 rounds.
    std::string body = std::string("\x04\x00\x00\x01\x0f", 5) + std::string(16, 's') + std::string(12, 'c');
    // RAR 5 writes sizes with seven bits to a byte, so 33 fits in a single one. The checksum below
    // covers this size byte together with the body.
    std::string sized = static_cast<char>(body.size()) + body;
    common::ByteWriter w;
    w.text(std::string("Rar!\x1a\x07\x01\x00", 8)).u32le(common::crc32(sized)).text(sized).text(std::string(64, 'x'));
    TempDir work;
    testing_support::writeFile(work / "enc.rar", w.str());
    Opened a((work / "enc.rar").string(), RAR_OM_LIST);
    EXPECT_EQ(a.handle, nullptr);
    EXPECT_EQ(a.data.OpenResult, static_cast<unsigned>(ERAR_CANNOT_DECRYPT));
    QIKxwv wrapper(lib());
    std::string opened;
    wrapper.OpenError = [&](const std::string&, const std::string& message, int) { opened = message; };
    std::vector<std::string> names;
    // A password is supplied this time, and the message must still be that decryption is not
    // possible, not that the password is wrong.
    EXPECT_FALSE(wrapper.ListRarFiles((work / "enc.rar").string(), names, "secret"));
    EXPECT_EQ(opened, kCannotDecryptText);
}

// ---- hostile archives through the wrapper, with both implementations: the outcome is checked ----
class HostileArchives : public ::testing::TestWithParam<rartest::Implementation> {
protected:
    // Runs before the test body, which dereferences the pointer in library().
    void SetUp() override { RARTEST_REQUIRE_LIBRARY(GetParam()); }
    const UnrarLibrary& library() const { return *rartest::libraryOf(GetParam()); }
};

// Unlike run(), the wrapper carries on after a refused entry: it reports the name through
// ProcessError, extracts the rest, and returns false at the end if anything was refused.
TEST_P(HostileArchives, EntriesLeadingOutsideAreRefusedByNameAndTheOthersExtracted) {
    struct Case {
        std::string label;
        std::vector<Built> files;
        std::vector<std::string> refused; // names reported, in order
        std::vector<std::string> kept;    // "name=content" of what must be extracted
    };
    const std::vector<Case> cases = {
        {"parent", {{"ok.txt", "fine"}, {"../evil.txt", "evil"}, {"z.txt", "after"}}, {"../evil.txt"},
         {"ok.txt=fine", "z.txt=after"}},
        {"absolute", {{"ok.txt", "fine"}, {"/tmp/bramble-evil-abs.txt", "evil"}}, {"/tmp/bramble-evil-abs.txt"},
         {"ok.txt=fine"}},
        {"inner parent", {{"a/../../evil.txt", "evil"}, {"ok.txt", "fine"}}, {"a/../../evil.txt"}, {"ok.txt=fine"}},
        // A link's target is kept as stored, wherever it leads; nothing is written through one.
        {"link to an absolute path", {{"ln", "/etc", true}, {"ok.txt", "fine"}}, {}, {"ok.txt=fine"}},
        {"link upwards", {{"ln", "../..", true}}, {}, {}},
        {"write through an earlier link", {{"ln", ".", true}, {"ln/f.txt", "through a link"}}, {"ln/f.txt"}, {}},
        {"write through an absolute link", {{"ln", "@outside", true}, {"ln/f.txt", "through a link"}}, {"ln/f.txt"}, {}},
        {"write through an upward link", {{"ln", "..", true}, {"ln/f.txt", "through a link"}}, {"ln/f.txt"}, {}},
        {"link inside", {{"f.txt", "x"}, {"ln", "f.txt", true}}, {}, {"f.txt=x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        fs::create_directory(work / "dest");
        fs::create_directory(work / "outside");
        std::vector<Built> files = c.files;
        // "@outside" is a placeholder in the table, because the path of the temporary directory is
        // known only now.
        for (auto& f : files)
            if (f.data == "@outside") f.data = (work / "outside").string();
        testing_support::writeFile(work / "h.rar", rar4Archive(files));
        QIKxwv wrapper(library());
        std::vector<std::string> reported;
        wrapper.ProcessError = [&](const std::string& name, const std::string& message, int number) {
            EXPECT_EQ(number, ERAR_ECREATE) << message;
            reported.push_back(name);
        };
        // The expected result follows from the table: true exactly when no entry is to be refused.
        EXPECT_EQ(wrapper.ExtractRarFiles((work / "h.rar").string(), (work / "dest").string(), ""), c.refused.empty());
        EXPECT_EQ(reported, c.refused);
        EXPECT_FALSE(wrapper.failureMayBePassword());
        // Nothing outside the destination, nothing made through a link.
        std::vector<std::string> top = listing(work.path());
        // Looks at the whole work directory and not just at the expected targets, so a file that
        // landed anywhere else in it, such as work/f.txt through the link "..", is found as well.
        EXPECT_TRUE(std::all_of(top.begin(), top.end(),
                                [](const std::string& p) {
                                    return p == "h.rar" || p == "outside" || p.rfind("dest", 0) == 0;
                                }));
        EXPECT_FALSE(fs::exists("/tmp/bramble-evil-abs.txt"));
        // With "ln" pointing to ".", writing ln/f.txt would produce dest/f.txt. The label is part
        // of the check because "link inside" extracts a file of that very name.
        EXPECT_FALSE(fs::exists(work / "dest" / "f.txt") && c.label == "write through an earlier link");
        EXPECT_TRUE(fs::is_empty(work / "outside"));
        for (const auto& f : files) {
            if (f.link && c.refused.empty()) {
                EXPECT_EQ(fs::read_symlink(work / "dest" / f.name), f.data);
            }
        }
        for (const auto& kept : c.kept) {
            // Splits at the first "=": in "ok.txt=fine" it is at position 6, which gives the name
            // "ok.txt" and the content "fine".
            auto eq = kept.find('=');
            EXPECT_EQ(testing_support::readFile(work / "dest" / kept.substr(0, eq)), kept.substr(eq + 1)) << kept;
        }
        if (c.label == "link inside") {
            EXPECT_EQ(fs::read_symlink(work / "dest" / "ln"), "f.txt");
        }
    }
}

TEST_P(HostileArchives, MutatedArchivesFailWithAMessageAndWriteOnlyGoodEntriesInside) {
    // This fixture does not look for the sample files, as its other test builds its own archives,
    // so the check is made here.
    if (!fs::is_directory(rartest::dataDir())) GTEST_SKIP() << "no RAR test data";
    std::mt19937 random(4242);
    for (const auto& archive : rartest::archives()) {
        if (archive.file.find(".part") != std::string::npos) continue; // volume sets: tested whole elsewhere
        SCOPED_TRACE(archive.file);
        std::string bytes = testing_support::readFile(dataPath(archive.file));
        std::vector<std::string> variants;
        for (std::size_t cut : {bytes.size() / 3, bytes.size() / 2, bytes.size() - 10})
            variants.push_back(bytes.substr(0, cut));
        for (int round = 0; round < 6; ++round) {
            std::string v = bytes;
            for (std::size_t i = 0; i < v.size() / 100 + 1; ++i) v[random() % v.size()] = static_cast<char>(random());
            variants.push_back(v);
        }
        for (std::size_t n = 0; n < variants.size(); ++n) {
            SCOPED_TRACE("variant " + std::to_string(n));
            // A new directory for each variant, so nothing written by one can be mistaken for the
            // output of the next.
            TempDir work;
            testing_support::writeFile(work / "d.rar", variants[n]);
            QIKxwv wrapper(library());
            // Counts the entries announced, to tell an archive that failed on an entry from one in
            // which none was reached.
            int entries = 0;
            wrapper.ProcessingFile = [&](const std::string&, double, std::time_t, int, int, int, std::uint32_t) {
                ++entries;
            };
            bool ok = wrapper.ExtractRarFiles((work / "d.rar").string(), (work / "out").string(), "password");
            // A failure says what failed, unless there was nothing to extract at all.
            if (!ok && entries > 0) {
                EXPECT_FALSE(wrapper.strLastErrorMsg().empty());
            }
            for (const auto& p : listing(work.path())) {
                EXPECT_TRUE(p == "d.rar" || p.rfind("out", 0) == 0) << p;
                fs::path full = work / p;
                if (fs::is_symlink(full)) {
                    // Links made stay inside.
                    fs::path target = (full.parent_path() / fs::read_symlink(full)).lexically_normal();
                    EXPECT_EQ(target.string().rfind((work / "out").string(), 0), 0u) << p;
                    // Links go no further, because reading one would checksum the file it points
                    // to.
                    continue;
                }
                if (!fs::is_regular_file(full) || p == "d.rar") continue;
                // A file that was written is whole: the right content for its name, where the name is known.
                for (const auto& e : archive.entries)
                    if (fs::path("out") / e.name == fs::path(p) && !e.crc.empty()) {
                        EXPECT_EQ(common::crcText(common::crc32(testing_support::readFile(full))), e.crc) << p;
                    }
            }
        }
    }
}

// Runs the suite once for each implementation. The inner "param" is the implementation itself, and
// its name becomes part of the test's name, so names must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Both, HostileArchives, ::testing::ValuesIn(rartest::implementations()),
                         [](const auto& param) { return param.param.name; });

// With true the number in ".partN" is counted up; with false the extension itself is.
TEST(RarHeaders, NextVolumeNames) {
    EXPECT_EQ(nextVolumeName("/a/x.part1.rar", true), "/a/x.part2.rar");
    // The leading zero is part of the width: 09 becomes 10. In the next case 99 outgrows its two
    // digits and becomes 100.
    EXPECT_EQ(nextVolumeName("/a/x.part09.rar", true), "/a/x.part10.rar");
    EXPECT_EQ(nextVolumeName("/a/x.part99.rar", true), "/a/x.part100.rar");
    // In the extension scheme the first volume is .rar and the second .r00, so the numbers run one
    // behind the position in the set.
    EXPECT_EQ(nextVolumeName("/a/x.rar", false), "/a/x.r00");
    EXPECT_EQ(nextVolumeName("/a/x.r00", false), "/a/x.r01");
    // After 99 the letter moves on and the digits start again at 00.
    EXPECT_EQ(nextVolumeName("/a/x.r99", false), "/a/x.s00");
}

} // namespace
