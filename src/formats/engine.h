#pragma once
// The KEL and DUN engines: one implementation with per-format traits, reached through the fixed
// entry points `ModKEL2ND()` (KEL) and `ModBinder()` (DUN). Each engine keeps the state of the
// archive it worked on last; an operation of one engine sees only its own state.
#include "formats/container.h"
#include "formats/messages.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {
class Interaction;
struct WindowModel;
} // namespace common

namespace platform {
class ArchiveLock;
}

namespace formats {

/// The data area of an archive (the bytes after the separator, with or without the trailer).
/// A file-backed area reads the archive through a descriptor opened with it, so it keeps describing
/// the file as it was opened even after the path is replaced; entries are streamed, never loaded whole.
class DataArea {
public:
    DataArea() = default;
    /// Bytes held in memory (for archives being built).
    static DataArea inMemory(std::string bytes);
    /// `length` bytes of the open file `fd` from `offset` on; takes ownership of `fd`.
    static DataArea ofDescriptor(int fd, std::uint64_t offset, std::uint64_t length);

    std::uint64_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    /// The first `length` bytes as a view on the same source.
    DataArea prefix(std::uint64_t length) const;
    /// Copies up to `n` bytes from `offset` into `out` (fewer only at the end); 0 when the file cannot be read.
    std::size_t read(std::uint64_t offset, char* out, std::size_t n) const;
    /// The bytes of a range in memory; std::nullopt when the range is outside or cannot be read.
    std::optional<std::string> bytes(std::uint64_t offset, std::uint64_t length) const;
    /// The whole area in memory.
    std::optional<std::string> all() const { return bytes(0, length_); }

private:
    struct Source;
    std::shared_ptr<const Source> source_;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
};

/// The state an engine keeps of the archive it opened last.
struct EngineState {
    std::vector<EntryRecord> entries; // entry table, at most kMaxEntries rows, header order; names as stored
    int entryCount = 0;               // NUM (the editing operations change it without touching the table)
    std::string passwordField;        // PW as read, written back unchanged
    std::string passwordFlag;         // "Yes\r\n" or "No"
    std::string split = "0";          // SPL re-rendered as decimal
    std::string comment;              // Dec as stored
    ListTexts lists;                  // FL, SZ, CSZ, CRC, ATR rebuilt from the table
    DataArea data;                    // data area without trailer
    DataArea dataWithTrailer;         // everything after the separator
    std::filesystem::path workingFolder;
    std::filesystem::path archivePath; // the archive the state describes

    void clear();
};

class Engine {
public:
    explicit Engine(Format format);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Format format() const { return format_; }
    const FormatTraits& formatTraits() const { return traits(format_); }
    const EngineMessages& messages() const { return messagesFor(format_); }
    EngineState& state() { return state_; }
    const EngineState& state() const { return state_; }

    // ---- opening and listing ----

    /// OpenArchive: checks the trailer, asks the password, loads the state and fills the window
    /// (rows, icons, comment, password panel, information window, `txt`, `TF`, Edit menu).
    /// True when the archive was listed; failures were shown through `ui`.
    bool OpenArchive(const std::filesystem::path& path, common::WindowModel& window, // NOLINT: fixed name
                     common::Interaction& ui);

    // ---- extraction ----

    /// ExtractAll: every entry into target/<archive base name>/ (straight into `target` without
    /// `archiveFolder`, as the terminal's tools do). `log` is the engine's message log.
    /// True when every entry was written or knowingly skipped by the user.
    bool ExtractAll(const std::filesystem::path& archive, const std::filesystem::path& target, // NOLINT
                    common::Interaction& ui, std::string& log, bool show = true, bool askPassword = true,
                    bool archiveFolder = true);
    /// ExtractEntry: one entry of the open archive under `outputName` (may hold subfolders) in `folder`.
    /// `ask` turns on the overwrite question and the progress display. True when written or declined.
    bool ExtractEntry(std::string_view entryName, std::string_view outputName, // NOLINT: fixed name
                      const std::filesystem::path& folder, bool ask, common::Interaction& ui);
    /// Receives an entry's bytes in order; `whole` when this one piece is the entire content.
    using ContentSink = std::function<void(std::string_view piece, bool whole)>;
    /// The bytes of one entry for a reader of its content (the virus scanner), written nowhere: the
    /// lookup, checks and messages of ExtractEntry. `wanted` is told the entry's size first; when it
    /// declines, the entry is still unpacked (so that damage is reported) but not handed over.
    /// True when the entry came out whole. Safe on several threads at once while the state stays.
    bool ReadEntry(std::string_view entryName, const std::function<bool(std::uint64_t size)>& wanted,
                   const ContentSink& piece, common::Interaction& ui) const;
    /// OpenEntry: extracts into the working folder and hands the file to the desktop.
    bool OpenEntry(std::string_view entryName, common::Interaction& ui); // NOLINT: fixed name
    /// ViewEntry: extracts as "x.temp" and fills the text viewer of the window.
    bool ViewEntry(std::string_view entryName, common::WindowModel& window, // NOLINT: fixed name
                   common::Interaction& ui);
    /// EditEntryInNotepad: extracts as "<file name>$.temp" and starts the text editor on it.
    bool EditEntryInNotepad(std::string_view entryName, common::Interaction& ui); // NOLINT: fixed name

