#include "readers/window_front.h"

#include "common/crc32.h"
#include "common/text.h"
#include "platform/platform.h"
#include "readers/get_file_type.h"

#include <algorithm>
#include <exception>

namespace readers {

namespace {

constexpr std::string_view kTitle = "Bramble";
constexpr std::string_view kDirectoryEntry = "Directory Entry";
constexpr std::string_view kExtracting = "Extracting";

/// Listing steps run with errors suppressed: a step that fails is skipped and the next one runs.
template <class Step>
void suppressed(Step&& step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

/// Passes everything on to the window's interaction, counting what tells how a run went: every
/// message of a reader during extraction is about an entry that was not extracted, and a question
/// not answered Yes (the overwrite question) keeps the file that was there.
class TallyInteraction final : public common::ForwardingInteraction {
public:
    using ForwardingInteraction::ForwardingInteraction;
    int messages = 0, declined = 0;
    std::uint64_t steps = 0;

    /// Every entry placed moves the bar; the busy window's Cancel is seen there.
    void busyStep() override { ForwardingInteraction::busyProgress(++steps); }

    void showMessage(common::MessageKind kind, std::string_view title, std::string_view text) override {
        ++messages;
        ForwardingInteraction::showMessage(kind, title, text);
    }
    common::Answer ask(common::MessageKind kind, std::string_view title, std::string_view text,
                       common::Buttons buttons) override {
        const common::Answer answer = ForwardingInteraction::ask(kind, title, text, buttons);
        if (answer != common::Answer::Yes && answer != common::Answer::Ok) ++declined;
        return answer;
    }
};

/// The marked entries through the reader with the busy window showing `status`; the tally of
/// what it said comes back.
std::int16_t unpackShowingProgress(const Marks& marks, const std::string& destination, std::string_view status,
                                   TallyInteraction& tally, common::Interaction& ui) {
    ui.busyShow("Please Wait...");
    ui.busyStatus(status);
    ui.busyMaximum(std::max<std::size_t>(1, std::size_t(std::count(marks.begin(), marks.end(), true))));
    ui.busyProgress(0);
    const std::int16_t result = windowDispatcher().unpack(marks, destination, tally);
    ui.busyHide();
    return result;
}

/// Extracts the marked entries and, when not every one came out, says so as the run's last word:
/// entries left out (each already named), or no file at all because every one was kept.
void unpackAndConclude(const Marks& marks, const std::string& destination, common::Interaction& ui) {
    Cls_GetFileType& files = windowDispatcher();
    std::size_t markedFiles = 0;
    for (std::size_t i = 0; i < marks.size(); ++i)
        if (marks[i] && !files.IsDir(static_cast<std::int32_t>(i + 1))) ++markedFiles;
    TallyInteraction tally(ui);
    const std::int16_t result = unpackShowingProgress(marks, destination, kExtracting, tally, ui);
    // The user's stop is no failure: what was placed stays, nothing is half made.
    if (ui.cancelRequested()) return;
    if (tally.messages > 0 || result < 0)
        ui.showMessage(common::MessageKind::Warning, kTitle, kSomeNotExtracted);
    else if (markedFiles > 0 && static_cast<std::size_t>(tally.declined) >= markedFiles)
        ui.showMessage(common::MessageKind::Information, kTitle, kNothingExtracted);
}

common::ListRow makeRow(const ForeignReader& r, std::int32_t i) {
    common::ListRow row;
    row.texts.push_back((r.Encrypted(i) ? "+" : " ") + r.FileName(i));
    row.texts.push_back(r.Method(i));
    if (r.IsDir(i)) {
        for (int k = 0; k < 3; ++k) row.texts.emplace_back(kDirectoryEntry);
    } else {
        std::uint32_t crc = r.CRC32(i);
        std::uint64_t packed = r.Compressed_Size(i);
        row.texts.push_back(crc == 0 ? "?" : common::hexUpper(crc));
        row.texts.push_back(packed == 0 ? "?" : std::to_string(packed));
        row.texts.push_back(std::to_string(r.UnCompressed_Size(i)));
    }
    row.texts.push_back(dateTimeText(r.FileDateTime(i)));
    // What the format stores of the entry's kind and permissions: the Unix mode as ls -l shows
    // it, else the DOS attribute letters.
    if (auto mode = r.unixMode(i)) row.texts.push_back(common::unixModeText(*mode));
    else if (auto dos = r.attributes(i)) row.texts.push_back(common::dosAttributeLetters(*dos));
    else row.texts.emplace_back();
    return row;
}

} // namespace

Cls_GetFileType& windowDispatcher() {
    // Built on the first call and then kept, so extraction sees the table filled by the last
    // listing.
    static Cls_GetFileType dispatcher;
    return dispatcher;
}

void SetupForeignColumns(common::WindowModel& window) {
    window.rows.clear();
    window.columns = {
        {"File Name", 267, common::Align::Left},       {"Compression Method", 0, common::Align::Left},
        {"CRC-32", 0, common::Align::Left},            {"Compressed Size", 0, common::Align::Left},
        {"Decompressed Size", 0, common::Align::Left}, {"File date", 0, common::Align::Left},
        {"Atributes", 0, common::Align::Left},
    };
}

void SelectAllItems(common::WindowModel& window) {
    for (auto& row : window.rows) row.selected = true;
}

void ColourDirectoryItems(common::WindowModel& window) {
    for (auto& row : window.rows)
        if (row.texts.size() > 2 && row.texts[2] == kDirectoryEntry) row.blue = true;
}

void ListForeignArchive(common::WindowModel& window, const std::string& path, common::Interaction& ui) {
    Cls_GetFileType& files = windowDispatcher();
    suppressed([&] { SetupForeignColumns(window); });
    suppressed([&] { files.Get_Contents(path, ui); });
    suppressed([&] { platform::ensureWorkingFolder(); });
    suppressed([&] {
        const std::int32_t count = files.FileCount();
        window.rows.reserve(static_cast<std::size_t>(count));
        // Entry numbers start at 1 and row indexes at 0, so row 0 shows entry 1.
        for (std::int32_t i = 1; i <= count; ++i) window.rows.push_back(makeRow(files, i));
    });
    suppressed([&] {
        // Walks the rows really made, which are fewer than the count when building one of them
        // threw.
        for (std::size_t j = 0; j < window.rows.size(); ++j) {
            std::string name = files.FileName(static_cast<std::int32_t>(j + 1));
            ui.busyShow("Adding Icons..");
            ui.busyFile(name);
            ui.busyProgress(0);
            ui.busyMaximum(100);
            ui.busyProgress(20);
            window.AddEntryIcon(name, j);
            ui.busyProgress(80);
            ui.busyProgress(100);
            ui.busyHide();
        }
    });
    suppressed([&] {
        window.unpack = files.CanUnpack() ? "Y" : "T";
        window.TF = "ZIP";
        window.khususrar(true, "ZIP");
    });
    // Runs after the rows are filled, since it recognises folders by their cell text.
    suppressed([&] { ColourDirectoryItems(window); });
}

void ListForeignRows(const std::string& path, common::Interaction& ui,
                     const std::function<void(const common::ListRow&)>& row) {
    Cls_GetFileType& files = windowDispatcher();
    suppressed([&] { files.Get_Contents(path, ui); });
    suppressed([&] { platform::ensureWorkingFolder(); });
    suppressed([&] {
        const std::int32_t count = files.FileCount();
        for (std::int32_t i = 1; i <= count; ++i) row(makeRow(files, i));
    });
    suppressed([&] {
        for (std::int32_t i = 1; i <= files.FileCount(); ++i) {
            ui.busyShow("Adding Icons..");
            ui.busyFile(files.FileName(i));
            ui.busyProgress(0);
            ui.busyMaximum(100);
            ui.busyProgress(20);
            ui.busyProgress(80);
            ui.busyProgress(100);
            ui.busyHide();
        }
    });
}

void ExtractForeignArchive(common::WindowModel& window, const std::string& destination, common::Interaction& ui) {
    SelectAllItems(window);
    Marks marks(window.rows.size(), true);
    if (destination.empty()) {
        ui.showMessage(common::MessageKind::Plain, kTitle, "No path to store files");
        return;
    }
    SelectAllItems(window);
    unpackAndConclude(marks, destination, ui);
}

bool TestForeignArchive(common::WindowModel& window, common::Interaction& ui) {
    const Marks marks(window.rows.size(), true);
    TallyInteraction tally(ui);
    std::int16_t result = 0;
    {
        // Decoded into nothing: not even a temporary is made (a decrypted entry never lies on disk).
        DiscardOutput nothingWritten;
        result = unpackShowingProgress(marks, platform::workingFolder().string(), "Testing", tally, ui);
    }
    if (ui.cancelRequested()) return false;
    const bool ok = tally.messages == 0 && result >= 0;
    if (ok) ui.showMessage(common::MessageKind::Information, kTitle, kTestOk);
    else ui.showMessage(common::MessageKind::Critical, kTitle, kTestFailed);
    return ok;
}

void ExtractForeignSelection(common::WindowModel& window, const std::string& destination, common::Interaction& ui) {
    if (destination.empty()) {
        ui.showMessage(common::MessageKind::Plain, kTitle, "No path to store files");
        return;
    }
    Marks marks(window.rows.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < window.rows.size(); ++i) {
        marks[i] = window.rows[i].selected;
        any = any || marks[i];
    }
    if (any) unpackAndConclude(marks, destination, ui);
}

} // namespace readers
