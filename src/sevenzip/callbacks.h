#pragma once
// The callback objects the 7-Zip library calls while it opens (`TMyArchiveOpenCallback`),
// extracts (`TMyArchiveExtractCallback`) and writes (`TMyArchiveUpdateCallback`) an archive.
// They raise the component's events and obey its cancel flag. The library may call the update
// callback from its worker threads, so the per-file state sits behind a mutex.
#include "sevenzip/com.h"
#include "sevenzip/sevenzip.h"
#include "sevenzip/streams.h"
#include "platform/safe_write.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hatch {

/// The entry the library works on and the byte counter of its progress reports, shared by the
/// extract and update callbacks; the library may call them from several threads.
class ProgressState {
public:
    /// A new current entry; `announced` keeps the next report from announcing it again.
    void begin(std::string path, std::uint64_t size, bool announced);
    std::string path();
    /// Reports `completed` (the library's running total): raises `announce` once for a new entry,
    /// then OnProgress; answers 1 with error 6 when the owner's cancel flag is raised.
    abi::HRESULT report(TSevenZip& owner, const std::uint64_t* completed,
                        const std::function<void(TSevenZip&, const std::string&, std::int64_t)>& announce);

private:
    std::mutex mutex_;
    std::string path_;
    std::uint64_t size_ = 0;
    std::uint64_t counter_ = 0;
    std::uint64_t lastTotal_ = 0;
    bool announced_ = true;
};

// NOLINTBEGIN(readability-identifier-naming): the library's method names
/// Collects the data of a symbolic link's entry (its target) in memory.
class TLinkTargetStream final : public ComObject<TLinkTargetStream, abi::ISequentialOutStream> {
public:
    abi::HRESULT QueryInterface(const abi::GUID& iid, void** out) override;
    abi::HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processed) override;
    const std::string& target() const { return target_; }
    bool tooLong() const { return tooLong_; }

private:
    std::string target_;
    bool tooLong_ = false;
};

class TMyArchiveOpenCallback final
    : public ComObject<TMyArchiveOpenCallback, abi::IArchiveOpenCallback, abi::ICryptoGetTextPassword> {
public:
    TMyArchiveOpenCallback(TSevenZip* owner, std::string password);

    abi::HRESULT QueryInterface(const abi::GUID& iid, void** out) override;
    abi::HRESULT SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) override;
    abi::HRESULT SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) override;
    abi::HRESULT CryptoGetTextPassword(abi::BSTR* password) override;

    bool passwordAsked() const { return passwordAsked_; }

private:
    TSevenZip* owner_;
    std::string password_;
    bool passwordAsked_ = false;
};

class TMyArchiveExtractCallback final
    : public ComObject<TMyArchiveExtractCallback, abi::IArchiveExtractCallback, abi::ICryptoGetTextPassword> {
public:
    /// `destination` is the folder to write into (the current folder when empty); `requested`
    /// the number of requested entries (0 = all).
    TMyArchiveExtractCallback(TSevenZip* owner, abi::IInArchive* archive, std::string destination,
                              std::uint64_t requested, std::string password);

    abi::HRESULT QueryInterface(const abi::GUID& iid, void** out) override;
    abi::HRESULT SetTotal(std::uint64_t total) override;
    abi::HRESULT SetCompleted(const std::uint64_t* completed) override;
    abi::HRESULT GetStream(std::uint32_t index, abi::ISequentialOutStream** out, std::int32_t askMode) override;
    abi::HRESULT PrepareOperation(std::int32_t askMode) override;
    abi::HRESULT SetOperationResult(std::int32_t result) override;
    abi::HRESULT CryptoGetTextPassword(abi::BSTR* password) override;

    /// True when the callback itself stopped the library after the last requested entry.
    bool stoppedAfterLast() const { return stop_; }
    /// Called once the library is done: removes a file it left unfinished (reporting a write failure).
    void finish();

private:
    /// Closes the current file: kept when it was written whole and well, else removed. True when
    /// writing it failed (reported here: the library's "Data Error" would hide what failed).
    bool closeCurrent(std::int32_t result);
    /// The destination, held open from the first entry on; everything is made below it without
    /// following a link that lies inside it.
    platform::SafeFolder& destination();
    /// The folders below the destination, each walked (and made) once and held open.
    platform::FolderTable& folders();

    /// A symbolic link entry whose target is being read.
    struct PendingLink {
        std::string relative, shown;
        std::uint64_t writeTime = 0;
        ComPtr<TLinkTargetStream> data;
    };
    /// Makes the link (beside its place, then renamed over whatever file or link is there). False
    /// when it could not be made (reported).
    bool placeLink(const PendingLink& link);
    /// A folder entry: its mode and time are set once everything below it is written.
    struct FolderEntry {
        std::string relative;
        std::uint64_t writeTime = 0;
        std::uint32_t attributes = 0;
        bool made = false; // made by this extraction: it takes the entry's mode
    };
    void finishFolders();

    TSevenZip* owner_;
    abi::IInArchive* archive_;
    std::string destination_; // with a trailing separator when not empty
    std::optional<platform::SafeFolder> folder_;
    std::optional<platform::FolderTable> table_; // over folder_, so declared after it
    std::string password_;
    ProgressState progress_;
    std::mutex mutex_;
    std::uint64_t remaining_;
    ComPtr<TMyStreamWriter> current_; // the file being written, until its result is known
    std::optional<PendingLink> link_;  // the link being read, until its result is known
    std::vector<FolderEntry> folders_;
    bool currentEncrypted_ = false;
    bool passwordMissing_ = false; // asked for one and none was given
    std::optional<std::uint32_t> failedIndex_; // the entry whose file could not be made
    bool lastReached_ = false;
    std::atomic<bool> stop_{false};
};