    /// CanWriteFolder: writes and deletes a small probe file in the folder.
    static bool CanWriteFolder(const std::filesystem::path& folder); // NOLINT: fixed name

    /// The row of the entry table whose name equals `entryName` (the first one), or -1.
    int findEntry(std::string_view entryName) const;
    /// Offset of entry `index` in the data area (sum of the packed sizes before it).
    std::uint64_t entryOffset(std::size_t index) const;

    // ==== writing side: defined in create.cpp, edit.cpp and convert.cpp ====
    // Every rewrite goes to a new file beside the archive that replaces it only when complete.

    /// CreateArchive: a new archive from a new-archive dialog's lists (formats/create.h). Sets
    /// `request.password` to "-" when it holds fewer than two characters; the DUN engine then converts
    /// to VAV when `request.convertToVav` is set. True when the archive was written.
    bool CreateArchive(struct NewArchiveRequest& request, common::Interaction& ui, // NOLINT: fixed name
                       std::string& log);
    /// Locks the archive (waiting for another writer), then loads the state from the header alone,
    /// asking the password of a protected archive, for editing without a window (the command line).
    /// The lock is held until endEditing() or the next openForEditing(). Damage in the data area is not looked for: a rewrite
    /// carries a wrong trailer over, so the result still fails the test.
    bool openForEditing(const std::filesystem::path& path, common::Interaction& ui);
    void endEditing();
    // Every edit locks the archive (or uses the lock openForEditing holds), rereads its header and
    // refuses when it is not the archive the state was loaded from or is inconsistent; a failed
    // edit leaves the state as it was.
    /// AddFileToArchive: packs one file at `level` and adds it at the archive's top level. Refuses a
    /// name already there, a name the header cannot hold and an archive that holds 1001 entries.
    bool AddFileToArchive(const std::filesystem::path& file, const std::filesystem::path& archive, // NOLINT
                          int level, bool report, common::Interaction& ui);
    /// DeleteEntry: removes the first entry of that name from the current list texts; an archive
    /// keeps at least one entry. Several deletions may follow one another without reopening.
    bool DeleteEntry(std::string_view entryName, const std::filesystem::path& archive, bool report, // NOLINT
                     common::Interaction& ui);
    /// The archive removed under its lock (deleting its last entry); false after saying what failed.
    bool DeleteArchive(const std::filesystem::path& archive, common::Interaction& ui);
    /// Several files added, or several entries deleted, in one rewrite: all of them or none. Each
    /// file is stored under `names[i]` when names are given ("docs\\a.txt"), else under its file name.
    bool AddFilesToArchive(const std::vector<std::filesystem::path>& files, const std::filesystem::path& archive,
                           int level, bool report, common::Interaction& ui, const std::vector<std::string>& names = {});
    bool DeleteEntries(const std::vector<std::string>& entryNames, const std::filesystem::path& archive, bool report,
                       common::Interaction& ui);


    // ==== end of writing side ====

private:
    /// The row and data offset of an entry to unpack, or nullopt after saying why there is none.
    std::optional<std::pair<std::size_t, std::uint64_t>> locateEntry(std::string_view entryName,
                                                                     common::Interaction& ui) const;
    void loadState(HeaderRecord&& record, const std::filesystem::path& archive, DataArea dataWithTrailer);
    /// Sets the password flag and, for a protected archive, asks and checks the password.
    bool passwordAccepted(std::string_view field, common::Interaction& ui);
    /// The lock openForEditing holds when it is the one of `archive`, else nullptr.
    platform::ArchiveLock* heldLockFor(const std::filesystem::path& archive) const;

    Format format_;
    EngineState state_;
    std::unique_ptr<platform::ArchiveLock> editLock_;
};

/// The KEL engine.
Engine& ModKEL2ND(); // NOLINT(readability-identifier-naming): fixed name
/// The DUN engine.
Engine& ModBinder(); // NOLINT(readability-identifier-naming): fixed name
/// The engine of a format.
Engine& engineFor(Format format);
/// The engine the window picks by `TF`: "DUN" the DUN engine, anything else the KEL engine.
Engine& engineForKind(std::string_view kind);

/// AttributeLetters: the "Atributes" column ("RA", "HSA", ...; empty for unlisted values).
std::string AttributeLetters(std::int16_t attributes); // NOLINT(readability-identifier-naming): fixed name
/// The "Ratio" column: saving in percent, halves to even, " %" appended ("0 %" for an empty entry).
std::string ratioText(std::int64_t size, std::int64_t packed);
/// The name as shown (stored bytes that are not UTF-8 are read as Windows-1252).
std::string displayName(std::string_view storedName);

} // namespace formats
