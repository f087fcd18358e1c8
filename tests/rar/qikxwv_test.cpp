// `QIKxwv` over a scripted stand-in of the library: the core loop, messages, the callback.
#include "rar/qikxwv.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace rar;

// ---- a scripted library ----
struct FakeEntry {
    // The defaults keep scripts short: `{"big.bin", 5}` is an entry of 5 bytes that succeeds and
    // delivers no data. Naming a result means spelling out the high half of the size first, as in
    // `{"a", 3, 0, ERAR_BAD_DATA}`.
    FakeEntry(std::string n, unsigned low = 0, unsigned high = 0, int r = ERAR_SUCCESS, std::vector<long> chunks = {})
        : name(std::move(n)), unpLow(low), unpHigh(high), result(r), dataChunks(std::move(chunks)) {}
    std::string name;
    // The size is split into two 32-bit halves, as in the header: size = high * 2^32 + low.
    unsigned unpLow = 0, unpHigh = 0;
    int result = ERAR_SUCCESS;     // of RARProcessFile
    // Every number is the byte count of one callback call, so `{3, 3}` means two calls that
    // deliver 6 bytes together.
    std::vector<long> dataChunks;  // UCM_PROCESSDATA calls during processing
};
struct FakeScript {
    unsigned openResult = ERAR_SUCCESS;
    unsigned cmtState = 0;
    std::string comment;
    std::vector<FakeEntry> entries;
    // observed
    std::size_t next = 0;
    UNRARCALLBACK callback = nullptr;
    LPARAM user = 0;
    std::string password;
    std::vector<int> operations;
    int closes = 0;
};
// The library interface is a table of plain function pointers without a context argument, so the
// fakes can share state only through a global. Tests must reset it before use, or counters and
// positions of an earlier case leak in.
FakeScript script;
// Only its address matters: it gives a successful open a handle that is not null. The fakes ignore
// the handle they get back.
char handleByte;

RarHandle fakeOpen(RAROpenArchiveData* d) {
    d->OpenResult = script.openResult;
    d->CmtState = script.cmtState;
    std::strncpy(d->CmtBuf, script.comment.c_str(), d->CmtBufSize - 1);
    // A failed open returns null, so there is nothing to close and `closes` has to stay 0.
    return script.openResult == ERAR_SUCCESS ? &handleByte : nullptr;
}
int fakeClose(RarHandle) { return ++script.closes, 0; }
// Reading does not move on: `next` advances in fakeProcess. A caller that reads again without
// processing gets the same entry once more, so the loop must process or skip an entry before it
// asks for the following header.
int fakeRead(RarHandle, RARHeaderDataEx* h) {
    if (script.next >= script.entries.size()) return ERAR_END_ARCHIVE;
    // Cleared first because strncpy below leaves the last byte alone: that zero ends a name which
    // fills the field. It also gives the fields not set here a defined value.
    std::memset(static_cast<void*>(h), 0, sizeof *h);
    const FakeEntry& e = script.entries[script.next];
    std::strncpy(h->FileName, e.name.c_str(), sizeof h->FileName - 1);
    h->UnpSize = e.unpLow;
    h->UnpSizeHigh = e.unpHigh;
    // The version is one number with the minor part in the last digit: 29 must reach the listener
    // as major 2, minor 9.
    h->UnpVer = 29;
    h->HostOS = kHostWin32;
    h->FileAttr = 32;
    return ERAR_SUCCESS;
}
// Writes no file and ignores both paths; it records the operation, plays the data calls and
// returns the scripted result. An entry with chunks needs the callback registered beforehand. The
// callback's answers are dropped, so a refusal does not end the entry early here.
int fakeProcess(RarHandle, int op, char*, char*) {
    const FakeEntry& e = script.entries[script.next++];
    script.operations.push_back(op);
    static char data[16];
    for (long n : e.dataChunks) script.callback(UCM_PROCESSDATA, script.user, reinterpret_cast<LPARAM>(data), n);
    return e.result;
}
void fakeSetCallback(RarHandle, UNRARCALLBACK cb, LPARAM user) {
    script.callback = cb;
    script.user = user;
}
void fakeSetPassword(RarHandle, char* p) { script.password = p; }

