#pragma once
// Streaming access to archive files with fixed, reused buffers: the trailer check and the header
// search read the file in chunks instead of loading it whole.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace formats {

/// Size of each reused buffer.
inline constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
/// One of three per-thread buffers of kChunkBytes (0: file reads, 1: packed input, 2: unpacked output);
/// allocated once, so their pages are touched only once.
char* chunkBuffer(int which);

/// Closes a descriptor on destruction unless released.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& o) noexcept : fd_(o.release()) {}
    FileHandle& operator=(FileHandle&& o) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct ArchiveScan {
    FileHandle file;                          // open for reading
    std::uint64_t size = 0;                   // file size in bytes
    bool trailerOk = false;                   // set only when the trailer was checked
    std::optional<std::uint64_t> separatorAt; // offset of the first separator
    std::string head;                         // bytes from offset 4 up to the separator
    std::string error;                        // description when the file cannot be read
};

/// Opens and reads an archive file: with `checkTrailer` every byte is read once for the CRC,
/// else reading stops at the first separator. `file` stays open for the data area.
ArchiveScan scanArchive(const std::filesystem::path& path, bool checkTrailer);

/// Full pread loop; false on error or end of file before `n` bytes.
bool readAt(int fd, std::uint64_t offset, char* out, std::size_t n);

} // namespace formats
