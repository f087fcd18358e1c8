/*
 * Inflates Deflate data through zlib, one piece of input at a time. Each read points zlib at the
 * caller's buffer, then alternates refill and inflate until the buffer is full, the stream ends or
 * the input runs out. The z_stream carries the decoding state from one read to the next.
 */
#include "readers/codecs/zip_deflate.h"

#include <zlib.h>

#include <climits>

namespace readers::codecs {

namespace {

class DeflateDecoder final : public ZipDecoder {
public:
    // Negative window bits select raw Deflate, without zlib's header and trailer, as ZIP stores
    // it; 15 allows the full 32 KiB window.
    explicit DeflateDecoder(PackedSource& in) : ZipDecoder(in) { ready_ = inflateInit2(&stream_, -15) == Z_OK; }
    ~DeflateDecoder() override {
        if (ready_) inflateEnd(&stream_);
    }
    DeflateDecoder(const DeflateDecoder&) = delete;
    DeflateDecoder& operator=(const DeflateDecoder&) = delete;

    long long read(std::uint8_t* out, std::size_t capacity) override {
        if (!ready_) return fail("out of memory");
        if (done_) return 0;
        capacity = std::min<std::size_t>(capacity, UINT_MAX);
        stream_.next_out = out;
        stream_.avail_out = static_cast<uInt>(capacity);
        while (stream_.avail_out > 0) {
            if (!refill()) {
                // Bytes already decoded go out first; the next call finds its buffer untouched and
                // reports the early end.
                if (stream_.avail_out < capacity) break;
                return fail("Unexpected End of File");
            }
            const std::size_t give = std::min<std::size_t>(pending_.size(), UINT_MAX);
            stream_.next_in = const_cast<Bytef*>(pending_.data());
            stream_.avail_in = static_cast<uInt>(give);
            const int r = inflate(&stream_, Z_NO_FLUSH);
            // avail_in is what zlib left unread: of 100 bytes given with 30 left, 70 are dropped.
            pending_ = pending_.subspan(give - stream_.avail_in);
            if (r == Z_STREAM_END) {
                done_ = true;
                break;
            }
            if (r != Z_OK && r != Z_BUF_ERROR) return fail("the Deflate data is damaged");
        }
        return static_cast<long long>(capacity - stream_.avail_out);
    }

private:
    z_stream stream_{};
    bool ready_ = false, done_ = false;
};

} // namespace

std::unique_ptr<ZipDecoder> makeZipDeflateDecoder(PackedSource& in) { return std::make_unique<DeflateDecoder>(in); }

} // namespace readers::codecs
