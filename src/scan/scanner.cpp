#include "scan/scanner.h"

#include "common/names.h"
#include "common/pipeline.h"
#include "common/text.h"
#include "formats/engine.h"
#include "platform/platform.h"
#include "scan/messages.h"
#include "scan/pieces.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <vector>

namespace scan {

namespace {

// The last three characters of the path, upper-cased, as a part of `list`.
bool endingIn(const std::filesystem::path& file, std::string_view list) {
    const std::string& path = file.native();
    // Without this the subtraction below would wrap for a shorter path.
    if (path.size() < 3) return false;
    return list.find(common::toUpperAscii(std::string_view(path).substr(path.size() - 3))) != std::string_view::npos;
}

// Deletes the extracted copy whatever happens to the checks. Its name goes at once; its blocks are
// freed when the last descriptor closes, on a background thread, since freeing waits for the device
// on a file system mounted with online discard.
struct CopyRemover {
    std::filesystem::path path;
    ~CopyRemover() {
        std::error_code ec;
        if (path.empty() || std::filesystem::is_directory(path, ec)) return;
        // Opened before the name goes, so that this descriptor still holds the blocks afterwards.
        // O_NOFOLLOW keeps the target of a link from being opened; remove then deletes the link
        // itself.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        std::filesystem::remove(path, ec);
        if (fd >= 0) platform::closeInBackground(fd);
    }
};

} // namespace

namespace {
// The two texts of the document check, compared without regard to case in Windows-1252; prepared
// once, copied for each file.
StreamSearch documentSearch() {
    static const StreamSearch prepared = [] {
        const auto& fold = windows1252Fold();
        auto folded = [&fold](std::string_view s) {
            std::string out(s);
            for (char& c : out) c = static_cast<char>(fold[static_cast<unsigned char>(c)]);
            return out;
        };
        return StreamSearch({folded("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), folded("Word.Document.8")}, fold);
    }();
    return prepared;
}
} // namespace

// Both texts must occur, in whichever order and place. A file that cannot be read counts as not
// disguised.
bool isDisguisedDocument(const std::filesystem::path& file) {
    if (!endingIn(file, "EXE SCR COM")) return false;
    StreamSearch search = documentSearch();
    if (!forEachPiece(file, [&](std::string_view piece) {
            search.feed(piece);
            return !search.allFound();
        }))
        return false;
    return search.allFound();
}

// The first hit decides and later callbacks are not run, so evidence is gathered only when it is
// needed. Without a control only the document check remains. An empty result means nothing was
// found.
std::string Scanner::runChain(const Evidence& file) const {
    if (control_) {
        if (auto fingerprint = file.fingerprint()) {
            if (auto name = table_.lookup(*fingerprint, options_.readExternal)) return *name;
        }
    }
    // Asked after the lookup, so a hit in the table stands even if the copy is gone by now.
    if (!file.present()) return {};
    if (options_.infectedExe && control_ && file.alman() == -1) return std::string(msg::kAlman);
    if (options_.infectedDoc && file.disguisedDocument()) return std::string(msg::kDoc8);
    if (!options_.unknownVirus) return {};
    if (control_ && file.script() != 0) return std::string(msg::kMalscript);
    if (endingIn(file.name, "EXE PIF SCR COM") && control_ && control_->checkDoubleExtension(file.name) == -1)
        return std::string(msg::kDoubleExtension);
    return {};
}

// The callbacks use control_ without a test because runChain calls those only when control_ is
// set.
std::string Scanner::checkChain(const std::filesystem::path& copy) const {
    return runChain({
        .name = copy,
        .fingerprint = [&] { return control_->fingerprint(copy, kFingerprintMethod); },
        .present = [&] { return platform::isFile(copy); },
        .alman = [&] { return control_->checkAlman(copy); },
        .disguisedDocument = [&] { return isDisguisedDocument(copy); },
        .script = [&] { return control_->checkScript(copy); },
    });
}

// Asks for a watcher with all three flags off, just to learn whether the control can work from
// memory. Without a control only the document check is left, and that takes pieces.
bool Scanner::readsContent() const {
    return !control_ || control_->watchContent({false, false, false}) != nullptr;
}

std::optional<std::string> Scanner::checkEntry(const formats::Engine& engine, const std::string& entry,
                                               const std::filesystem::path& folder, common::Interaction& ui) const {
    const std::filesystem::path name = folder / common::FileNamePart(entry);
    // The list of endings must stay the same as in isDisguisedDocument, or the two ways of
    // scanning would disagree.
    const bool document = options_.infectedDoc && endingIn(name, "EXE SCR COM");
    std::unique_ptr<ContentChecks> watch;
    std::optional<StreamSearch> doc;
    bool checked = false;
    const bool read = engine.ReadEntry(
        entry,
        [&](std::uint64_t size) {
            if (options_.sizeFilter && size > kSizeFilterBytes) return false;
            checked = true;
            if (control_) watch = control_->watchContent({true, options_.infectedExe, options_.unknownVirus});
            if (document) doc.emplace(documentSearch());
            return watch != nullptr || doc.has_value();
        },
        [&](std::string_view piece, bool whole) {
            if (watch) watch->feed(piece, whole);
            if (doc) doc->feed(piece);
        },
        ui);
    if (!read) return std::nullopt;
    // Still false when the size filter turned the entry away, which gives an empty result and not
    // a failure.
    if (!checked) return std::string();
    // Without a watcher the alman and script callbacks give 0, which runChain takes as no hit.
    return runChain({
        .name = name,
        .fingerprint = [&] { return watch ? watch->fingerprint(kFingerprintMethod) : std::nullopt; },
        .present = [] { return true; },
        .alman = [&] { return watch ? watch->checkAlman() : 0; },
        .disguisedDocument = [&] { return doc && doc->allFound(); },
        .script = [&] { return watch ? watch->checkScript() : 0; },
    });
}

std::optional<std::filesystem::path> Scanner::extractRow(const common::WindowModel& window, std::size_t row,
                                                         std::string_view kind, common::Interaction& ui) const {
    if (row >= window.rows.size() || window.rows[row].texts.empty()) return std::nullopt;
    const std::string& entry = window.rows[row].texts[0];
    const std::string outputName = common::FileNamePart(entry);
    const std::filesystem::path& folder = platform::workingFolder();
    platform::ensureWorkingFolder();
    auto copy = platform::safeJoin(folder, outputName);
    const bool written = formats::engineForKind(kind).ExtractEntry(entry, outputName, folder, false, ui);
    if (written && copy) return copy;
    // A failed extraction may leave part of a file behind; the remover's destructor deletes it at
    // once.
    if (copy) CopyRemover leftover{*copy};
    return std::nullopt;
}

// The remover is the first local and so is destroyed last: the copy goes on every way out, but
// only after the checks.
std::string Scanner::checkCopy(const std::filesystem::path& copy) const {
    CopyRemover remover{copy};
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(copy, ec);
    // A size that cannot be read does not count as too large, and a copy of exactly
    // kSizeFilterBytes is still checked.
    if (options_.sizeFilter && !ec && bytes > kSizeFilterBytes) return {};
    return checkChain(copy);
}

// Repeated scans add the column once. At most one is added per call, so the columns before it must
// already be there.
void ensureVirusColumn(common::WindowModel& window) {
    if (window.columns.size() < kVirusColumn + 1)
        window.columns.push_back({std::string(msg::kVirusColumn), kVirusColumnWidth, common::Align::Left});
}

// The colour follows from the text alone: a result other than kNone turns the row red. A row index
// out of range is ignored.
void markRow(common::WindowModel& window, std::size_t row, std::string_view result) {
    if (row >= window.rows.size()) return;
    auto& r = window.rows[row];
    if (r.texts.size() < kVirusColumn + 1) r.texts.resize(kVirusColumn + 1);
    r.texts[kVirusColumn] = std::string(result);
    r.red = result != msg::kNone;
}

std::string progressText(double percent) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::round(percent * 100.0) / 100.0);
    // Zeros go first, then a bare point: 33.333 gives 33.33, and 12.50 gives 12.5. For 100.00 the
    // point stops the trimming, so 100 is left and not 1.
    std::string value = text;
    while (value.back() == '0') value.pop_back();
    if (value.back() == '.') value.pop_back();
    return std::string(msg::kProgressHead) + value + std::string(msg::kProgressTail);
}

namespace {
// For a control that reads only files: each entry is extracted into the working folder and checked
// on a second thread while the next one is extracted.
void scanCopies(common::WindowModel& window, const std::string& kind, const Scanner& scanner, common::Interaction& ui,
                const std::function<void(std::size_t)>& report) {
    const std::size_t rows = window.rows.size();
    // The entry whose checks are running while the next one is extracted.
    struct Pending {
        std::size_t row;
        std::filesystem::path copy;
        std::future<std::string> found;
    };
    std::optional<Pending> pending;
    auto finish = [&] {
        if (!pending) return;
        const std::string found = pending->found.get();
        if (!found.empty()) markRow(window, pending->row, found);
        report(pending->row);
        pending.reset();
    };
    for (std::size_t r = 0; r < rows && !ui.cancelRequested(); ++r) {
        markRow(window, r, msg::kNone);
        // Two entries with one file name share the copy's path: the first must be done with it.
        if (pending && pending->copy.filename() == std::filesystem::path(common::FileNamePart(window.rows[r].texts[0])))
            finish();
        auto copy = scanner.extractRow(window, r, kind, ui);
        finish();
        if (!copy) {
            report(r);
            continue;
        }
        try {
            pending = Pending{r, *copy, std::async(std::launch::async, [&scanner, c = *copy] { return scanner.checkCopy(c); })};
        } catch (const std::system_error&) { // no thread to be had: check here
            if (std::string found = scanner.checkCopy(*copy); !found.empty()) markRow(window, r, found);
            report(r);
        }
    }
    finish();
}
} // namespace

std::optional<std::size_t> scanAllRows(common::WindowModel& window, const std::string& archivePath,
                                       const Scanner& scanner, common::Interaction& ui, const ProgressFn& progress) {
    if (archivePath.empty()) {
        ui.showMessage(common::MessageKind::Critical, msg::kTitleBramble, msg::kNoArchive);
        return std::nullopt;
    }
    ensureVirusColumn(window);
    std::string kind = common::DetectArchiveKind(archivePath) == "DUN" ? "DUN" : "KEL";
    // A DUN file opened as KEL (or the reverse, through the start-up switches) is held by the other
    // engine: extract with the one that holds it, or every entry would be "not in the archive".
    const std::string other = kind == "DUN" ? "KEL" : "DUN";
    auto holds = [&archivePath](std::string_view k) {
        std::error_code ec;
        const auto& held = formats::engineForKind(k).state().archivePath;
        return !held.empty() && std::filesystem::equivalent(held, archivePath, ec);
    };
    if (!holds(kind) && holds(other)) kind = other;
    const std::size_t rows = window.rows.size();
    std::size_t marked = 0;
    auto report = [&](std::size_t r) {
        if (window.rows[r].red) ++marked;
        const double percent = static_cast<double>(r + 1) / static_cast<double>(rows) * 100.0;
        if (progress) progress(percent, progressText(percent));
        ui.processEvents();
    };
    if (!scanner.readsContent()) {
        scanCopies(window, kind, scanner, ui, report);
        return marked;
    }
    // Entries are unpacked and checked by the pipeline's workers, nothing written; rows are marked,
    // messages shown and progress reported here, in row order. Small entries go several to a job,
    // so that handing work over does not cost more than the work.
    const formats::Engine& engine = formats::engineForKind(kind);
    const std::filesystem::path folder = platform::workingFolder();
    constexpr std::uint64_t kBatchBytes = 512 << 10;
    constexpr std::size_t kBatchRows = 64;
    common::OrderedPipeline pipeline(&ui);
    for (std::size_t first = 0; first < rows && !pipeline.stopped() && !ui.cancelRequested();) {
        std::vector<std::optional<std::string>> entries;
        std::uint64_t bytes = 0;
        for (; first + entries.size() < rows && entries.size() < kBatchRows && bytes < kBatchBytes;) {
            const auto& row = window.rows[first + entries.size()];
            entries.push_back(row.texts.empty() ? std::nullopt : std::optional<std::string>(row.texts[0]));
            if (const int index = entries.back() ? engine.findEntry(*entries.back()) : -1; index >= 0)
                bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(0, engine.state().entries[static_cast<std::size_t>(index)].size));
        }
        const std::size_t count = entries.size();
        pipeline.submit(0, [&, first, entries = std::move(entries)]() -> common::OrderedPipeline::Finish {
            struct Result {
                std::shared_ptr<common::DeferredInteraction> log = std::make_shared<common::DeferredInteraction>();
                std::optional<std::string> found;
            };
            std::vector<Result> results(entries.size());
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (entries[i]) results[i].found = scanner.checkEntry(engine, *entries[i], folder, *results[i].log);
            return [&, first, results = std::move(results)] {
                for (std::size_t i = 0; i < results.size(); ++i) {
                    // Marked once checked: a row a stopped scan did not reach shows no result.
                    markRow(window, first + i, msg::kNone);
                    results[i].log->replay(ui);
                    if (results[i].found && !results[i].found->empty()) markRow(window, first + i, *results[i].found);
                    report(first + i);
                }
                return !ui.cancelRequested(); // the user's stop: the rows after these stay unchecked
            };
        });
        first += count;
    }
    pipeline.drain();
    return marked;
}

// The kind is tested first, so a ZIP or RAR window gets the format message even when its file is
// gone.
bool menuCheck(const common::WindowModel& window, bool external, common::Interaction& ui) {
    if (window.TF == "ZIP" || window.TF == "RAR") {
        ui.showMessage(common::MessageKind::Warning, msg::kTitleNotSupport, msg::kOwnFormatsOnly);
        return false;
    }
    if (!platform::isFile(window.txt)) {
        ui.showMessage(common::MessageKind::Information, msg::kTitleOpenFirst,
                       external ? msg::kOpenFirstExternal : msg::kOpenFirstScan);
        return false;
    }
    return true;
}

} // namespace scan
