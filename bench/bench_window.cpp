// bramble-window-bench: how fast the window shows a full archive and how responsive it stays while
// a large archive is made and extracted. Run under Xvfb (or QT_QPA_PLATFORM=offscreen):
//   bramble-window-bench WORK_FOLDER [MEGABYTES]
// It prints the time to open and show a 1001-entry archive with its icons, and for creating and
// extracting MEGABYTES (default 500) the elapsed time and the longest pause of the event loop.
#include "window/ui/frm_main.h"
#include "window/new_archive.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;

/// The real windows, with the choosers and questions answered in advance.
class BenchInteraction : public window::QtInteraction {
public:
    using QtInteraction::QtInteraction;
    fs::path folder, file;
    void showMessage(common::MessageKind, std::string_view, std::string_view text) override {
        std::fprintf(stderr, "  message: %.*s\n", static_cast<int>(text.size()), text.data());
    }
    common::Answer ask(common::MessageKind, std::string_view, std::string_view, common::Buttons) override {
        return common::Answer::Yes;
    }
    // The busy window's file line and bar, in the order the user sees them.
    std::vector<std::pair<std::string, std::uint64_t>> progress;
    void busyFile(std::string_view line) override {
        progress.emplace_back(std::string(line), 0);
        QtInteraction::busyFile(line);
    }
    bool busyProgress(std::uint64_t value) override {
        if (!progress.empty()) progress.emplace_back(progress.back().first, value);
        return QtInteraction::busyProgress(value);
    }
    std::optional<fs::path> chooseFolder(const fs::path&, std::string_view) override { return folder; }
    std::optional<fs::path> chooseFile(std::string_view, std::string_view, bool) override { return file; }
};

/// Measures the longest gap between two turns of the event loop.
class PauseMeter {
public:
    PauseMeter() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void start() {
        clock_.start();
        last_ = 0;
        longest_ = 0;
        timer_.start();
    }
    qint64 stop() {
        timer_.stop();
        return std::max(longest_, clock_.elapsed() - last_);
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, longest_ = 0;
};

void writeFile(const fs::path& path, std::size_t bytes, std::mt19937& random) {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t done = 0; done < bytes; done += block.size()) {
        // Half text-like, half noise: packs to a little more than half.
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = (i & 1) ? static_cast<char>('a' + (i >> 4) % 26) : static_cast<char>(random());
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WORK_FOLDER [MEGABYTES]\n", argv[0]);
        return 2;
    }
    const fs::path work = argv[1];
    const std::size_t megabytes = argc > 2 ? std::stoul(argv[2]) : 500;
    fs::create_directories(work);
    ::setenv("BRAMBLE_HOME", (work / "home").c_str(), 1);

    window::frmMain main(window::makeEngines(), std::make_unique<window::ProgramLayers>());
    main.load("");
    main.show();
    QApplication::processEvents();
    BenchInteraction ui(&main);
    auto engines = window::makeEngines();
    window::Commands commands(main.model(), ui, *engines, main);

    // 1. A 1001-entry archive (the most an archive holds), many kinds of names.
    std::mt19937 random(7);
    const char* extensions[] = {"txt", "jpg", "html", "c", "pdf", "png", "zip", "odt", "mp3", "xml", "sh", "dat"};
    window::NewArchiveModel many(false);
    fs::create_directories(work / "many" / "sub");
    for (int i = 0; i < 1001; ++i) {
        const fs::path p = work / "many" / (i % 2 ? "sub" : "") / ("file" + std::to_string(i) + "." + extensions[i % 12]);
        std::ofstream(p) << "entry " << i << '\n';
    }
    many.AddFolderToList((work / "many").string(), ui);
    many.txtPath = (work / "many.kel").string();
    commands.newArchiveOk(many);

    QElapsedTimer clock;
    clock.start();
    commands.openPath(many.txtPath);
    main.showModel();
    main.lvList->viewport()->repaint();
    QApplication::processEvents();
    std::printf("open and show %zu entries with icons: %lld ms\n", main.model().rows.size(),
                static_cast<long long>(clock.elapsed()));

    // 2. Creating and extracting a large archive: elapsed time and the longest pause of the window.
    fs::create_directories(work / "big");
    const std::size_t files = 5;
    for (std::size_t i = 0; i < files; ++i)
        writeFile(work / "big" / ("part" + std::to_string(i) + ".bin"), megabytes / files << 20, random);
    window::NewArchiveModel big(false);
    big.AddFolderToList((work / "big").string(), ui);
    big.txtPath = (work / "big.kel").string();
    PauseMeter meter;
    clock.restart();
    meter.start();
    commands.newArchiveOk(big);
    std::printf("create %zu MB: %lld ms, longest event-loop pause %lld ms\n", megabytes,
                static_cast<long long>(clock.elapsed()), static_cast<long long>(meter.stop()));

    // Extraction one entry at a time and on every core: the window stays responsive and the
    // busy window names the entries in archive order, its bar never going back within one.
    std::vector<std::string> sequentialOrder;
    for (const char* threads : {"1", ""}) {
        if (*threads) ::setenv("BRAMBLE_THREADS", threads, 1);
        else ::unsetenv("BRAMBLE_THREADS");
        fs::remove_all(work / "out");
        ui.folder = work / "out";
        fs::create_directories(ui.folder);
        ui.progress.clear();
        clock.restart();
        meter.start();
        commands.extractAll();
        const qint64 elapsed = clock.elapsed(), pause = meter.stop();
        std::vector<std::string> order;
        bool inOrder = true;
        for (std::size_t i = 0; i < ui.progress.size(); ++i) {
            const auto& [line, value] = ui.progress[i];
            // The bar starts again at 0 for the next entry (before its file line), else never goes back.
            if (order.empty() || order.back() != line) order.push_back(line);
            else if (value != 0 && value < ui.progress[i - 1].second) inOrder = false;
        }
        // Each entry once, and in the order one worker shows them (the archive's).
        if (order.size() != files) inOrder = false;
        for (const auto& line : order) std::fprintf(stderr, "  busy file line: %s\n", line.c_str());
        if (sequentialOrder.empty()) sequentialOrder = order;
        else if (order != sequentialOrder) inOrder = false;
        std::printf("extract %zu MB (%s): %lld ms, longest event-loop pause %lld ms, progress in archive order: %s\n",
                    megabytes, *threads ? "one worker" : "every core", static_cast<long long>(elapsed),
                    static_cast<long long>(pause), inOrder ? "yes" : "NO");
    }
    fs::remove_all(work / "big");
    fs::remove_all(work / "out");
    return 0;
}