const UnrarLibrary& fakeLibrary() {
    // Built once and alive until the program ends, so a wrapper may hold on to the table for as
    // long as it likes.
    static const UnrarLibrary l = [] {
        UnrarLibrary x;
        x.RAROpenArchive = fakeOpen;
        x.RARCloseArchive = fakeClose;
        x.RARReadHeaderEx = fakeRead;
        x.RARProcessFile = fakeProcess;
        x.RARSetCallback = fakeSetCallback;
        x.RARSetPassword = fakeSetPassword;
        x.origin = "fake";
        return x;
    }();
    return l;
}

class QIKxwvTest : public ::testing::Test {
protected:
    // The wrapper is constructed before this runs, which is fine because the function table does
    // not depend on the script.
    void SetUp() override { script = FakeScript{}; }
    QIKxwv wrapper{fakeLibrary()};
};

TEST_F(QIKxwvTest, ListAnnouncesEachNameOnceAndSkips) {
    // The first entry uses both halves of the size, and the two equal neighbours show that a
    // repeated name is reported once.
    script.entries = {{"a.txt", 0x80000000u, 1}, {"big.bin", 5}, {"big.bin", 5}, {"c", 0}};
    std::vector<std::string> announced;
    std::vector<double> sizes;
    wrapper.ProcessingFile = [&](const std::string& n, double size, std::time_t, int major, int minor, int method,
                                 std::uint32_t attr) {
        announced.push_back(n);
        sizes.push_back(size);
        EXPECT_EQ(major, 2);
        EXPECT_EQ(minor, 9);
        EXPECT_EQ(attr, 32u);
    };
    std::vector<std::string> names;
    EXPECT_TRUE(wrapper.ListRarFiles("x.rar", names, ""));
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "big.bin", "c"}));
    EXPECT_EQ(announced, names);
    EXPECT_EQ(sizes[0], 4294967296.0 + 2147483648.0);
    // Four operations for three names: the repeated entry is left out of the list but still has to
    // be skipped in the library, or the next read would return it again.
    EXPECT_EQ(script.operations, (std::vector<int>{RAR_SKIP, RAR_SKIP, RAR_SKIP, RAR_SKIP}));
    EXPECT_EQ(script.closes, 1);
    EXPECT_FALSE(wrapper.RequiredPassword());
}

TEST_F(QIKxwvTest, EmptyArchiveFails) {
    std::vector<std::string> names;
    EXPECT_FALSE(wrapper.ListRarFiles("x.rar", names, ""));
    // The open succeeded and the first read reported the end, so the handle must be closed
    // although the result is a failure.
    EXPECT_EQ(script.closes, 1);
}

TEST_F(QIKxwvTest, PasswordIsGivenAndMakesCrcErrorsAskForIt) {
    // The second entry must never be reached; a loop that went on after the error would record a
    // second operation below.
    script.entries = {{"a", 3, 0, ERAR_BAD_DATA}, {"never", 1}};
    std::string message;
    wrapper.ProcessError = [&](const std::string& name, const std::string& m, int number) {
        EXPECT_EQ(name, "a");
        EXPECT_EQ(number, ERAR_BAD_DATA);
        message = m;
    };
    testing_support::TempDir dest;
    EXPECT_FALSE(wrapper.ExtractRarFiles("x.rar", dest.path().string(), "secret"));
    EXPECT_EQ(script.password, "secret");
    EXPECT_TRUE(wrapper.RequiredPassword());
    // The same code gives plain "CRC error" when no password is in play. With one given, bad data
    // may just as well mean a wrong password, hence the question and the RequiredPassword flag.
    EXPECT_EQ(message, "CRC error - Wrong password?");
    EXPECT_EQ(wrapper.strLastErrorMsg(), message);
    // The library only tests; the data comes through the callback and is written here. The loop
    // stops at the failure.
    EXPECT_EQ(script.operations, (std::vector<int>{RAR_TEST}));
}

