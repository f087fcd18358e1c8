/*
 * Decodes BZip2 data from a `PackedSource` through libbz2, with joined streams coming out as one.
 * Each `read` alternates between `refill`, which supplies `pending_`, and libbz2, until the buffer
 * is full or the input ends. `stream_` carries the decoding state from call to call, while the
 * output pointers are set anew each time.
 */
#include "readers/codecs/zip_bzip2.h"

#include <bzlib.h>

#include <climits>

namespace readers::codecs {

namespace {

class Bzip2Decoder final : public ZipDecoder {
public:
    explicit Bzip2Decoder(PackedSource& in) : ZipDecoder(in) { ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK; }
    ~Bzip2Decoder() override {
        if (ready_) BZ2_bzDecompressEnd(&stream_);
    }
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    long long read(std::uint8_t* out, std::size_t capacity) override {
        if (!ready_) return fail("out of memory");
        if (done_) return 0;
        // libbz2 counts in 32-bit fields, so a larger buffer is filled only in part.
        capacity = std::min<std::size_t>(capacity, UINT_MAX);
        stream_.next_out = reinterpret_cast<char*>(out);
        stream_.avail_out = static_cast<unsigned>(capacity);
        while (stream_.avail_out > 0) {
            if (!refill()) {
                // The next call then finds nothing produced and reports the early end.
                if (stream_.avail_out < capacity) break; // hand out what there is first
                return fail("the BZip2 data ends early");
            }
            const std::size_t give = std::min<std::size_t>(pending_.size(), UINT_MAX);
            stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(pending_.data()));
            stream_.avail_in = static_cast<unsigned>(give);
            const int r = BZ2_bzDecompress(&stream_);
            // Drops only what libbz2 took: of 1000 bytes given with 200 unread, 800 go.
            pending_ = pending_.subspan(give - stream_.avail_in);
            if (r == BZ_STREAM_END) {
                // Several streams joined are one file, as bzip2 reads them.
                char* const at = stream_.next_out;
                // Saved because the reset below clears the output position in mid-call.
                const unsigned left = stream_.avail_out;
                BZ2_bzDecompressEnd(&stream_);
                stream_ = bz_stream{};
                ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
                stream_.next_out = at;
                stream_.avail_out = left;
                // Input running out right after a stream's end is the normal finish, unlike in
                // mid-stream above.
                if (!refill()) {
                    done_ = true;
                    break;
                }
                if (!ready_) return fail("out of memory");
                continue;
            }
            if (r != BZ_OK) return fail("the BZip2 data is damaged");
        }
        return static_cast<long long>(capacity - stream_.avail_out);
    }

private:
    bz_stream stream_{};
    bool ready_ = false, done_ = false;
};

} // namespace

std::unique_ptr<ZipDecoder> makeZipBzip2Decoder(PackedSource& in) { return std::make_unique<Bzip2Decoder>(in); }

} // namespace readers::codecs
