#pragma once
// `TSevenZip`: Hatch's non-visual archive component. It keeps the settings of one 7z archive,
// runs List, Extract and Add through the 7-Zip library with the stream and callback objects of
// streams.h and callbacks.h, and reports through optional events.
//
// Texts (paths, names, password) are UTF-8 here; they become UTF-16 only at the library.
// The library runs some update callbacks on worker threads of its own, so every event is raised
// under one lock: handlers never run at the same time and see the events in order. Handlers that
// touch a GUI must hand the work to their own thread.
#include "common/interaction.h"
#include "sevenzip/com.h"
#include "sevenzip/library.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {
class ArchiveLock;
}

namespace hatch {

class TSevenZip;

// NOLINTBEGIN(readability-identifier-naming): the component's fixed names

/// A growable list of texts: add at the end, clear, count.
class TWideStringList {
public:
    void Add(std::string s) { items_.push_back(std::move(s)); }
    void Clear() { items_.clear(); }
    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& operator[](std::size_t i) const { return items_[i]; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::string> items_;
};

using AddOpts = unsigned;
inline constexpr AddOpts AddRecurseDirs = 1, AddSolid = 2, AddStoreOnlyFilename = 4, AddIncludeDriveLetter = 8,
                         AddEncryptFilename = 16;
using ExtractOpts = unsigned;
inline constexpr ExtractOpts ExtractNoPath = 1, ExtractOverwrite = 2;

enum class TCompressType { LZMA, PPMD };
enum class TCompressStrength { SAVE, FAST, NORMAL, MAXIMUM, ULTRA };

/// Days since 30 December 1899 in local time, the time of day as the fraction.
using TDateTime = double;

using T7zListfileEvent = std::function<void(TSevenZip& Sender, const std::string& Filename, std::int64_t Fileindex,
                                            std::int64_t FileSizeU, std::int64_t FileSizeP, std::int64_t Fileattr,
                                            std::int64_t Filecrc, const std::string& Filemethod, TDateTime FileTime)>;
using T7zPreProgressEvent = std::function<void(TSevenZip& Sender, std::int64_t MaxProgress)>;
using T7zProgressEvent = std::function<void(TSevenZip& Sender, const std::string& Filename, std::int64_t FilePosArc,
                                            std::int64_t FilePosFile)>;
using T7zAddFileEvent = std::function<void(TSevenZip& Sender, const std::string& Filename, std::int64_t Filesize)>;
using T7zExtractfileEvent =
    std::function<void(TSevenZip& Sender, const std::string& Filename, std::int64_t Filesize)>;
using T7zMessageEvent =
    std::function<void(TSevenZip& Sender, int ErrCode, const std::string& Message, const std::string& Filename)>;
using T7zSetNewNameEvent = std::function<void(TSevenZip& Sender, std::uint32_t FileIndex, std::string& OldFileName)>;
using T7zExtractOverwrite = std::function<void(TSevenZip& Sender, const std::string& FileName, bool& DoOverwrite)>;
using TOpenVolume =
    std::function<void(TSevenZip& Sender, std::string& arcFileName, bool Removable, bool& Cancel)>;

// NOLINTEND(readability-identifier-naming)

/// Error numbers of `ErrCode` and their texts.
enum ErrorCode : int {
    kSuccess = 0,
    kFileNotFound = 1,
    kDataError = 2,
    kCrcError = 3,
    kUnsupportedMethod = 4,
    kIndexOutOfRange = 5,
    kUserCanceled = 6,
    kNotSfxArchive = 7,
    kSfxModuleError = 8,
    kCouldNotCreateSfx = 9,
    kNoFilesToAdd = 10,
    kCouldNotCreateFile = 11,
    // Beyond the original table: failures it would have reported as "File not found" or "Data Error".
    kWrongPassword = 12,
    kPasswordRequired = 13,
    kCouldNotWriteFile = 14,
    kNotA7zArchive = 15,
    kCouldNotOpenFile = 16,
    kIsAFolder = 17,
    kNotARegularFile = 18,
    kArchiveInUse = 19,
    kEntryNotFound = 20,
    kFileExists = 21,
};
const char* errorText(int code);

/// One item gathered by Add.
struct AddItem {
    std::string path; // source path on disk
    std::string storedName; // name in the archive, formed once when the items are gathered
    std::uint64_t size = 0;
    std::uint32_t attributes = 0;
    std::uint64_t writeTime = 0; // FILETIME ticks (100 ns since 1601, UTC)
    std::uint32_t mode = 0;      // st_mode of the source (links followed, unless stored as links)
    std::string linkTarget;      // a symbolic link stored as one: its target, the entry's data
};

/// The module used when nothing else is set: "7z.sfx" beside the program, else the p7zip package's.
std::filesystem::path defaultSfxModule();
/// Path with its extension replaced: after the last of ".", "\", "/" and ":", when that is a ".".
std::string changeFileExt(const std::string& path, const std::string& extension);
/// Copies a file to a name that must not exist yet (made executable: it is a program's module).
/// Returns 0, or the system error number.
int copyFileExclusive(const std::string& from, const std::string& to);
/// Where data appended after an ELF program image begins (0 when `header` is no ELF image).
std::uint64_t elfImageEnd(int fd, std::uint64_t fileSize);

/// FILETIME ticks to the local day-count form and back.
TDateTime fileTimeToDateTime(std::uint64_t fileTime);
std::uint64_t unixToFileTime(std::int64_t seconds, std::int64_t nanoseconds = 0);
bool fileTimeToUnix(std::uint64_t fileTime, std::int64_t& seconds, std::int64_t& nanoseconds);
/// "YYYY-MM-DD HH:MM:SS" of a day-count date-time ("" for 0, the undefined time).
std::string dateTimeText(TDateTime value);

// NOLINTBEGIN(readability-identifier-naming): the component's fixed names
class TSevenZip {
public:
    /// Binds the library; throws LibraryLoadError (its text is the message to show) when that fails.
    /// `ui` answers the volume dialogs when no OnOpenVolume handler is bound; may be null.
    explicit TSevenZip(common::Interaction* ui = nullptr);
    ~TSevenZip();
    TSevenZip(const TSevenZip&) = delete;
    TSevenZip& operator=(const TSevenZip&) = delete;

