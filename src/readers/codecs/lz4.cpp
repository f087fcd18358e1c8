#include "readers/codecs/lz4.h"

#include "common/bytes.h"

#include <lz4.h>
#include <lz4frame.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace readers::codecs {

namespace {

constexpr std::uint32_t kFrameMagic = 0x184D2204u, kSkippableMagic = 0x184D2A50u, kLegacyMagic = 0x184C2102u;
/// Every block of the legacy format but the last decodes to exactly this much.
constexpr std::size_t kLegacyBlockBytes = std::size_t(8) << 20;
/// A legacy block's size field above this is no block: the next frame's magic (as lz4 reads it).
constexpr std::uint32_t kLegacyMaxPacked = LZ4_COMPRESSBOUND(kLegacyBlockBytes);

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
            if (legacy_) {
                if (pending_.empty() && !nextLegacyBlock()) {
                    // Damage: what this call decoded before it is still handed out.
                    if (!damage().empty()) return produced > 0 ? static_cast<long long>(produced) : -1;
                    continue;
                }
                const std::size_t take = std::min(capacity - produced, pending_.size());
                std::memcpy(out + produced, pending_.data(), take);
                pending_ = pending_.subspan(take);
                produced += take;
                // The format has no checksum: what decoded is all it can confirm.
                markChecked(produced);
                if (produced == capacity) return static_cast<long long>(produced);
                continue;
            }
            if (consumed_ >= input_.size()) {
                if (inFrame_) return fail("the compressed data ends too early");
                if (produced > 0) return static_cast<long long>(produced);
                return finish();
            }
            if (!inFrame_ && input_.size() - consumed_ >= 4) {
                const std::uint32_t magic = common::le32(input_.data() + consumed_);
                if (magic == kLegacyMagic) {
                    consumed_ += 4;
                    legacy_ = true;
                    continue;
                }
                if (magic != kFrameMagic && (magic & 0xFFFFFFF0u) != kSkippableMagic) {
                    if (produced > 0) return static_cast<long long>(produced);
                    return fail(consumed_ == 0 ? "not LZ4 data" : "the compressed data is followed by data that is not LZ4");
                }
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
    /// Decodes the legacy stream's next block into `block_`. False when the legacy stream ended
    /// (at the end of the file, or before a field that is the next frame's magic) or on damage.
    bool nextLegacyBlock() {
        const std::size_t left = input_.size() - static_cast<std::size_t>(consumed_);
        if (left == 0) {
            legacy_ = false;
            return false;
        }
        if (left < 4) return fail("the compressed data ends too early"), false;
        const std::uint32_t packed = common::le32(input_.data() + consumed_);
        if (packed > kLegacyMaxPacked) {
            legacy_ = false;
            return false;
        }
        if (packed > left - 4) return fail("the compressed data ends too early"), false;
        if (block_.empty()) block_.resize(kLegacyBlockBytes);
        const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(input_.data() + consumed_ + 4),
                                            reinterpret_cast<char*>(block_.data()), static_cast<int>(packed),
                                            static_cast<int>(block_.size()));
        if (got < 0) return fail("the compressed data is corrupt"), false;
        consumed_ += 4 + packed;
        pending_ = std::span<const std::uint8_t>(block_.data(), static_cast<std::size_t>(got));
        return true;
    }

    LZ4F_dctx* context_ = nullptr;
    bool inFrame_ = false;
    bool legacy_ = false;
    std::vector<std::uint8_t> block_;
    std::span<const std::uint8_t> pending_;
};

} // namespace

std::unique_ptr<StreamDecoder> makeLz4Decoder(std::span<const std::uint8_t> input) {
    return std::make_unique<Lz4Decoder>(input);
}

} // namespace readers::codecs
