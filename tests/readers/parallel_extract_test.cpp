// Extraction one entry at a time (BRAMBLE_THREADS=1) and on several workers gives the same files,
// bytes, times, modes, refusals, messages and exit status, for every archive kind: made by the
// usual tools and by bramble-cli, and damaged or hostile ones built or spoiled here.
#include "frame_support.h"

#include "common/bytes.h"
#include "common/crc32.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <sys/stat.h>

using namespace frame_test;

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

/// Everything of a folder that extraction decides: per path its type, mode, size, time and bytes.
/// Times set at extraction (entries that store none) compare as "now".
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& run) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    const auto recent = std::time(nullptr) - 3600;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string row = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode))
            row += " " + std::to_string(st.st_size) + " " +
                   (st.st_mtim.tv_sec > recent ? std::string("now") : std::to_string(st.st_mtim.tv_sec)) + " " +
                   std::to_string(common::crc32(readFile(it->path())));
        if (S_ISLNK(st.st_mode)) row += " -> " + replaced(fs::read_symlink(it->path()).string(), run.string(), "RUN");
        out[it->path().lexically_relative(root).string()] = row;
    }
    return out;
}

struct Outcome {
    int status = 0;
    std::string output;
    std::map<std::string, std::string> files, outside;
};


struct Bench {
    TempDir dir;
    fs::path cli = testing_support::binDir() / "bramble-cli";

    /// `args` with "DEST" for the destination; `prepare` lays out the destination (and the
    /// folder outside it) before the run.
    Outcome runWith(const char* threads, const std::vector<std::string>& args,
                    const std::function<void(const fs::path&, const fs::path&)>& prepare) {
        const fs::path run = dir / (std::string("run") + threads);
        fs::remove_all(run);
        const fs::path dest = run / "dest", outside = run / "outside";
        fs::create_directories(dest);
        fs::create_directories(outside);
        if (prepare) prepare(dest, outside);
        std::vector<std::string> real;
        for (const auto& a : args) real.push_back(a == "DEST" ? dest.string() : a);
        ::setenv("BRAMBLE_THREADS", threads, 1);
        Outcome o;
        o.status = testing_support::run(cli.string(), real, &o.output, dir.path());
        ::unsetenv("BRAMBLE_THREADS");
        o.output = replaced(o.output, run.string(), "RUN");
        o.files = snapshot(dest, run);
        o.outside = snapshot(outside, run);
        return o;
    }

    void compare(const std::string& what, const std::vector<std::string>& args,
                 const std::function<void(const fs::path&, const fs::path&)>& prepare = {}) {
        SCOPED_TRACE(what);
        const Outcome one = runWith("1", args, prepare);
        EXPECT_TRUE(one.outside.empty()) << "written outside the destination";
        // "" = by the work: a small run on the calling thread, staged as on a worker.
        for (const char* threads : {"2", "4", "16", ""}) {
            SCOPED_TRACE(std::string("workers ") + threads);
            const Outcome many = runWith(threads, args, prepare);
            EXPECT_EQ(one.status, many.status);
            EXPECT_EQ(one.output, many.output);
            EXPECT_EQ(one.files, many.files);
            EXPECT_EQ(one.outside, many.outside);
        }
        ++compared;
    }
    int compared = 0;
};

std::string randomBytes(std::size_t n, unsigned seed, bool text) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = text ? static_cast<char>("abcdefgh \n"[gen() % 10]) : static_cast<char>(gen());
    return s;
}

/// The corpus: text and binary files, one past the streaming limit, nested folders, a read-only
/// file and many small ones.
void writeCorpus(const fs::path& root) {
    writeFile(root / "docs/a.txt", randomBytes(50000, 1, true));
    writeFile(root / "docs/sub/big.bin", randomBytes(1536 * 1024, 2, false) + randomBytes(600000, 3, true));
    writeFile(root / "c.txt", "see");
    writeFile(root / "ro.txt", "read only");
    ::chmod((root / "ro.txt").c_str(), 0444);
    for (int i = 0; i < 40; ++i) writeFile(root / ("many/f" + std::to_string(i) + ".txt"), randomBytes(std::size_t(i) * 97 + 1, unsigned(i), true));
    for (const auto& e : fs::recursive_directory_iterator(root))
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));
}

struct ZipRow {
    std::string name, data;
    std::uint32_t crc = 0;
    std::uint16_t method = 0; // the data is taken as packed by it, as is
};

