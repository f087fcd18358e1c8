// The busy window's Cancel during the work on foreign archives: extraction by the readers, one
// entry at a time and on workers, stops between entries or inside one, leaves no half-made file and
// no temporary, says no failure, and the next command runs whole.
#include "common/window_model.h"
#include "window/commands.h"
#include "window/engines.h"
#include "window_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <map>

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using window_tests::filesBelow;
using window_tests::noise;
using window_tests::RecordingSurface;
namespace fs = std::filesystem;

namespace {

/// The scripted user who presses "Cancel" while the window lets its events through (the Nth time
/// of an operation), or at the Nth move of the bar.
class CancellingUser : public common::ScriptedInteraction {
public:
    int cancelAtEvents = -1;
    int events = 0;
    void processEvents() override {
        if (++events == cancelAtEvents) cancelled = true;
    }
    void beginOperation() override {
        ScriptedInteraction::beginOperation();
        events = 0;
    }
};

/// The tool's arguments followed by the entries of the fixture.
std::vector<std::string> withEntries(std::vector<std::string> args) {
    for (int i = 0; i < 6; ++i) args.push_back("d/e" + std::to_string(i) + ".bin");
    return args;
}

struct Kind {
    const char* name;
    const char* program; // the tool that makes it
    const char* archive;
    std::vector<std::string> (*args)(const std::string& archive);
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"ZIP", "zip", "set.zip", [](const std::string& a) { return std::vector<std::string>{"-q", "-0", "-r", a, "."}; }},
        {"TAR.gz", "tar", "set.tar.gz", [](const std::string& a) { return std::vector<std::string>{"czf", a, "."}; }},
        {"7z", "7z", "set.7z",
         [](const std::string& a) { return std::vector<std::string>{"a", "-bd", "-bso0", "-mx1", "-ms=off", a, "."}; }},
        {"cpio (libarchive)", "bsdtar", "set.cpio",
         [](const std::string& a) { return std::vector<std::string>{"-cf", a, "--format", "newc", "."}; }},
        {"LZH", "jlha", "set.lzh", [](const std::string& a) { return withEntries({"a", a}); }},
        {"ARJ", "arj", "set.arj", [](const std::string& a) { return withEntries({"a", "-y", a}); }},
        {"Cabinet", "gcab", "set.cab", [](const std::string& a) { return withEntries({"-c", a}); }},
    };
    return all;
}

class WindowCancelTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ::setenv("BRAMBLE_HOME", (dir.path() / "home").c_str(), 1);
        ::setenv("BRAMBLE_THREADS", GetParam(), 1);
        model.SetupduN();
        // Large entries in the middle: a stop there finds one being written.
        for (int i = 0; i < 6; ++i) {
            const std::string name = "d/e" + std::to_string(i) + ".bin";
            // One beyond what the compressed TAR reader holds whole, so it streams too.
            whole[name] = noise(i == 1 ? (9u << 20) : i % 2 ? (3u << 20) : 4096u, std::uint32_t(i + 1));
            writeFile(dir / "src" / name, whole[name]);
        }
    }
    void TearDown() override {
        ::unsetenv("BRAMBLE_HOME");
        ::unsetenv("BRAMBLE_THREADS");
    }
    /// The stop leaves whole files only, fewer than all, no temporary and no failure message.
    void expectStoppedCleanly(const fs::path& out) {
        bool temporaries = false;
        const auto made = filesBelow(out, &temporaries);
        EXPECT_FALSE(temporaries);
        EXPECT_LT(made.size(), whole.size()); // it stopped
        for (const auto& [name, content] : made) {
            ASSERT_TRUE(whole.count(name)) << name;
            EXPECT_TRUE(content == whole.at(name)) << name << " is half made";
        }
        for (const auto& m : ui.messages) ADD_FAILURE() << "message after a Cancel: " << m.text;
        EXPECT_FALSE(ui.busyVisible);
    }

    TempDir dir;
    std::map<std::string, std::string> whole;
    common::WindowModel model;
    CancellingUser ui;
    std::unique_ptr<window::Engines> engines = window::makeEngines();
    RecordingSurface surface;
    window::Commands commands{model, ui, *engines, surface};
};

} // namespace

