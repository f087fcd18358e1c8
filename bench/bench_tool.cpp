// Helper of the benchmarks: makes the text-like corpus, packs a folder into a KEL archive through
// the container functions (so the extraction benchmark does not depend on the creation engine), and
// times listing and editing inside the process as the window runs them.
#include "common/crc32.h"
#include "common/interaction.h"
#include "common/window_model.h"
#include "common/names.h"
#include "formats/container.h"
#include "formats/engine.h"
#include "formats/entry_codec.h"
#include "formats/files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Words of varying length drawn with a skewed distribution compress about as well as prose.
std::string textLike(std::mt19937& rng, std::size_t bytes) {
    static std::vector<std::string> words = [] {
        std::vector<std::string> w;
        std::mt19937 r(7);
        for (int i = 0; i < 5000; ++i) {
            std::string word;
            int len = 2 + static_cast<int>(r() % 9);
            for (int j = 0; j < len; ++j) word += static_cast<char>('a' + r() % 26);
            w.push_back(word);
        }
        return w;
    }();
    std::geometric_distribution<std::size_t> pick(0.002);
    std::string out;
    out.reserve(bytes + 16);
    std::size_t column = 0;
    while (out.size() < bytes) {
        const std::string& w = words[std::min(pick(rng), words.size() - 1)];
        out += w;
        column += w.size() + 1;
        if (column > 72) {
            out += "\r\n";
            column = 0;
        } else {
            out += ' ';
        }
    }
    out.resize(bytes);
    return out;
}

int makeCorpus(const fs::path& dir) {
    std::mt19937 rng(42);
    fs::create_directories(dir);
    const std::size_t total = 100u << 20, files = 1000;
    for (std::size_t i = 0; i < files; ++i) {
        fs::path p = dir / ("part" + std::to_string(i / 100)) / ("file" + std::to_string(i) + ".txt");
        fs::create_directories(p.parent_path());
        // Sizes vary between a quarter and twice the mean.
        std::size_t size = total / files / 4 + rng() % (total / files * 7 / 4);
        if (!formats::writeWholeFileReplacing(p, textLike(rng, size))) return 1;
    }
    return formats::writeWholeFileReplacing(dir / "big.log", textLike(rng, 50u << 20)) ? 0 : 1;
}

int pack(const fs::path& dir, const fs::path& out) {
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    if (paths.size() > formats::kMaxEntries) {
        std::cerr << "too many files for one archive\n";
        return 1;
    }
    formats::HeaderRecord record;
    std::string data;
    for (const auto& p : paths) {
        std::string content = formats::ReadWholeFile(p);
        std::string packed = formats::packBytes(content, 6);
        record.entries.push_back({common::nativeToEntry(fs::relative(p, dir).string()),
                                  static_cast<std::int64_t>(content.size()), static_cast<std::int64_t>(packed.size()), 32,
                                  common::crcText(common::crc32(content))});
        data += packed;
    }
    std::string archive =
        formats::assembleArchive(formats::Format::Kel, formats::buildHeaderText(formats::Format::Kel, record), data);
    archive += formats::trailerFor(archive);
    return formats::writeFileAtomically(out, archive) ? 0 : 1;
}

// OpenArchive as the window runs it, timed in the process (starting a process costs more than the
// listing on a loaded machine); prints the best of five in milliseconds.
int timeListing(const fs::path& archive) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        common::WindowModel window;
        common::ScriptedInteraction ui;
        auto start = std::chrono::steady_clock::now();
        window.SetupduN();
        if (!formats::ModKEL2ND().OpenArchive(archive, window, ui)) return 1;
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::cout << static_cast<long>(best + 0.5) << '\n';
    return 0;
}

// One edit as the window makes it on the archive it has open: the time until the command hands
// control back, in microseconds (what is left to the background, freeing the old file, is not waited for).
int timeEdit(const std::string& what, const fs::path& archive, const std::string& item) {
    formats::Engine& engine = formats::ModKEL2ND();
    common::ScriptedInteraction ui;
    if (!engine.openForEditing(archive, ui)) return 1;
    auto start = std::chrono::steady_clock::now();
    bool ok = what == "add" ? engine.AddFileToArchive(item, archive, 9, false, ui)
                            : engine.DeleteEntry(item, archive, false, ui);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!ok) return 1;
    std::cout << static_cast<long>(ms * 1000 + 0.5) << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "corpus" && argc == 3) return makeCorpus(argv[2]);
    if (cmd == "pack" && argc == 4) return pack(argv[2], argv[3]);
    if (cmd == "list" && argc == 3) return timeListing(argv[2]);
    if ((cmd == "add" || cmd == "delete") && argc == 4) return timeEdit(cmd, argv[2], argv[3]);
    std::cerr << "usage: bramble-bench-tool corpus DIR | pack DIR OUT.kel | list ARCHIVE.kel"
                 " | add ARCHIVE.kel FILE | delete ARCHIVE.kel ENTRY   (add/delete print microseconds)\n";
    return 2;
}
