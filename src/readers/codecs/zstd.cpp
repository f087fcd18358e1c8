/*
 * Decodes Zstandard frames in turn from input that is wholly in memory. Each call resumes at
 * consumed_, and inFrame_ carries over whether a frame is still open, so that the end of the input
 * can be told from a truncation.
 */
#include "readers/codecs/zstd.h"

#include <zstd.h>

namespace readers::codecs {

namespace {

class ZstdDecoder final : public StreamDecoder {
public:
    explicit ZstdDecoder(std::span<const std::uint8_t> input) : StreamDecoder(input), context_(ZSTD_createDCtx()) {}
    ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }

protected:
    long long decode(std::uint8_t* out, std::size_t capacity) override {
        if (!context_) return fail("out of memory");
        ZSTD_outBuffer output{out, capacity, 0};
        for (;;) {
            if (consumed_ >= input_.size()) {
                // Input is over: it must have ended on a frame's end.
                if (inFrame_) return fail("the compressed data ends too early");
                // Output goes out first; the following call arrives here with none and finishes.
                if (output.pos > 0) return static_cast<long long>(output.pos);
                return finish();
            }
            // The buffer spans the whole input, so its position is absolute: starting at 100 and
            // reading 40 bytes leaves consumed_ at 140.
            ZSTD_inBuffer in{input_.data(), input_.size(), static_cast<std::size_t>(consumed_)};
            const std::size_t hint = ZSTD_decompressStream(context_, &output, &in);
            consumed_ = in.pos;
            if (ZSTD_isError(hint)) return fail(ZSTD_getErrorName(hint));
            inFrame_ = hint != 0;
            // 0: a frame (skippable ones included) ended and its checksum, when it has one, matched.
            if (!inFrame_) markChecked(output.pos);
            if (output.pos == capacity) return static_cast<long long>(output.pos);
            // Goes round once more so that the end-of-input check runs before these bytes are
            // returned.
            if (output.pos > 0 && in.pos == in.size) continue;
            if (output.pos > 0 && inFrame_) return static_cast<long long>(output.pos);
        }
    }

private:
    ZSTD_DCtx* context_;
    bool inFrame_ = false;
};

} // namespace

std::unique_ptr<StreamDecoder> makeZstdDecoder(std::span<const std::uint8_t> input) {
    return std::make_unique<ZstdDecoder>(input);
}

} // namespace readers::codecs