/// A ZIP from rows, written by hand: names, CRCs and packed data are whatever the row says.
std::string storedZip(const std::vector<ZipRow>& rows) {
    common::ByteWriter local, central;
    std::uint16_t count = 0;
    for (const auto& [name, data, crc, method] : rows) {
        const auto offset = static_cast<std::uint32_t>(local.size());
        const auto size = static_cast<std::uint32_t>(data.size());
        local.u32le(0x04034B50).u16le(20).u16le(0).u16le(method).u16le(0x6000).u16le(0x5A21).u32le(crc).u32le(size).u32le(size);
        local.u16le(static_cast<std::uint16_t>(name.size())).u16le(0).text(name).text(data);
        central.u32le(0x02014B50).u16le(20).u16le(20).u16le(0).u16le(method).u16le(0x6000).u16le(0x5A21).u32le(crc);
        central.u32le(size).u32le(size).u16le(static_cast<std::uint16_t>(name.size())).u16le(0).u16le(0).u16le(0);
        central.u16le(0).u32le(0).u32le(offset).text(name);
        ++count;
    }
    const auto dirOffset = static_cast<std::uint32_t>(local.size());
    const auto dirSize = static_cast<std::uint32_t>(central.size());
    std::string out = local.take() + central.take();
    common::ByteWriter end;
    end.u32le(0x06054B50).u16le(0).u16le(0).u16le(count).u16le(count).u32le(dirSize).u32le(dirOffset).u16le(0);
    return out + end.take();
}

std::uint32_t crcOf(const std::string& s) { return common::crc32(s); }

/// A copy of `from` with bytes flipped around `fraction` of its length, or cut there.
void spoil(const fs::path& from, const fs::path& to, double fraction, bool cut) {
    std::string bytes = readFile(from);
    const auto at = static_cast<std::size_t>(double(bytes.size()) * fraction);
    if (cut) bytes.resize(at);
    else
        for (std::size_t i = at; i < std::min(bytes.size(), at + 64); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    writeFile(to, bytes);
}

} // namespace

TEST(ParallelExtract, SameResultsAsOneAtATimeOnEveryArchiveKind) {
    Bench b;
    if (!fs::exists(b.cli)) GTEST_SKIP() << "bramble-cli not built";
    const fs::path corpus = b.dir / "corpus";
    writeCorpus(corpus);
    auto corpusArchive = [&](const std::string& program, std::vector<std::string> args) {
        if (!testing_support::haveProgram(program)) return false;
        std::string out;
        return testing_support::run(program, args, &out, corpus) == 0;
    };
    const std::string at = b.dir.path().string() + "/";

    // Tools' archives, sound and then spoiled.
    std::vector<std::string> made;
    if (corpusArchive("zip", {"-r", "-q", "-X", at + "t.zip", "."})) made.push_back("t.zip");
    if (corpusArchive("zip", {"-r", "-q", "-0", "-X", at + "stored.zip", "."})) made.push_back("stored.zip");
    if (corpusArchive("zip", {"-r", "-q", "-X", "-P", "secret", at + "locked.zip", "."})) made.push_back("locked.zip");
    if (corpusArchive("tar", {"-cf", at + "t.tar", "."})) made.push_back("t.tar");
    if (corpusArchive("tar", {"-czf", at + "t.tgz", "."})) made.push_back("t.tgz");
    if (corpusArchive("arj", {"a", "-r", "-y", at + "t.arj", "docs", "many", "c.txt", "ro.txt"})) made.push_back("t.arj");
    if (corpusArchive("jlha", {"c", at + "t.lzh", "docs", "many", "c.txt"})) made.push_back("t.lzh");
    if (corpusArchive("arc", {"a", at + "t.arc", "c.txt", "ro.txt", "many/f1.txt", "many/f2.txt"})) made.push_back("t.arc");
    if (corpusArchive("gcab", {"-c", "-z", at + "t.cab", "c.txt", "ro.txt", "many/f1.txt", "many/f2.txt"}))
        made.push_back("t.cab");
    for (const char* own : {"t.kel", "t.dun"}) {
        std::string out;
        if (testing_support::run(b.cli.string(), {"create", at + own, (corpus / "docs").string(), (corpus / "many").string(),
                                                  (corpus / "c.txt").string(), (corpus / "ro.txt").string()},
                                 &out, b.dir.path()) == 0)
            made.push_back(own);
    }
    ASSERT_FALSE(made.empty());
    for (const auto& name : made) {
        std::vector<std::string> extra;
        if (name == "locked.zip") extra = {"--password", "secret"};
        auto args = [&](const std::string& file) {
            std::vector<std::string> a = {"extract", file, "DEST"};
            a.insert(a.end(), extra.begin(), extra.end());
            return a;
        };
        b.compare(name, args(name));
        for (double fraction : {0.3, 0.7}) {
            for (bool cut : {false, true}) {
                const std::string spoilt = std::string(cut ? "cut" : "flipped") + std::to_string(int(fraction * 10)) + "-" + name;
                spoil(b.dir / name, b.dir / spoilt, fraction, cut);
                b.compare(spoilt, args(spoilt));
            }
        }
    }
    // Existing files: the question (answered either way), and links planted in the destination.
    for (const auto& name : made) {
        const std::string base = name.substr(0, name.find('.'));
        const bool own = name.ends_with(".kel") || name.ends_with(".dun");
        const fs::path sub = own ? fs::path(base) : fs::path();
        auto planted = [&](const fs::path& dest, const fs::path& outside) {
            writeFile(dest / sub / "c.txt", "old");
            writeFile(dest / sub / "many/f3.txt", "old three");
            fs::create_symlink(outside, dest / sub / "docs");
        };
        for (const char* answer : {"--yes", "--no"})
            b.compare(name + answer, {"extract", name, "DEST", answer, "--password", "secret"}, planted);
    }
    EXPECT_GE(b.compared, 10);
}

