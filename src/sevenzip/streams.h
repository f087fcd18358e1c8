#pragma once
// `TMyStreamReader` (one file or a chain of volume files) and `TMyStreamWriter` (one file or
// numbered volumes), the streams Hatch hands to the 7-Zip library.
#include "platform/safe_write.h"
#include "sevenzip/com.h"
#include "sevenzip/sevenzip.h"

#include <optional>

#include <atomic>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hatch {

/// One volume file.
struct TFiles {
    std::string name;
    int handle = -1;
    std::uint64_t size = 0;
    bool removable = false;
};
using TArrayOfFiles = std::vector<TFiles>;

/// Volume k's number text: decimal, left-padded with "0" to three digits ("007", "1000").
std::string volumeNumber(std::uint64_t k);
/// True when the folder lies on a removable medium (mounted below /media or /run/media).
bool isRemovablePath(const std::string& path);
/// The process's file mode creation mask (modes taken from an archive are narrowed by it).
mode_t processUmask();
/// A temporary name beside `finalName` that tells who made it: "NAME.hatch-PID-RANDOM".
std::string temporaryName(const std::string& finalName);
/// Removes temporaries of `archive` (and of its volumes) left by a Hatch process that is gone,
/// as a killed Add leaves them: only files of our naming, owned by us, whose process has ended.
void removeStaleTemporaries(const std::string& archive);

// NOLINTBEGIN(readability-identifier-naming): the library's method names
class TMyStreamReader final
    : public ComObject<TMyStreamReader, abi::IInStream, abi::IStreamGetSize> {
public:
    /// `owner` may be null. In archive mode the position starts at the owner's `SFXOffset` when
    /// its `IsSFX` is set and the total size stays unset until the end is asked for.
    TMyStreamReader(TSevenZip* owner, bool archiveMode, std::string fileName);
    ~TMyStreamReader() override;

    abi::HRESULT QueryInterface(const abi::GUID& iid, void** out) override;
    abi::HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processed) override;
    abi::HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) override;
    abi::HRESULT GetSize(std::uint64_t* size) override;

    bool opened() const { return !volumes_.empty() && volumes_[0].handle >= 0; }
    int lastError() const { return lastError_; }
    std::uint64_t position() const { return position_; }
    const TArrayOfFiles& volumes() const { return volumes_; }
    /// Name of volume k (1-based) as the reader derives it.
    std::string volumeName(std::size_t k) const;

private:
    bool openVolume(std::size_t k);
    void closeVolume(std::size_t k);
    bool findLastVolume();
    bool acceptLastCandidate(const std::string& candidate) const;
    std::string probeLastVolume() const;
    bool higherVolumeExists() const;
    bool determineTotalSize();
    std::uint64_t readFrom(std::size_t k, std::uint64_t offset, std::uint8_t* out, std::uint64_t count, bool& failed);

    TSevenZip* owner_;
    std::string fileName_;
    std::uint64_t position_ = 0;
    std::uint64_t totalSize_ = 0; // 0 = unset
    TArrayOfFiles volumes_;
    TOpenVolume onOpenVolume_;
    bool archiveMode_;
    bool spanning_ = false;
    bool volumeSetKnown_ = false;
    int lastError_ = 0;
};

class TMyStreamWriter final : public ComObject<TMyStreamWriter, abi::IOutStream> {
public:
    /// Opens the first volume at once; check opened(). `transactional` writers put their files
    /// under temporary names until commit(), and remove everything they wrote when not committed.
    /// With `append`, `appendTo` (when not empty) is the file holding what the first volume follows,
    /// under a temporary name: commit() moves it to `fileName`.
    TMyStreamWriter(std::atomic<int>* lastError, std::string fileName, std::uint64_t fileTime,
                    std::uint32_t attributes, std::int32_t volumeSize, bool append, bool transactional,
                    std::string appendTo = {});
    /// An extracted file, written through `file` (made below the destination without following
    /// links) and moved to its place by commit() with the entry's time and mode.
    TMyStreamWriter(std::atomic<int>* lastError, platform::SafeFile file, std::uint64_t fileTime,
                    std::uint32_t attributes);
    ~TMyStreamWriter() override;

    abi::HRESULT QueryInterface(const abi::GUID& iid, void** out) override;
    abi::HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processed) override;
    abi::HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) override;
    abi::HRESULT SetSize(std::uint64_t newSize) override;

    bool opened() const { return !failed_; }
    bool failed() const { return failed_; }
    /// Gives the first file this mode (Unix permission bits) before anything is written to it.
    void setMode(mode_t mode);
    int lastError() const { return lastError_; }
    /// Flushes, closes, stamps and moves every file to its final name; false when anything failed.
    bool commit();
    /// Closes and removes every file written (the half-written output of a failed operation).
    void discard();
    /// Final names of the files written, in order.
    std::vector<std::string> fileNames() const;
    /// commit() fails (EEXIST) rather than replace a file that appeared at the first file's name meanwhile.
    void setNoReplace(bool value) { noReplace_ = value; }
    /// A second descriptor of the first file (it carries that file's lock past commit), or -1.
    int duplicateFirst() const;

private:
    bool openNewVolume();
    bool flush();
    bool writeAt(std::uint64_t position, const std::uint8_t* data, std::size_t count);
    void recordError(int error);
    void closeAll();
    std::string finalName(std::size_t k) const;
    bool moveIntoPlace(const std::string& from, const std::string& to, bool first) const;

    std::atomic<int>* ownerLastError_;
    std::string fileName_;
    std::uint64_t fileTime_;
    std::uint32_t attributes_;
    std::int32_t volumeSize_;
    bool append_;
    bool transactional_;
    std::uint64_t position_ = 0;
    std::uint64_t highest_ = 0;
    int lastError_ = 0;
    bool failed_ = false;
    bool finished_ = false;
    bool noReplace_ = false;
    std::string appendTo_;
    struct Volume {
        std::string finalName, diskName;
        int handle = -1;
    };
    std::vector<Volume> volumes_;
    std::optional<platform::SafeFile> safeFile_; // owns volume 1's descriptor when set
    // Writes are gathered into one contiguous run and written in large blocks.
    std::vector<std::uint8_t> buffer_;
    std::uint64_t bufferStart_ = 0;
};
// NOLINTEND(readability-identifier-naming)

} // namespace hatch
