/*
 * Decodes .xz data through liblzma under a memory limit derived from the entry's size. Each read
 * feeds pieces from the source into the caller's buffer, and once they run out it tells liblzma to
 * finish, which separates a proper end from a truncated one.
 */
#include "readers/codecs/zip_xz.h"

#include <lzma.h>

#include <algorithm>

namespace readers::codecs {

namespace {

class XzDecoder final : public ZipDecoder {
public:
    XzDecoder(PackedSource& in, std::uint64_t size) : ZipDecoder(in) {
        // The dictionary an entry can use is at most its own size; the rest is the decoder's.
        const std::uint64_t limit = std::min<std::uint64_t>(size, std::uint64_t(1) << 32) + (std::uint64_t(64) << 20);
        // The limit is the entry's size, capped at 4 GiB, plus 64 MiB: a 1 MiB entry gets 65 MiB.
        // Concatenated mode accepts several .xz streams in a row.
        ready_ = lzma_stream_decoder(&stream_, limit, LZMA_CONCATENATED) == LZMA_OK;
    }
    ~XzDecoder() override { lzma_end(&stream_); }
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;

    long long read(std::uint8_t* out, std::size_t capacity) override {
        if (!ready_) return fail("out of memory");
        if (done_) return 0;
        stream_.next_out = out;
        stream_.avail_out = capacity;
        while (stream_.avail_out > 0) {
            const bool more = refill();
            // Decoded bytes are returned before finishing; the next call, with its buffer still
            // untouched, goes on to LZMA_FINISH.
            if (!more && stream_.avail_out < capacity) break;
            stream_.next_in = pending_.data();
            stream_.avail_in = pending_.size();
            // In concatenated mode another stream could always follow, so LZMA_STREAM_END comes
            // only after LZMA_FINISH has been passed.
            const lzma_ret r = lzma_code(&stream_, more ? LZMA_RUN : LZMA_FINISH);
            pending_ = pending_.subspan(pending_.size() - stream_.avail_in);
            if (r == LZMA_STREAM_END) {
                done_ = true;
                break;
            }
            if (r == LZMA_MEM_ERROR) return fail("out of memory");
            if (r == LZMA_MEMLIMIT_ERROR) return fail("the XZ data asks for more memory than an entry of its size needs");
            if (r != LZMA_OK) return fail(more ? "the XZ data is damaged" : "the XZ data ends early");
        }
        return static_cast<long long>(capacity - stream_.avail_out);
    }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool ready_ = false, done_ = false;
};

} // namespace

std::unique_ptr<ZipDecoder> makeZipXzDecoder(PackedSource& in, std::uint64_t size) {
    return std::make_unique<XzDecoder>(in, size);
}

} // namespace readers::codecs