class TMyArchiveUpdateCallback final
    : public ComObject<TMyArchiveUpdateCallback, abi::IArchiveUpdateCallback, abi::ICryptoGetTextPassword2,
                       abi::ICryptoGetTextPassword> {
public:
    /// Items 0 .. kept-1 are the entries `kept` of the archive `existing` (may be null when nothing is
    /// kept), carried over as they are; the rest are the new `items`.
    TMyArchiveUpdateCallback(TSevenZip* owner, abi::IInArchive* existing, std::vector<std::uint32_t> kept,
                             std::vector<AddItem> items, std::string password);

    abi::HRESULT QueryInterface(const abi::GUID& iid, void** out) override;
    abi::HRESULT SetTotal(std::uint64_t total) override;
    abi::HRESULT SetCompleted(const std::uint64_t* completed) override;
    abi::HRESULT GetUpdateItemInfo(std::uint32_t index, std::int32_t* newData, std::int32_t* newProps,
                                   std::uint32_t* indexInArchive) override;
    abi::HRESULT GetProperty(std::uint32_t index, abi::PROPID propId, abi::PROPVARIANT* value) override;
    abi::HRESULT GetStream(std::uint32_t index, abi::ISequentialInStream** in) override;
    abi::HRESULT SetOperationResult(std::int32_t result) override;
    abi::HRESULT CryptoGetTextPassword2(std::int32_t* passwordIsDefined, abi::BSTR* password) override;
    /// The password that decodes the kept entries when their blocks are packed again.
    abi::HRESULT CryptoGetTextPassword(abi::BSTR* password) override;

    /// True when a file to add could not be opened (reported with its name).
    bool inputFailed() const { return inputFailed_; }

private:
    /// The new item behind update index `index`, or null for a kept entry (or an index out of range).
    const AddItem* newItem(std::uint32_t index) const;

    TSevenZip* owner_;
    abi::IInArchive* existing_;
    std::vector<std::uint32_t> kept_;
    std::vector<AddItem> items_;
    std::string password_;
    std::atomic<bool> inputFailed_{false};
    ProgressState progress_;
};
// NOLINTEND(readability-identifier-naming)

/// The library's operation result for a wrong password (newer versions; older ones say data error).
inline constexpr std::int32_t kOperationWrongPassword = 9;

/// The 7z attribute word's folder bit.
inline constexpr std::uint32_t kAttribFolder = 0x10;
/// Set when the attribute word's high 16 bits hold a Unix mode (archives made on Linux).
inline constexpr std::uint32_t kAttribUnixExtension = 0x8000;

/// Reads one property of an opened archive's entry as text / number (empty counts as 0 or "").
std::string itemText(abi::IInArchive* archive, std::uint32_t index, abi::PROPID id);
std::uint64_t itemNumber(abi::IInArchive* archive, std::uint32_t index, abi::PROPID id, bool* defined = nullptr);
/// The item's attributes as 7z stores them: handlers that give only a Unix mode (SquashFS) get it
/// in the high word with the Unix-extension bit, and the folder bit for a folder.
std::uint32_t itemAttributes(abi::IInArchive* archive, std::uint32_t index);

} // namespace hatch