TEST(ParallelExtract, HostileNamesDuplicatesAndBadChecksums) {
    Bench b;
    if (!fs::exists(b.cli)) GTEST_SKIP() << "bramble-cli not built";
    const std::string big = randomBytes(1200 * 1024, 9, false);
    writeFile(b.dir / "hostile.zip",
              storedZip({{"../evil.txt", "out", crcOf("out")},
                         {"ok.txt", "first", crcOf("first")},
                         {"/abs.txt", "abs", crcOf("abs")},
                         {"d/x.txt", "x", crcOf("x")},
                         {"ok.txt", "second", crcOf("second")},
                         {"bad.txt", "damaged", 1234},
                         {"big.bin", big, crcOf(big) ^ 1},
                         {"d", "a file where a folder is", crcOf("a file where a folder is")},
                         {"d/x.txt/y", "below a file", crcOf("below a file")},
                         {"c:/drive.txt", "drive", crcOf("drive")},
                         {"last.txt", "last", crcOf("last")}}));
    b.compare("hostile.zip", {"extract", "hostile.zip", "DEST"});
    b.compare("hostile.zip with a file in the way", {"extract", "hostile.zip", "DEST"},
              [](const fs::path& dest, const fs::path&) { writeFile(dest / "d", "in the way"); });
    // A tar with the same traps.
    writeFile(b.dir / "hostile.tar", tarEntry("../up.txt", "up") + tarEntry("a/b.txt", "one") + tarEntry("a/b.txt", "two") +
                                         tarEntry("a", "file over folder") + tarEntry("z.txt", "z") + tarEnd());
    b.compare("hostile.tar", {"extract", "hostile.tar", "DEST"});
}

TEST(ParallelExtract, ARunStoppedByADamagedEntryLeavesWhatOneAtATimeLeaves) {
    Bench b;
    if (!fs::exists(b.cli)) GTEST_SKIP() << "bramble-cli not built";
    // Small entries go to the workers in groups: the damaged one (an invalid deflate block ends
    // the run) closes the first group, so that later groups may be written, then undone, meanwhile.
    // Before it: a refused name followed by one in the same folder, a folder entry with files in
    // it, a name too long to make whose folder stays, and a folder made only by later entries.
    std::vector<ZipRow> rows = {{"d/../../x.txt", "refused", crcOf("refused")},
                                {"d/y.txt", "beside the refused", crcOf("beside the refused")},
                                {"e/", "", 0},
                                {"e/in.txt", "in e", crcOf("in e")},
                                {"long/" + std::string(300, 'n'), "too long", crcOf("too long")}};
    while (rows.size() < 31) {
        const std::string text = "file " + std::to_string(rows.size());
        rows.push_back({"a/f" + std::to_string(rows.size()) + ".txt", text, crcOf(text)});
    }
    // A stored block that claims more bytes than follow: the input ends inside it.
    rows.push_back({"bad/broken.bin", std::string("\x01\xff\xff\x00\x00" "abc", 8), 0x12345678, 8});
    for (int i = 0; i < 70; ++i) {
        const std::string text = "after " + std::to_string(i);
        const std::string folder = i % 3 == 0 ? "long/" : i % 3 == 1 ? "bad/" : "later/";
        rows.push_back({folder + "g" + std::to_string(i) + ".txt", text, crcOf(text)});
    }
    writeFile(b.dir / "stops.zip", storedZip(rows));
    b.compare("stops.zip", {"extract", "stops.zip", "DEST"});
    // The same run into a destination where the later folders exist already.
    b.compare("stops.zip over folders", {"extract", "stops.zip", "DEST"}, [](const fs::path& dest, const fs::path&) {
        fs::create_directories(dest / "later");
        writeFile(dest / "bad/old.txt", "old");
    });
}