TEST_F(QIKxwvTest, OpenAndCommentEvents) {
    struct Case {
        unsigned openResult;
        const char* message;
    };
    for (Case c : {Case{11, "Not enough memory"}, Case{12, "Archive header broken"}, Case{13, "File is not RAR archive"},
                   Case{15, "Cannot open file"}, Case{21, "Unknown error"}}) {
        // Reset for each code, so that `closes` counts this case alone. Code 21 stands for those
        // without a text of their own.
        script = FakeScript{};
        script.openResult = c.openResult;
        std::string got;
        wrapper.OpenError = [&](const std::string& path, const std::string& m, int n) {
            EXPECT_EQ(path, "x.rar");
            EXPECT_EQ(n, static_cast<int>(c.openResult));
            got = m;
        };
        EXPECT_FALSE(wrapper.TestRarFiles("x.rar", ""));
        EXPECT_EQ(got, c.message);
        EXPECT_EQ(script.closes, 0); // never opened, never closed
    }
    script = FakeScript{};
    script.cmtState = 1;
    script.comment = "hello";
    script.entries = {{"a", 1}};
    std::string comment;
    wrapper.CommentFound = [&](const std::string& text, const std::string&) { comment = text; };
    EXPECT_TRUE(wrapper.TestRarFiles("x.rar", ""));
    EXPECT_EQ(comment, "hello");

    script = FakeScript{};
    // A comment that did not fit is reported through CommentError, but it does not fail the run:
    // the entries are still tested and the result is true.
    script.cmtState = ERAR_SMALL_BUF;
    script.entries = {{"a", 1}};
    std::string error;
    wrapper.CommentError = [&](const std::string&, const std::string& m, int) { error = m; };
    EXPECT_TRUE(wrapper.TestRarFiles("x.rar", ""));
    EXPECT_EQ(error, "Buffer too small, comments not completely read");
}

TEST_F(QIKxwvTest, UnknownModeIsRefused) {
    int number = 0;
    wrapper.ProcessError = [&](const std::string&, const std::string& m, int n) {
        EXPECT_EQ(m, "Unknown extracion mode");
        number = n;
    };
    // The refusal carries 5002, a number of the wrapper's own instead of a library result, and
    // goes through ProcessError like any other failure.
    EXPECT_FALSE(wrapper.processArchive(7, "x.rar", "", "", nullptr));
    EXPECT_EQ(number, 5002);
    EXPECT_EQ(wrapper.strLastErrorMsg(), "Unknown extracion mode");
}

TEST_F(QIKxwvTest, ProgressStepsOncePerCall) {
    // In `{3, 3}` of 100 bytes, 3% is not beyond 0 + 4, while 6% is, so one event follows. With
    // size 0 there is no percentage to form, so 50 bytes raise none.
    struct Case {
        std::vector<long> chunks;
        unsigned size;
        int events;
    };
    // One call of 100 bytes: one event, however far the percent moved. Ten calls of 10: 5%, 10%, ... each
    // beyond the last step + 4 raises one event.
    for (const Case& c : {Case{{100}, 100, 1}, Case{std::vector<long>(10, 10), 100, 10}, Case{{3, 3}, 100, 1},
                          Case{{50}, 0, 0}}) {
        script = FakeScript{};
        script.entries = {{"f", c.size, 0, ERAR_SUCCESS, c.chunks}};
        int events = 0;
        double lastDone = 0;
        wrapper.Progress = [&](double size, double done) {
            EXPECT_EQ(size, c.size);
            ++events;
            lastDone = done;
        };
        EXPECT_TRUE(wrapper.TestRarFiles("x.rar", ""));
        EXPECT_EQ(events, c.events);
    }
}

