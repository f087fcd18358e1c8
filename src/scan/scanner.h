#pragma once
// The signature scanner: runs the check chain on each entry of the open KEL or DUN archive as it
// is unpacked (a control that reads only files gets a copy in the working folder, deleted after)
// and marks the entry's row.
#include "common/interaction.h"
#include "common/window_model.h"
#include "scan/signature_table.h"
#include "scan/vigil.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace formats {
class Engine;
}

namespace scan {

/// The options of the scan window (all set when it opens).
struct ScanOptions {
    bool sizeFilter = true;     // "Enable filtering file  [<10mb]"
    bool unknownVirus = true;   // "Enable suspect unknown virus"
    bool infectedDoc = true;    // "Enable suspect infected *.doc"
    bool infectedExe = true;    // "Enable suspect infected *.exe"
    bool readExternal = true;   // "Read external database": the external rows take part in the lookup
};

/// Copies larger than this are not checked while the size filter is on.
inline constexpr std::uint64_t kSizeFilterBytes = 10'999'999;
/// The 8th column of the entry list and its width.
inline constexpr std::size_t kVirusColumn = 7;
inline constexpr int kVirusColumnWidth = 133;

/// The document check: the last three characters of the path, upper-cased, occur in "EXE SCR COM",
/// and the content holds the compound-document signature D0 CF 11 E0 A1 B1 1A E1 and the text
/// "Word.Document.8", both compared without regard to case. The content is searched in pieces.
bool isDisguisedDocument(const std::filesystem::path& file);

/// The scanner with its table, options and control (nullptr: no control, only the document check marks).
class Scanner {
public:
    Scanner(const SignatureTable& table, AntivirusControl* control, ScanOptions options = {})
        : table_(table), control_(control), options_(options) {}

    /// The check chain on one file: the name to mark it with, or the empty text.
    std::string checkChain(const std::filesystem::path& copy) const;

    /// True when the control (or the lack of one) lets entries be checked as they are unpacked,
    /// with no copy on disk.
    bool readsContent() const;
    /// The check chain on entry `entry` of `engine`'s archive as it is unpacked, unless the size
    /// filter skips it; the checks see the name the copy in `folder` would have. The name found,
    /// the empty text, or nullopt when the entry could not be unpacked (the engine said why through
    /// `ui`). Safe on worker threads (it touches neither the window nor the engine's state).
    std::optional<std::string> checkEntry(const formats::Engine& engine, const std::string& entry,
                                          const std::filesystem::path& folder, common::Interaction& ui) const;

    /// For a control that reads only files: row `row`'s entry extracted into the working folder
    /// with ExtractEntry of the engine of `kind` (no question). The copy, or nullopt when
    /// extraction failed (the extractor said why; nothing is left behind).
    std::optional<std::filesystem::path> extractRow(const common::WindowModel& window, std::size_t row,
                                                    std::string_view kind, common::Interaction& ui) const;
    /// Then the check chain on the copy unless the size filter skips it, then the copy
    /// is deleted whatever happened. The name found, or the empty text. Safe to run on a thread of
    /// its own while the next entry is extracted (it touches neither the window nor `ui`).
    std::string checkCopy(const std::filesystem::path& copy) const;

    const ScanOptions& options() const { return options_; }

private:
    // What the chain asks about one file, wherever its bytes are; asked lazily, in the chain's order.
    struct Evidence {
        std::filesystem::path name;
        std::function<std::optional<std::string>()> fingerprint;
        std::function<bool()> present;
        std::function<int()> alman;
        std::function<bool()> disguisedDocument;
        std::function<int()> script;
    };
    std::string runChain(const Evidence& file) const;

    const SignatureTable& table_;
    AntivirusControl* control_;
    ScanOptions options_;
};

/// Adds the 8th column "Virus" when the list has fewer than 8 columns.
void ensureVirusColumn(common::WindowModel& window);
/// Sets a row's "Virus" column and colour: a name marks it red, "None" gives it its normal colour.
void markRow(common::WindowModel& window, std::size_t row, std::string_view result);

/// The progress text for a value: "Progress . . [ " + the value rounded to 2 decimals + " % ]".
std::string progressText(double percent);

/// Called after every row with the bar's value (0..100) and the progress text.
using ProgressFn = std::function<void(double percent, const std::string& text)>;

/// "Scan Now": with an empty path shows the no-archive message (false); else adds the "Virus"
/// column, picks the extractor by the kind the file shows (DUN archives the DUN engine, every other
/// kind the KEL engine), scans every row in turn and reports progress after each, in row order.
/// Entries are unpacked and checked on the extraction workers (a control that reads only files gets
/// a copy of each in the working folder instead); the window, `ui` and `progress` are only used
/// from the calling thread, in row order. The finishing message is left to the
/// caller. Returns the number of rows marked, or nullopt for no archive.
std::optional<std::size_t> scanAllRows(common::WindowModel& window, const std::string& archivePath,
                                       const Scanner& scanner, common::Interaction& ui, const ProgressFn& progress);

/// The check of the menu items "Bramble AntiVirus" (`external` false) and "Scan Archive with your AV"
/// (`external` true): refuses foreign and RAR archives and a path box that names no file, with the
/// message of each. True when the window may open.
bool menuCheck(const common::WindowModel& window, bool external, common::Interaction& ui);

} // namespace scan
