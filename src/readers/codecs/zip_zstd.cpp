/*
 * Decodes Zstandard frames through libzstd's streaming interface, taking input piece by piece.
 * Frames that follow one another come out as one run of bytes, and flushed_ remembers between
 * reads whether the last frame was completed, which decides if running out of input is a normal
 * end.
 */
#include "readers/codecs/zip_zstd.h"

#include <zstd.h>

namespace readers::codecs {

namespace {

class ZstdDecoder final : public ZipDecoder {
public:
    explicit ZstdDecoder(PackedSource& in) : ZipDecoder(in), stream_(ZSTD_createDStream()) {}
    ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    long long read(std::uint8_t* out, std::size_t capacity) override {
        if (!stream_) return fail("out of memory");
        ZSTD_outBuffer output{out, capacity, 0};
        while (output.pos < capacity) {
            if (!refill()) {
                // The last frame may still hold decoded bytes once the input is all in.
                if (flushed_) break;
                ZSTD_inBuffer none{nullptr, 0, 0};
                // Empty input makes libzstd hand over what it still holds without reading more.
                const std::size_t r = ZSTD_decompressStream(stream_, &output, &none);
                if (ZSTD_isError(r)) return fail("the Zstandard data is damaged");
                if (r == 0) {
                    flushed_ = true;
                    break;
                }
                // Room left in the buffer means nothing more can come, so the frame is cut short;
                // a full buffer may just need another read.
                if (output.pos < capacity) return fail("the Zstandard data ends early");
                break;
            }
            ZSTD_inBuffer input{pending_.data(), pending_.size(), 0};
            const std::size_t r = ZSTD_decompressStream(stream_, &output, &input);
            pending_ = pending_.subspan(input.pos);
            if (ZSTD_isError(r)) return fail(std::string("the Zstandard data is damaged: ") + ZSTD_getErrorName(r));
            // libzstd returns 0 once a frame is decoded and fully flushed; any other value that is
            // not an error means more is to come.
            flushed_ = r == 0;
        }
        return static_cast<long long>(output.pos);
    }

private:
    ZSTD_DStream* stream_;
    bool flushed_ = true; // no frame begun and left unfinished
};

} // namespace

std::unique_ptr<ZipDecoder> makeZipZstdDecoder(PackedSource& in) { return std::make_unique<ZstdDecoder>(in); }

} // namespace readers::codecs
