#pragma once
// Writing KEL and DUN archives: the new-archive request, the parallel packer and the writer that
// replaces an archive only once its successor is complete.
#include "formats/container.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class ArchiveLock;
}

namespace formats {

namespace fs = std::filesystem;

/// What a new-archive dialog hands to CreateArchive (the dialog or the command line fills it).
struct NewArchiveRequest {
    std::vector<std::string> files; // `lstFile`: full paths, in archive order
    std::vector<std::string> bases; // `lstDir`: at the same position, the text RelativeName removes
    fs::path archivePath;           // the save path, or the installer folder's "Data.dat"
    std::string compression = "Standard"; // the text of `cbComp`
    std::string password;           // `txtPass`; under two characters means none (set to "-")
    std::string comment;            // `txtDest`
    bool convertToVav = false;      // `ckConv` of the DUN dialog; the KEL engine ignores it
};

/// The entries of a file list packed into a spool: names, sizes, CRCs, attributes and packed sizes
/// are filled; the packed bytes wait in the spool file, located by `spans`.
struct PackedFiles {
    struct Span {
        std::uint64_t offset = 0; // in the spool file
        std::uint32_t crc = 0;    // CRC-32 of the packed bytes
    };
    std::vector<EntryRecord> entries;
    std::vector<Span> spans;
    int spoolFd = -1;
    std::uint64_t spoolBytes = 0; // the spool holds the entries in order, nothing between them
    std::uint32_t spoolCrc = 0;   // CRC-32 of all of it
    PackedFiles() = default;
    PackedFiles(PackedFiles&& other) noexcept;
    PackedFiles& operator=(PackedFiles&&) = delete;
    PackedFiles(const PackedFiles&) = delete;
    ~PackedFiles();
};

/// Packs every file at `level` on up to `threads` workers of the pipeline (0: as many as it runs).
/// Files are read in pieces of kPieceBytes, never whole, and a large one is packed on several workers
/// at once; the spool holds the entries in order. The result depends only on the files, never on the
/// number of workers: a file of one piece is compress2's output at that level.
/// `onFile` runs on the calling thread after each file, in order, and with kPackTick about every
/// 50 ms meanwhile, so a window stays responsive; returning false cancels. `onStart`, when given,
/// runs on the calling thread before a file is handed to the workers; `onBytes` there with the size
/// of each piece as it is done, so progress moves through a large file. The spool is made in the folder
/// `spoolBeside` when it can be (no name: nothing is left behind), else in the working folder.
/// On failure `error` holds the description and the result is std::nullopt.
inline constexpr std::size_t kPackTick = static_cast<std::size_t>(-1);
std::optional<PackedFiles> packFiles(const std::vector<std::string>& paths, const std::vector<std::string>& names,
                                     int level, unsigned threads, std::string& error,
                                     const std::function<bool(std::size_t index)>& onFile,
                                     const std::function<void(std::size_t index)>& onStart = {},
                                     const fs::path& spoolBeside = {},
                                     const std::function<void(std::uint64_t bytes)>& onBytes = {});

/// The folder where the spool of a new `archive` goes: the archive's own (through a link, its target's).
fs::path spoolFolderFor(const fs::path& archive);

/// Writes an archive file beside its final path and puts it in place only when it is complete, so a
/// failure at any point leaves the old archive as it was. The CRC trailer is kept up to date as the
/// pieces arrive; copied ranges whose CRC is known are not read at all.
class ArchiveWriter {
public:
    ArchiveWriter() = default;
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;
    ~ArchiveWriter(); // an unfinished file is removed

    /// Creates the temporary file and writes magic, scrambled header and separator.
    bool begin(const fs::path& target, Format format, std::string_view headerText);
    bool append(std::string_view bytes);
    /// Appends ranges of open files in order; `crc` is a range's CRC-32 when the caller knows it
    /// (then the kernel copies it and its bytes are never read here).
    struct CopyRange {
        int fd;
        std::uint64_t offset, length;
        std::optional<std::uint32_t> crc;
    };
    bool copyRanges(std::span<const CopyRange> ranges);
    /// XORs a correction into the running CRC. CRC-32 is linear, so a range copied with a stand-in CRC
    /// (computed meanwhile on another thread) is put right by folding in combine(true, 0, bytes since).
    void foldCrc(std::uint32_t correction);
    /// Appends the trailer and renames the file over the target (a link's target; its owner and mode
    /// are kept). With `lock`, the archive's lock moves onto the new file.
    bool commit(platform::ArchiveLock* lock = nullptr);

    /// Bytes before the data area (magic, scrambled header, separator).
    std::uint64_t dataOffset() const { return dataOffset_; }
    std::uint64_t written() const { return written_; }
    const std::string& error() const { return error_; }

private:
    bool writeRaw(const char* p, std::size_t n);
    void startWriteback();
    bool fail(std::string what);

    fs::path target_, temporary_;
    int fd_ = -1;
    std::uint32_t crc_ = 0;
    std::uint64_t written_ = 0, dataOffset_ = 0;
    std::uint64_t flushed_ = 0; // writeback was started for the bytes before this
    std::string error_;
};

/// CRC-32 of B when the CRC of A and of A followed by B (`wholeCrc`, `lengthB` bytes of B) are known.
std::uint32_t crcOfTail(std::uint32_t wholeCrc, std::uint32_t headCrc, std::uint64_t lengthB);
/// The CRC-32 of A from that of A B and that of B.
std::uint32_t crcOfHead(std::uint32_t wholeCrc, std::uint32_t tailCrc, std::uint64_t lengthB);

/// The header-text problem of a name or comment, as a full sentence for the error message; empty when fine.
std::string nameProblem(std::string_view name);
std::string commentProblem(std::string_view comment);

namespace testing {
/// Makes every archive write fail once `bytes` more bytes were written (std::nullopt: never), as a
/// full disk would. For tests only.
void failArchiveWritesAfter(std::optional<std::uint64_t> bytes);
/// Sleeps $BRAMBLE_TEST_PAUSE_BEFORE_REPLACE_MS milliseconds (when set) once a new archive (or a
/// file written whole beside its place: a program, Data.dat) is written and before it is renamed
/// into place, so tests can run a second writer or kill this one then.
void pauseBeforeReplacing();
} // namespace testing

} // namespace formats
