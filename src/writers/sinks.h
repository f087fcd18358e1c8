#pragma once
// Byte sinks: a file descriptor, and the compression filters of TAR (gzip, xz, zstd, bzip2) in
// front of another sink. Every filter takes its input in pieces and keeps a fixed amount of
// memory per worker whatever the total.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace writers {

class Sink {
public:
    virtual ~Sink() = default;
    virtual bool write(const char* data, std::size_t size) = 0;
    /// Writes out everything still held; the sink takes no more bytes after it.
    virtual bool finish() = 0;
    /// What failed, as a reason ("No space left on device").
    const std::string& error() const { return error_; }

protected:
    bool fail(std::string what) {
        if (error_.empty()) error_ = std::move(what);
        return false;
    }
    std::string error_;
};

/// Writes to a descriptor it does not own.
class FdSink final : public Sink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    bool write(const char* data, std::size_t size) override;
    bool finish() override { return error_.empty(); }
    std::uint64_t written() const { return written_; }

private:
    int fd_;
    std::uint64_t written_ = 0;
};

enum class Filter { None, Gzip, Xz, Zstd, Bzip2 };

/// The filter's level when none is asked for (as gzip, xz, zstd and bzip2 choose).
int defaultLevel(Filter filter);
/// The bytes every stream of the filter starts with ("" for none).
std::string_view filterMagic(Filter filter);

/// A filter writing its compressed output to `out` (which must outlive it); `level` 0-9, or -1 for
/// the default; `workers` compress blocks at the same time (1: on the calling thread). None gives
/// a sink that passes the bytes through.
std::unique_ptr<Sink> makeFilter(Filter filter, int level, Sink& out, unsigned workers);

/// `inner` fed from a thread of its own: the caller (reading files) and the compressor work at the
/// same time, as `tar | gzip` do. At most a few pieces of 1 MiB wait between them.
std::unique_ptr<Sink> onItsOwnThread(std::unique_ptr<Sink> inner);

} // namespace writers