TEST_F(QIKxwvTest, NeedPasswordFillsTheBuffer) {
    char buffer[8];
    // Nobody handles MissingPassword yet, so the wrapper answers with its own text. The last
    // argument is the buffer size including the terminator: 8 leaves 7 characters.
    EXPECT_EQ(RarLibraryCallback(UCM_NEEDPASSWORD, reinterpret_cast<LPARAM>(&wrapper), reinterpret_cast<LPARAM>(buffer),
                                 sizeof buffer),
              0);
    EXPECT_TRUE(wrapper.RequiredPassword());
    EXPECT_EQ(std::string(buffer).substr(0, 6), "qIkxwv"); // cut to the buffer, zero-terminated
    EXPECT_EQ(std::strlen(buffer), 7u);

    wrapper.MissingPassword = [](std::string& answer) { answer = "abc"; };
    RarLibraryCallback(UCM_NEEDPASSWORD, reinterpret_cast<LPARAM>(&wrapper), reinterpret_cast<LPARAM>(buffer),
                       sizeof buffer);
    // The shorter answer must end with its own zero, since the buffer still holds the 7 characters
    // of the call before.
    EXPECT_STREQ(buffer, "abc");
    // The wide request is answered too, so that a password beyond ASCII reaches the library whole.
    wchar_t wide[8];
    wrapper.MissingPassword = [](std::string& answer) { answer = "pä"; };
    // Here the size counts wide characters, not bytes. The UTF-8 answer is converted: "ä" takes
    // two bytes there but one wide character here.
    EXPECT_EQ(RarLibraryCallback(UCM_NEEDPASSWORDW, reinterpret_cast<LPARAM>(&wrapper), reinterpret_cast<LPARAM>(wide),
                                 8),
              0);
    EXPECT_EQ(std::wstring(wide), L"p\u00e4");
}

TEST_F(QIKxwvTest, ChangeVolumeAnswers) {
    auto self = reinterpret_cast<LPARAM>(&wrapper);
    char name[2048] = "/a/x.part2.rar";
    auto call = [&](long mode) { return RarLibraryCallback(UCM_CHANGEVOLUME, self, reinterpret_cast<LPARAM>(name), mode); };
    EXPECT_EQ(call(RAR_VOL_NOTIFY), -1); // nobody says go on
    EXPECT_EQ(call(RAR_VOL_ASK), -1);
    std::string notified;
    wrapper.NextVolumne = [&](bool& go, const std::string& next) {
        // The flag arrives as false, so a handler that does nothing stops the extraction; going on
        // takes an explicit true.
        EXPECT_FALSE(go);
        go = true;
        notified = next;
    };
    EXPECT_EQ(call(RAR_VOL_NOTIFY), 1);
    EXPECT_EQ(notified, "/a/x.part2.rar");
    wrapper.MissingFile = [](std::string& newName, const std::string&) { newName = "y"; };
    EXPECT_EQ(call(RAR_VOL_ASK), -1); // one character is no name
    wrapper.MissingFile = [](std::string& newName, const std::string& missing) {
        EXPECT_EQ(missing, "/a/x.part2.rar");
        newName = "/b/y.rar";
    };
    EXPECT_EQ(call(RAR_VOL_ASK), 1);
    // The new path is written back into the library's own buffer, which is how the library learns
    // which volume to open.
    EXPECT_STREQ(name, "/b/y.rar");
    // Unknown messages are answered with 0, which differs from the -1 that stops the run.
    EXPECT_EQ(RarLibraryCallback(99, self, 0, 0), 0);
}

TEST(QIKxwvHelpers, LongToUnsignedAndTexts) {
    // The lower 32 bits are read as unsigned, so -1 becomes 2^32 - 1.
    EXPECT_EQ(QIKxwv::LongToUnsigned(-1), 4294967295.0);
    EXPECT_EQ(QIKxwv::LongToUnsigned(5), 5.0);
    EXPECT_EQ(processErrorText(12, false), "CRC error");
    EXPECT_EQ(processErrorText(13, false), "Bad volume");
    EXPECT_EQ(processErrorText(19, false), "Write error");
    EXPECT_EQ(processErrorText(24, true), "wrong password");
    EXPECT_EQ(openErrorText(24), "wrong password");
    EXPECT_EQ(processErrorText(22, true), "the archive needs a password");
    EXPECT_EQ(commentErrorText(12), "Broken comment");
    EXPECT_EQ(commentErrorText(14), "Unknown comment format");
    // Unix modes are mapped to Windows bits: a directory gives 16, and a file without write
    // permission gives 32 (archive) + 1 (read-only) = 33. Attributes from a Windows host pass
    // through unchanged.
    EXPECT_EQ(windowsAttributes(kHostUnix, 040755), 16u);
    EXPECT_EQ(windowsAttributes(kHostUnix, 0100444), 33u);
    EXPECT_EQ(windowsAttributes(kHostWin32, 0x21), 0x21u);
}

} // namespace
