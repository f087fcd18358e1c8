#include "writers/sinks.h"

#include "common/pipeline.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace writers {

bool FdSink::write(const char* data, std::size_t size) {
    if (!error_.empty()) return false;
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(std::strerror(n < 0 ? errno : ENOSPC));
        data += n;
        size -= static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

int defaultLevel(Filter filter) {
    switch (filter) {
    case Filter::Gzip: return 6;
    case Filter::Xz: return 6;
    case Filter::Zstd: return 3;
    case Filter::Bzip2: return 9;
    case Filter::None: break;
    }
    return 0;
}

std::string_view filterMagic(Filter filter) {
    switch (filter) {
    case Filter::Gzip: return {"\x1f\x8b", 2};
    case Filter::Xz: return {"\xfd" "7zXZ", 5};
    case Filter::Zstd: return {"\x28\xb5\x2f\xfd", 4};
    case Filter::Bzip2: return "BZh";
    case Filter::None: break;
    }
    return {};
}

namespace {

class PassSink final : public Sink {
public:
    explicit PassSink(Sink& out) : out_(out) {}
    bool write(const char* data, std::size_t size) override {
        return out_.write(data, size) || fail(out_.error());
    }
    bool finish() override { return out_.finish() || fail(out_.error()); }

private:
    Sink& out_;
};

/// Cuts the input into blocks that the pipeline's workers compress; their results are written in
/// order on the calling thread.
class BlockSink : public Sink {
public:
    /// `stateBytes`: what the compressor of one block holds while it runs. Every job in flight is
    /// counted with it, so the pipeline's budget bounds the whole; workers the budget cannot keep
    /// busy are not started.
    BlockSink(Sink& out, unsigned workers, std::size_t blockBytes, std::size_t stateBytes)
        : out_(out), blockBytes_(blockBytes), jobCost_(2 * (blockBytes + 65536) + stateBytes) {
        const auto affordable = static_cast<unsigned>(std::max<std::uint64_t>(1, common::kPipelineMemoryBytes / jobCost_));
        pipeline_ = std::make_unique<common::OrderedPipeline>(nullptr, std::min(workers, affordable));
        block_.reserve(blockBytes_);
    }

    bool write(const char* data, std::size_t size) override {
        if (!error_.empty()) return false;
        while (size > 0) {
            const std::size_t take = std::min(size, blockBytes_ - block_.size());
            block_.append(data, take);
            data += take;
            size -= take;
            if (block_.size() == blockBytes_ && !submit(false)) return false;
        }
        return true;
    }

    bool finish() override {
        if (!error_.empty()) return false;
        if (!submit(true) || !pipeline_->drain()) return fail(error_.empty() ? out_.error() : error_);
        if (!finishStream()) return false;
        return out_.finish() || fail(out_.error());
    }

protected:
    struct Packed {
        std::string bytes;
        std::uint32_t crc = 0; // of the block's input
        std::size_t inputSize = 0;
        std::string error;
    };
    /// Compresses one block on a worker; `previous` holds the input before it (for a dictionary).
    virtual Packed pack(const std::string& input, const std::string& previous, bool last) const = 0;
    /// Takes a packed block, in order, on the calling thread.
    virtual bool put(const Packed& packed) = 0;
    /// Writes what follows the last block.
    virtual bool finishStream() { return true; }
    virtual bool wantsPrevious() const { return false; }

    bool emit(const std::string& bytes) { return out_.write(bytes.data(), bytes.size()) || fail(out_.error()); }
    /// Waits for the workers: a derived sink calls it first in its destructor, as they call its pack().
    void stopWorkers() { pipeline_.reset(); }

    Sink& out_;

private:
    bool submit(bool last) {
        auto input = std::make_shared<std::string>(std::move(block_));
        block_ = std::string();
        block_.reserve(blockBytes_);
        auto previous = std::make_shared<std::string>();
        if (wantsPrevious()) {
            *previous = previous_;
            // The last 32 KiB of input: the window of the block after this one.
            if (input->size() >= kWindow) {
                previous_.assign(*input, input->size() - kWindow, kWindow);
            } else {
                previous_ += *input;
                if (previous_.size() > kWindow) previous_.erase(0, previous_.size() - kWindow);
            }
        }
        return pipeline_->submit(jobCost_, [this, input, previous, last]() -> common::OrderedPipeline::Finish {
            auto packed = std::make_shared<Packed>(pack(*input, *previous, last));
            return [this, packed] {
                if (!packed->error.empty()) return fail(packed->error);
                return put(*packed);
            };
        });
    }

    static constexpr std::size_t kWindow = 32768;
    std::size_t blockBytes_;
    std::uint64_t jobCost_;
    std::unique_ptr<common::OrderedPipeline> pipeline_;
    std::string block_, previous_;
};

/// One gzip member whose deflate stream is made of blocks compressed apart, each ending on a byte
/// boundary (a sync flush), each primed with the 32 KiB before it: what pigz writes.
class GzipSink final : public BlockSink {
public:
    // zlib's deflate state at windowBits 15 and memLevel 8: 256 KiB and a little.
    GzipSink(Sink& out, int level, unsigned workers) : BlockSink(out, workers, 128 * 1024, 270 * 1024), level_(level) {
        static const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
        headerPending_.assign(header, sizeof header);
    }
    ~GzipSink() override { stopWorkers(); }

protected:
    bool wantsPrevious() const override { return true; }

    Packed pack(const std::string& input, const std::string& previous, bool last) const override {
        Packed result;
        result.inputSize = input.size();
        result.crc = static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
        z_stream z{};
        if (deflateInit2(&z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            result.error = "the compressor cannot start";
            return result;
        }
        if (!previous.empty())
            deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(previous.data()), static_cast<uInt>(previous.size()));
        result.bytes.resize(deflateBound(&z, static_cast<uLong>(input.size())) + 64);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        z.avail_in = static_cast<uInt>(input.size());
        z.next_out = reinterpret_cast<Bytef*>(result.bytes.data());
        z.avail_out = static_cast<uInt>(result.bytes.size());
        int rc = deflate(&z, last ? Z_FINISH : Z_BLOCK);
        if (!last && rc == Z_OK) {
            // The next block starts on a byte boundary. Empty fixed blocks (10 bits each) get there
            // from an even bit count for less than the 4-byte stored block a sync flush adds.
            int bits = 0;
            deflatePending(&z, nullptr, &bits);
            if (bits & 1) {
                rc = deflate(&z, Z_SYNC_FLUSH);
            } else {
                const bool primed = (bits & 7) != 0;
                while (rc == Z_OK && (bits & 7) != 0) {
                    rc = deflatePrime(&z, 10, 2);
                    deflatePending(&z, nullptr, &bits);
                }
                // Moves the primed bytes out; with nothing more to do zlib says Z_BUF_ERROR.
                if (rc == Z_OK && primed && deflate(&z, Z_BLOCK) == Z_STREAM_ERROR) rc = Z_STREAM_ERROR;
                unsigned pending = 0;
                if (rc == Z_OK && (deflatePending(&z, &pending, &bits) != Z_OK || pending != 0 || bits != 0))
                    rc = Z_BUF_ERROR;
            }
        }
        if ((last && rc != Z_STREAM_END) || (!last && (rc != Z_OK || z.avail_in != 0)))
            result.error = "the compressor failed";
        result.bytes.resize(result.bytes.size() - z.avail_out);
        deflateEnd(&z);
        return result;
    }

    bool put(const Packed& packed) override {
        if (!headerPending_.empty()) {
            if (!emit(headerPending_)) return false;
            headerPending_.clear();
        }
        crc_ = static_cast<std::uint32_t>(::crc32_combine(crc_, packed.crc, static_cast<z_off_t>(packed.inputSize)));
        total_ += packed.inputSize;
        return emit(packed.bytes);
    }

    bool finishStream() override {
        std::string trailer(8, '\0');
        for (int i = 0; i < 4; ++i) {
            trailer[static_cast<std::size_t>(i)] = static_cast<char>((crc_ >> (8 * i)) & 0xFF);
            trailer[static_cast<std::size_t>(4 + i)] = static_cast<char>((total_ >> (8 * i)) & 0xFF);
        }
        return emit(trailer);
    }

private:
    int level_;
    std::string headerPending_;
    std::uint32_t crc_ = 0;
    std::uint64_t total_ = 0;
};

/// Blocks of the bzip2 block size, each a bzip2 stream of its own; the streams follow each other,
/// which bzip2 -d, bsdtar and tar read as one.
class Bzip2Sink final : public BlockSink {
public:
    // libbz2 compresses with 400 KB plus eight times the block size (7.6 MB at -9); that, not the
    // blocks, is what bounds the workers.
    Bzip2Sink(Sink& out, int level, unsigned workers)
        : BlockSink(out, workers, static_cast<std::size_t>(level) * 100000 - 1000,
                    400000 + 8 * static_cast<std::size_t>(level) * 100000),
          level_(level) {}
    ~Bzip2Sink() override { stopWorkers(); }

protected:
    Packed pack(const std::string& input, const std::string&, bool last) const override {
        Packed result;
        if (input.empty() && !last) return result;
        result.inputSize = input.size();
        auto bound = static_cast<unsigned>(input.size() + input.size() / 100 + 600);
        result.bytes.resize(bound);
        const int rc = BZ2_bzBuffToBuffCompress(result.bytes.data(), &bound, const_cast<char*>(input.data()),
                                                static_cast<unsigned>(input.size()), level_, 0, 0);
        if (rc != BZ_OK) result.error = "the bzip2 compressor failed";
        result.bytes.resize(bound);
        return result;
    }
    bool put(const Packed& packed) override {
        // An empty last block still makes the stream: a bzip2 file holds at least one.
        if (packed.inputSize == 0 && wrote_) return true;
        wrote_ = true;
        return emit(packed.bytes);
    }

private:
    int level_;
    bool wrote_ = false;
};

/// Gathers small writes (TAR headers come 512 bytes at a time) into pieces of 1 MiB for an
/// encoder whose every call has a cost of its own.
class Gathered : public Sink {
public:
    bool write(const char* data, std::size_t size) override {
        if (!error_.empty()) return false;
        if (size >= kPiece && pending_.empty()) return encode(data, size);
        while (size > 0) {
            const std::size_t take = std::min(size, kPiece - pending_.size());
            pending_.append(data, take);
            data += take;
            size -= take;
            if (pending_.size() == kPiece && !flushPending()) return false;
        }
        return true;
    }

protected:
    virtual bool encode(const char* data, std::size_t size) = 0;
    bool flushPending() {
        if (pending_.empty()) return true;
        const bool ok = encode(pending_.data(), pending_.size());
        pending_.clear();
        return ok;
    }

private:
    static constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::string pending_;
};

/// liblzma's multi-threaded xz encoder.
class XzSink final : public Gathered {
public:
    XzSink(Sink& out, int level, unsigned workers) : out_(out), buffer_(1 << 20) {
        lzma_mt mt{};
        mt.threads = std::max(1u, workers);
        mt.preset = static_cast<std::uint32_t>(level);
        mt.check = LZMA_CHECK_CRC64;
        // Each thread holds its own encoder (93 MiB at -6) and blocks of three dictionaries: as
        // xz -T0 does, no more threads than a quarter of the memory holds.
        const std::uint64_t limit = lzma_physmem() / 4;
        while (mt.threads > 1 && limit != 0 && lzma_stream_encoder_mt_memusage(&mt) > limit) --mt.threads;
        const lzma_ret rc = mt.threads > 1 ? lzma_stream_encoder_mt(&stream_, &mt)
                                           : lzma_easy_encoder(&stream_, mt.preset, LZMA_CHECK_CRC64);
        if (rc != LZMA_OK) fail(rc == LZMA_MEM_ERROR ? "not enough memory for the xz compressor" : "the xz compressor cannot start");
    }
    ~XzSink() override { lzma_end(&stream_); }
    bool encode(const char* data, std::size_t size) override {
        stream_.next_in = reinterpret_cast<const std::uint8_t*>(data);
        stream_.avail_in = size;
        return run(LZMA_RUN);
    }
    bool finish() override {
        if (!error_.empty() || !flushPending()) return false;
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
        return run(LZMA_FINISH) && (out_.finish() || fail(out_.error()));
    }

private:
    bool run(lzma_action action) {
        for (;;) {
            stream_.next_out = buffer_.data();
            stream_.avail_out = buffer_.size();
            const lzma_ret rc = lzma_code(&stream_, action);
            const std::size_t produced = buffer_.size() - stream_.avail_out;
            if (produced && !out_.write(reinterpret_cast<const char*>(buffer_.data()), produced))
                return fail(out_.error());
            if (rc == LZMA_STREAM_END) return true;
            if (rc != LZMA_OK) return fail(rc == LZMA_MEM_ERROR ? "not enough memory for the xz compressor" : "the xz compressor failed");
            if (action == LZMA_RUN && stream_.avail_in == 0) return true;
        }
    }
    Sink& out_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    std::vector<std::uint8_t> buffer_;
};

/// libzstd with its own workers.
class ZstdSink final : public Gathered {
public:
    ZstdSink(Sink& out, int level, unsigned workers) : out_(out), ctx_(ZSTD_createCCtx()), buffer_(ZSTD_CStreamOutSize()) {
        if (!ctx_) {
            fail("the zstd compressor cannot start");
            return;
        }
        level = std::max(1, level);
        ZSTD_CCtx_setParameter(ctx_, ZSTD_c_compressionLevel, level);
        ZSTD_CCtx_setParameter(ctx_, ZSTD_c_checksumFlag, 1);
        workers = std::min(workers, affordableWorkers(level));
        if (workers > 1) {
            ZSTD_CCtx_setParameter(ctx_, ZSTD_c_nbWorkers, static_cast<int>(workers));
            ZSTD_CCtx_setParameter(ctx_, ZSTD_c_jobSize, static_cast<int>(kJobBytes));
        }
    }
    ~ZstdSink() override { ZSTD_freeCCtx(ctx_); }
    bool encode(const char* data, std::size_t size) override {
        ZSTD_inBuffer in{data, size, 0};
        while (in.pos < in.size)
            if (!step(in, ZSTD_e_continue)) return false;
        return true;
    }
    bool finish() override {
        if (!error_.empty() || !flushPending()) return false;
        ZSTD_inBuffer in{nullptr, 0, 0};
        for (;;) {
            std::size_t left = 0;
            if (!step(in, ZSTD_e_end, &left)) return false;
            if (left == 0) break;
        }
        return out_.finish() || fail(out_.error());
    }

private:
    // libzstd's workers keep about three buffers of a job each, and six more between them, beside
    // a compressor each: with jobs of 4 MiB the budget keeps three at the default level, which
    // outrun the reading of the files already.
    static constexpr std::size_t kJobBytes = std::size_t{4} << 20;
    static unsigned affordableWorkers(int level) {
        // The compressor's size at levels 1-9, in KiB, as libzstd estimates it.
        static constexpr std::uint64_t kContextKiB[] = {568, 760, 1272, 2552, 3576, 3576, 6648, 6648, 12792};
        const std::uint64_t context = kContextKiB[std::clamp(level, 1, 9) - 1] << 10;
        const std::uint64_t shared = 6 * kJobBytes, each = 3 * kJobBytes + context;
        if (common::kPipelineMemoryBytes <= shared + each) return 1;
        return static_cast<unsigned>((common::kPipelineMemoryBytes - shared) / each);
    }

    bool step(ZSTD_inBuffer& in, ZSTD_EndDirective mode, std::size_t* left = nullptr) {
        ZSTD_outBuffer outBuf{buffer_.data(), buffer_.size(), 0};
        const std::size_t rc = ZSTD_compressStream2(ctx_, &outBuf, &in, mode);
        if (ZSTD_isError(rc)) return fail(std::string("the zstd compressor failed (") + ZSTD_getErrorName(rc) + ")");
        if (outBuf.pos && !out_.write(buffer_.data(), outBuf.pos)) return fail(out_.error());
        if (left) *left = rc;
        return true;
    }
    Sink& out_;
    ZSTD_CCtx* ctx_;
    std::vector<char> buffer_;
};

class ThreadedSink final : public Sink {
public:
    explicit ThreadedSink(std::unique_ptr<Sink> inner) : inner_(std::move(inner)), thread_([this] { consume(); }) {}
    ~ThreadedSink() override { stop(); }

    bool write(const char* data, std::size_t size) override {
        if (failed_) return fail(innerError());
        piece_.append(data, size);
        if (piece_.size() >= kPiece) return hand();
        return true;
    }
    bool finish() override {
        if (!piece_.empty() && !hand()) return false;
        stop();
        if (failed_) return fail(inner_->error());
        return inner_->finish() || fail(inner_->error());
    }

private:
    static constexpr std::size_t kPiece = std::size_t{1} << 20;
    static constexpr std::size_t kWaiting = 4;

    /// Queues the gathered piece for the thread.
    bool hand() {
        std::string piece = std::move(piece_);
        piece_ = std::string();
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() < kWaiting || failed_; });
        if (failed_) return fail(innerErrorLocked());
        queue_.push_back(std::move(piece));
        ready_.notify_one();
        return true;
    }
    void consume() {
        for (;;) {
            std::string piece;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty() || done_; });
                if (queue_.empty()) return;
                piece = std::move(queue_.front());
                queue_.pop_front();
                room_.notify_one();
            }
            if (!inner_->write(piece.data(), piece.size())) {
                std::lock_guard lock(mutex_);
                failed_ = true;
                queue_.clear();
                room_.notify_all();
                return;
            }
        }
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    std::string innerError() {
        std::lock_guard lock(mutex_);
        return innerErrorLocked();
    }
    std::string innerErrorLocked() const { return inner_->error(); }

    std::unique_ptr<Sink> inner_;
    std::string piece_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::string> queue_;
    bool done_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_; // last: started once everything it uses is made
};

} // namespace

std::unique_ptr<Sink> onItsOwnThread(std::unique_ptr<Sink> inner) {
    return std::make_unique<ThreadedSink>(std::move(inner));
}

std::unique_ptr<Sink> makeFilter(Filter filter, int level, Sink& out, unsigned workers) {
    if (level < 0) level = defaultLevel(filter);
    level = std::min(level, 9);
    workers = std::max(1u, workers);
    switch (filter) {
    case Filter::Gzip: return std::make_unique<GzipSink>(out, level, workers);
    case Filter::Xz: return std::make_unique<XzSink>(out, level, workers);
    case Filter::Zstd: return std::make_unique<ZstdSink>(out, level, workers);
    case Filter::Bzip2: return std::make_unique<Bzip2Sink>(out, std::max(1, level), workers);
    case Filter::None: break;
    }
    return std::make_unique<PassSink>(out);
}

} // namespace writers
