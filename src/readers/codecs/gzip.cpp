#include "readers/codecs/gzip.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "readers/gzip_member.h"
#include "readers/codecs/parallel_inflate.h"
#include "readers/inflate64.h"

#include <algorithm>
#include <cstring>

namespace readers::codecs {

namespace {

constexpr std::size_t kTrailerBytes = 8;
constexpr std::uint8_t kFlagEncrypted = 32;

/// The GZIP reader's own texts where it has one for the fault.
std::string inflateReason(const InflateResult& r) {
    if (auto message = inflateMessage(r); !message.empty()) return std::string(message);
    switch (r.stop) {
    case InflateStop::StoredOverrun: return "the compressed data is corrupt (a stored block overruns)";
    case InflateStop::BadBlockType: return "the compressed data is corrupt (block type 3)";
    case InflateStop::BadDistance: return "the compressed data is corrupt (a copy reaches before the start)";
    default: return "the compressed data is corrupt";
    }
}

class GzipDecoder final : public StreamDecoder {
public:
    explicit GzipDecoder(std::span<const std::uint8_t> input) : StreamDecoder(input) {}

protected:
    long long decode(std::uint8_t* out, std::size_t capacity) override {
        for (;;) {
            if (!pending_.empty()) {
                const std::size_t take = std::min(capacity, pending_.size());
                std::memcpy(out, pending_.data(), take);
                pending_ = pending_.subspan(take);
                return static_cast<long long>(take);
            }
            if (!inMember_) {
                if (!startMember()) return ended() ? 0 : -1;
                continue;
            }
            auto chunk = inflater_.next();
            if (chunk.empty()) {
                if (!finishMember()) return -1;
                continue;
            }
            crc_ = common::crc32Update(crc_, chunk.data(), chunk.size());
            memberBytes_ += chunk.size();
            pending_ = chunk;
            // The input read so far, so that its pages can be given back during a long member.
            consumed_ = std::max<std::uint64_t>(consumed_, memberData_ + inflater_.result().bytesRead);
        }
    }

private:
    /// Starts the member at `consumed_`; false at the end of the file (after `finish`) or on damage.
    bool startMember() {
        const auto rest = input_.subspan(static_cast<std::size_t>(consumed_));
        if (members_ > 0) {
            // gzip takes zeros after the last member as padding, and other bytes as trailing
            // garbage it leaves alone; both end the file here.
            if (rest.size() < 2 || rest[0] != 0x1F || rest[1] != 0x8B) {
                finish();
                return false;
            }
        }
        const GzipHeader h = parseGzipHeader(rest.subspan(0, std::min(rest.size(), kGzipHeadLimit)));
        if (!h.magicOk) return fail("not gzip data") , false;
        if (!h.complete) return fail("the member header ends too early"), false;
        if (h.method != 8) return fail("the member uses a compression method other than Deflate"), false;
        if ((h.flags & kFlagEncrypted) != 0) return fail("the member is encrypted"), false;
        consumed_ += h.dataOffset;
        memberData_ = static_cast<std::size_t>(consumed_);
        const auto data = input_.subspan(memberData_);
        // On one core: a TAR's writes want the others. Measured on a source tree's .tar.gz on
        // 15 cores, the parallel decoder took the same time and 93 MiB against 55 MiB.
        inflater_.start(data, false, inflateBound(data.size(), false), false);
        inMember_ = true;
        crc_ = 0;
        memberBytes_ = 0;
        return true;
    }

    bool finishMember() {
        inMember_ = false;
        const InflateResult& r = inflater_.result();
        if (r.stop != InflateStop::Finished) return fail(inflateReason(r)), false;
        const std::size_t trailer = memberData_ + r.bytesRead;
        if (trailer + kTrailerBytes > input_.size()) return fail("Unexpected End of File"), false;
        consumed_ = trailer + kTrailerBytes;
        if (common::le32(&input_[trailer]) != crc_) return fail("CRC calculation failed"), false;
        if (common::le32(&input_[trailer + 4]) != static_cast<std::uint32_t>(memberBytes_))
            return fail("Error in decompressed size"), false;
        ++members_;
        markChecked();
        return true;
    }

    Inflater sequential_;
    DeflateStream inflater_{sequential_};
    std::span<const std::uint8_t> pending_;
    bool inMember_ = false;
    std::size_t memberData_ = 0;
    std::uint32_t crc_ = 0;
    std::uint64_t memberBytes_ = 0, members_ = 0;
};

} // namespace

std::unique_ptr<StreamDecoder> makeGzipDecoder(std::span<const std::uint8_t> input) {
    return std::make_unique<GzipDecoder>(input);
}

} // namespace readers::codecs