TEST_P(WindowCancelTest, CancelStopsForeignExtractionWithNothingHalfMade) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        if (!testing_support::haveProgram(kind.program)) {
            std::cout << "skipped " << kind.name << ": " << kind.program << " missing\n";
            continue;
        }
        const fs::path archive = dir / kind.archive;
        std::string output;
        ASSERT_EQ(testing_support::run(kind.program, kind.args(archive.string()), &output, dir / "src"), 0) << output;
        ASSERT_TRUE(commands.openPath(archive.string()));
        const std::string before = readFile(archive);

        struct Stop {
            const char* when;
            int atProgress, atEvents;
        };
        for (const Stop stop : {Stop{"after the first entries", 3, -1}, Stop{"inside an entry", -1, 3}}) {
            SCOPED_TRACE(stop.when);
            // On workers the window breathes only while it waits for one: when is not for a test to say.
            if (stop.atEvents > 0 && std::string(GetParam()) != "1") continue;
            const fs::path out = dir / "out" / kind.name / stop.when;
            fs::create_directories(out);
            ui.messages.clear();
            ui.cancelAtProgressCall = stop.atProgress;
            ui.cancelAtEvents = stop.atEvents;
            ui.folders = {out};
            commands.extractAll();
            expectStoppedCleanly(out);
            EXPECT_TRUE(readFile(archive) == before);
        }

        // The next command runs whole: a stop counts for the operation it was asked in.
        ui.cancelAtProgressCall = ui.cancelAtEvents = -1;
        const fs::path out = dir / "out" / kind.name / "whole";
        fs::create_directories(out);
        ui.folders = {out};
        commands.extractAll();
        EXPECT_EQ(filesBelow(out), whole);
        fs::remove(archive);
        fs::remove_all(dir / "out");
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, WindowCancelTest, ::testing::Values("1", "4"),
                         [](const auto& param) { return std::string("threads") + param.param; });

TEST_P(WindowCancelTest, CancelledRewritesAndNewArchivesLeaveTheArchiveAsItWas) {
    if (!testing_support::haveProgram("zip")) GTEST_SKIP() << "zip is not installed";
    const fs::path zip = dir / "edit.zip";
    std::string output;
    ASSERT_EQ(testing_support::run("zip", {"-q", "-0", "-r", zip.string(), "."}, &output, dir / "src"), 0) << output;
    writeFile(dir / "add" / "a.bin", noise(3u << 20, 11));
    writeFile(dir / "add" / "b.bin", noise(3u << 20, 12));
    ASSERT_TRUE(commands.openPath(zip.string()));
    const std::string before = readFile(zip);
    const std::size_t rows = model.rows.size();
    auto noTemporaries = [&] {
        bool temporaries = false;
        filesBelow(dir.path(), &temporaries);
        EXPECT_FALSE(temporaries);
    };

    // Add Files, stopped while the first file is packed.
    ui.cancelAtProgressCall = 2;
    ui.fileChoices = {{dir / "add" / "a.bin", dir / "add" / "b.bin"}};
    commands.addFiles();
    EXPECT_TRUE(readFile(zip) == before);
    EXPECT_EQ(model.rows.size(), rows);
    noTemporaries();

    // Delete File, stopped at its first piece.
    for (auto& r : model.rows) r.selected = r.texts.at(0).find("e1.bin") != std::string::npos;
    ui.cancelAtProgressCall = 1;
    ui.answers = {common::Answer::Yes};
    commands.deleteFile();
    EXPECT_TRUE(readFile(zip) == before);
    noTemporaries();

    // TAR and 7z archives are edited by rewrites too: Add Files and Delete File stopped while the
    // entries kept are copied leave the archive as it was.
    struct Edited {
        const char* name;
        const char* program;
        const char* archive;
        std::vector<std::string> args;
    };
    const bool sevenZipLibrary = fs::exists("/usr/lib/p7zip/7z.so") || fs::exists("/usr/lib/7zip/7z.so");
    for (const Edited& e : {Edited{"TAR.gz", "tar", "edit.tar.gz", {"czf", "ARCHIVE", "."}},
                            Edited{"7z", "7z", "edit.7z", {"a", "-bd", "-bso0", "-mx1", "ARCHIVE", "."}}}) {
        SCOPED_TRACE(e.name);
        if (!testing_support::haveProgram(e.program) || (std::string(e.program) == "7z" && !sevenZipLibrary)) continue;
        const fs::path archive = dir / e.archive;
        std::vector<std::string> args = e.args;
        std::replace(args.begin(), args.end(), std::string("ARCHIVE"), archive.string());
        ASSERT_EQ(testing_support::run(e.program, args, &output, dir / "src"), 0) << output;
        ASSERT_TRUE(commands.openPath(archive.string()));
        const std::string original = readFile(archive);
        ui.messages.clear();
        ui.cancelAtProgressCall = -1;
        ui.cancelAtEvents = 1;
        ui.fileChoices = {{dir / "add" / "a.bin", dir / "add" / "b.bin"}};
        commands.addFiles();
        EXPECT_TRUE(readFile(archive) == original);
        for (auto& r : model.rows) r.selected = r.texts.at(0).find("e1.bin") != std::string::npos;
        ui.answers = {common::Answer::Yes};
        commands.deleteFile();
        EXPECT_TRUE(readFile(archive) == original);
        for (const auto& m : ui.messages)
            if (!m.question) ADD_FAILURE() << "message after a Cancel: " << m.text;
        noTemporaries();
        // Not stopped, the same Add Files changes it.
        ui.cancelAtEvents = -1;
        ui.fileChoices = {{dir / "add" / "a.bin", dir / "add" / "b.bin"}};
        commands.addFiles();
        EXPECT_FALSE(readFile(archive) == original);
    }

    // New archives of the other kinds: none is made.
    auto kindOf = [](const window::NewArchiveModel& d, const std::string& label) {
        for (std::size_t i = 0; i < d.kinds().size(); ++i)
            if (d.kinds()[i].label == label) return static_cast<int>(i);
        ADD_FAILURE() << "no kind " << label;
        return 0;
    };
    const bool sevenZip = fs::exists("/usr/lib/p7zip/7z.so") || fs::exists("/usr/lib/7zip/7z.so");
    struct NewKind {
        const char* label;
        const char* name;
        int atProgress, atEvents; // the 7-Zip library moves no bar of ours: Cancel comes with its events
    };
    for (const NewKind& k : {NewKind{"TAR+gzip", "new.tar.gz", 1, -1}, NewKind{"TAR+xz", "new.tar.xz", 1, -1},
                             NewKind{"TAR+zstd", "new.tar.zst", -1, 2}, // inside the first file
                             NewKind{"ZIP", "new.zip", 2, -1}, NewKind{"7z", "new.7z", -1, 1}}) {
        const std::string label = k.label, name = k.name;
        SCOPED_TRACE(label + " " + std::to_string(k.atProgress) + "/" + std::to_string(k.atEvents));
        if (label == "7z" && !sevenZip) continue;
        window::NewArchiveModel d(false);
        d.setKind(kindOf(d, label));
        d.AddFolderToList((dir / "add").string(), ui);
        d.txtPath = (dir / name).string();
        ui.messages.clear();
        ui.cancelAtProgressCall = k.atProgress;
        ui.cancelAtEvents = k.atEvents;
        commands.newArchiveOk(d);
        EXPECT_FALSE(fs::exists(dir / name));
        for (const auto& m : ui.messages) ADD_FAILURE() << "message after a Cancel: " << m.text;
        noTemporaries();
    }
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find("new."), std::string::npos) << e.path();
}

