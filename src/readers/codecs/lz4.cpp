#include "readers/codecs/lz4.h"

#include <lz4frame.h>

namespace readers::codecs {

namespace {

class Lz4Decoder final : public StreamDecoder {
public:
    explicit Lz4Decoder(std::span<const std::uint8_t> input) : StreamDecoder(input) {
        if (LZ4F_isError(LZ4F_createDecompressionContext(&context_, LZ4F_VERSION))) context_ = nullptr;
    }
    ~Lz4Decoder() override {
        if (context_) LZ4F_freeDecompressionContext(context_);
    }

protected:
    long long decode(std::uint8_t* out, std::size_t capacity) override {
        if (!context_) return fail("out of memory");
        std::size_t produced = 0;
        for (;;) {
            if (consumed_ >= input_.size()) {
                if (inFrame_) return fail("the compressed data ends too early");
                if (produced > 0) return static_cast<long long>(produced);
                return finish();
            }
            std::size_t outBytes = capacity - produced;
            std::size_t inBytes = input_.size() - static_cast<std::size_t>(consumed_);
            const std::size_t hint = LZ4F_decompress(context_, out + produced, &outBytes,
                                                     input_.data() + consumed_, &inBytes, nullptr);
            consumed_ += inBytes;
            produced += outBytes;
            if (LZ4F_isError(hint)) return fail(LZ4F_getErrorName(hint));
            // 0: a frame ended and its checksums, where it has them, matched; a next frame may follow.
            inFrame_ = hint != 0;
            if (!inFrame_) markChecked(produced);
            if (produced == capacity || (produced > 0 && inFrame_)) return static_cast<long long>(produced);
            if (inBytes == 0 && outBytes == 0 && inFrame_) return fail("the compressed data is corrupt");
        }
    }

private:
    LZ4F_dctx* context_ = nullptr;
    bool inFrame_ = false;
};

} // namespace

std::unique_ptr<StreamDecoder> makeLz4Decoder(std::span<const std::uint8_t> input) {
    return std::make_unique<Lz4Decoder>(input);
}

} // namespace readers::codecs