    // ---- published properties ----
    std::string SZFileName;
    std::string Password; // kept in memory only; never logged or shown
    std::string AddRootDir;
    std::string ExtrBaseDir;
    AddOpts AddOptions = 0;
    ExtractOpts ExtractOptions = 0;
    TCompressType LZMACompressType = TCompressType::LZMA;
    TCompressStrength LZMACompressStrength = TCompressStrength::SAVE;
    std::uint8_t LZMAStrength = 0; // dictionary (log2); 0 = not sent
    int LZMALevel = -1;            // 0-9 in place of LZMACompressStrength's level; -1 = not used
    std::uint8_t LPPMDmem = 30;    // PPMd memory (log2); 0 = not sent
    std::uint8_t LPPMDsize = 10;   // PPMd order; 0 = not sent
    std::int32_t NumberOfFiles = -1;
    std::string SFXModule;
    /// Add keeps the entries of an existing archive `SZFileName` (an entry of the same name as a new
    /// one is replaced); when false, Add writes a new archive in place of an existing file.
    bool keepExistingEntries = false;
    /// Add stores symbolic links as links (their target as the data, the link's mode), as 7z does
    /// on Linux, instead of the files they point to.
    bool StoreLinks = false;

    std::int32_t VolumeSize() const { return volumeSize_; }
    void SetVolumeSize(std::int32_t value);
    bool SFXCreate() const { return sfxCreate_; }
    void SetSFXCreate(bool value);

    // ---- public state ----
    TWideStringList Files;
    std::atomic<int> ErrCode{0};
    std::atomic<int> LastError{0};
    bool IsSFX = false;
    std::int64_t SFXOffset = 0;
    std::vector<std::string> CreatedVolumes;

    // ---- events ----
    T7zListfileEvent OnListfile;
    T7zPreProgressEvent OnPreProgress;
    T7zProgressEvent OnProgress;
    T7zAddFileEvent OnAddfile;
    T7zExtractfileEvent OnExtractfile;
    T7zMessageEvent OnMessage;
    T7zSetNewNameEvent OnSetAddName;
    T7zSetNewNameEvent OnSetExtractName;
    T7zExtractOverwrite OnExtractOverwrite;
    TOpenVolume OnOpenVolume;

    // ---- operations ----
    /// Reads archives of the library's format `formatId` (for List, Extract and test) instead of
    /// 7z; false when the library has no such handler. Add and the conversions stay 7z.
    bool UseReadFormat(std::uint8_t formatId);
    /// Number of entries, or -1.
    int List();
    /// The library's result of Extract, or -1 when the operation stops before it.
    int Extract(bool test = false);
    /// The library's result of UpdateItems, or -1.
    int Add();
    /// Removes the entries named in `Files` (paths, a folder with everything below it, or indices)
    /// from `SZFileName`: the library's result of UpdateItems, or -1 (nothing changed).
    int Delete();
    void Cancel() { cancel_ = true; }
    /// Index of the entry whose path equals `path` without regard to case, or -1.
    int GetIndexByFilename(const std::string& path);
    /// Writes the archive `path` behind the module as path-with-".exe"; true when the last block was written in full.
    bool ConvertToSFX(const std::string& path);
    /// Writes the 7z data of `path` (from `SFXOffset`) as path-with-".7z".
    bool ConvertSFXTo7z(const std::string& path);
    /// Looks for the 7z signature inside a self-extracting program; sets `IsSFX` and `SFXOffset`.
    bool Search(const std::string& path);