TEST_P(WindowCancelTest, CancelStopsTestArchiveWithoutAVerdict) {
    struct Case {
        const char* name;
        const char* program; // the tool that makes it, or null for our own
        const char* archive;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"KEL", nullptr, "set.kel", {}},
        {"ZIP", "zip", "set.zip", {"-q", "-0", "-r", "ARCHIVE", "."}},
        {"TAR.gz", "tar", "set.tar.gz", {"czf", "ARCHIVE", "."}},
        {"RAR", "rar", "set.rar", {"a", "-idq", "-m0", "-r", "ARCHIVE", "."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = dir / c.archive;
        if (!c.program) {
            std::vector<std::pair<std::string, std::string>> files(whole.begin(), whole.end());
            window_tests::makeArchive(dir / "own", archive, files);
        } else if (!testing_support::haveProgram(c.program)) {
            std::cout << "skipped " << c.name << ": " << c.program << " missing\n";
            continue;
        } else {
            std::vector<std::string> args = c.args;
            std::replace(args.begin(), args.end(), std::string("ARCHIVE"), archive.string());
            std::string output;
            ASSERT_EQ(testing_support::run(c.program, args, &output, dir / "src"), 0) << output;
        }
        ASSERT_TRUE(commands.openPath(archive.string()));
        const std::string before = readFile(archive);
        const auto around = filesBelow(dir.path());

        ui.messages.clear();
        ui.cancelAtProgressCall = 2;
        commands.testArchive();
        for (const auto& m : ui.messages) ADD_FAILURE() << "message after a Cancel: " << m.text;
        EXPECT_FALSE(ui.busyVisible);
        EXPECT_TRUE(readFile(archive) == before);
        EXPECT_EQ(filesBelow(dir.path()).size(), around.size()); // a test writes nothing

        ui.cancelAtProgressCall = -1;
        commands.testArchive();
        ASSERT_FALSE(ui.messages.empty());
        EXPECT_NE(ui.messages.back().text.find("No error found in"), std::string::npos) << ui.messages.back().text;
        fs::remove(archive);
    }
}