    // ---- used by the stream and callback objects ----
    bool cancelled() const { return cancel_; }
    common::Interaction* interaction() const { return ui_; }
    /// Raises an event under the event lock (handlers are serialised across the library's threads).
    template <class Event, class... Args>
    void raise(const Event& event, Args&&... args) {
        if (!event) return;
        std::lock_guard lock(eventMutex_);
        event(*this, std::forward<Args>(args)...);
    }
    /// ErrCode = code and OnMessage(code, its text, file name).
    void report(int code, const std::string& fileName);
    /// As report, the system's reason (errno) added to the text: "Could not write file (No space left on device)".
    void reportSystem(int code, int error, const std::string& fileName);
    /// As report, with a reason added to the text: "Could not create file (a symbolic link is in its path (docs))".
    void reportReason(int code, const std::string& reason, const std::string& fileName);
    /// Asks the user for the password of `SZFileName` (after a wrong one when `retry`); true when one was
    /// given, which then becomes `Password`. False without an interaction or when cancelled.
    bool askPassword(bool retry);
    /// The stored name of item `index` (root removed, drive rules, OnSetAddName, only-file-name).
    std::string storedName(std::uint32_t index, const std::string& sourcePath, const std::string& rootUpper);

    /// True when `path` is a regular file; else reported (missing, unreadable, a folder, a FIFO or
    /// device) and false.
    bool checkArchiveFile(const std::string& path);

private:
    /// True when nothing stands at `target` or the user agrees to replace it (else reported).
    bool confirmReplace(const std::string& target);
    /// Writes `target` from the module (when `moduleFd` >= 0) and the rest of `archiveFd`, beside it
    /// and renamed in when complete; a failure is reported as `errorCode` with the system's reason.
    bool writeProgram(const std::string& target, int moduleFd, int archiveFd, mode_t mode, int errorCode);
    /// Reports and returns true for an item that is neither a regular file nor a folder.
    bool refuseSpecialItem(const AddItem& item);
    /// Opens `SZFileName`: the number of entries, or -1 (reported, archive closed). An archive whose
    /// names are encrypted asks for its password when none or a wrong one was set. `notArchiveCode`
    /// is the error reported for a file that opens but is no 7z archive.
    int openArchive(ComPtr<abi::IInArchive>& archive, int notArchiveCode = kNotA7zArchive);
    /// The entries of the open archive that Add keeps: every one whose name no new item takes.
    std::vector<std::uint32_t> keptEntries(abi::IInArchive* archive, const std::vector<AddItem>& items);
    void closeArchive();
    /// Writes `SZFileName` anew under its lock: the existing entries (less `removed`, or less those
    /// `items` replace, when `keepExistingEntries`) and `items`. kRetryAsUpdate when a new archive
    /// found that another writer had made one meanwhile.
    int rewrite(std::vector<AddItem> items, const std::vector<std::string>& removed);
    static constexpr int kRetryAsUpdate = -2;
    std::unique_ptr<platform::ArchiveLock> lockArchive(const std::string& path);
    std::vector<std::uint32_t> entriesWithout(abi::IInArchive* archive, const std::vector<std::string>& removed,
                                              std::string& missing);
    bool gatherItems(std::vector<AddItem>& items);
    void gatherMask(const std::string& text, std::size_t star, std::vector<AddItem>& items);
    void enumerateFolder(const std::string& folder, const std::string& mask, std::vector<AddItem>& items);
    std::vector<std::pair<std::wstring, abi::PROPVARIANT>> compressionProperties() const;
    int findIndex(abi::IInArchive* archive, const std::string& path);

    common::Interaction* ui_;
    std::unique_ptr<SevenZipLibrary> library_;
    ComPtr<abi::IInArchive> inArchive_;
    ComPtr<abi::IOutArchive> outArchive_;
    ComPtr<abi::ISetProperties> setProperties_;
    std::int32_t volumeSize_ = 0;
    bool sfxCreate_ = false;
    std::atomic<bool> cancel_{false};
    bool refused_ = false;         // an item gathered by Add was refused (reported by name)
    bool headersEncrypted_ = false; // the archive opened last needed its password for its names
    std::recursive_mutex eventMutex_;
};
// NOLINTEND(readability-identifier-naming)

} // namespace hatch
