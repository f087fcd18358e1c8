// MSZIP: each data block is "CK" and a complete Deflate stream whose copies may reach back into
// the last 32 KB of the blocks before it. Our own inflate decodes it with that window preset.
// Stored folders copy each block as it is.
#include "readers/cab_decoders.h"
#include "readers/inflate64.h"
#include "readers/legacy_input.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace readers {

namespace {

constexpr std::size_t kHistoryBytes = 32768;

class StoredBlockDecoder final : public CabBlockDecoder {
public:
    const char* decodeBlock(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        if (in.size() != out.size()) return kCabBlockSize;
        if (!in.empty()) std::memcpy(out.data(), in.data(), in.size());
        return nullptr;
    }
};

class MszipDecoder final : public CabBlockDecoder {
public:
    MszipDecoder() : window_(kHistoryBytes + kCabBlockBytes) {}

    const char* decodeBlock(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        if (out.size() > kCabBlockBytes) return kCabBlockSize;
        if (in.size() < 2 || in[0] != 'C' || in[1] != 'K') return kCabMszipSignature;
        const std::span<std::uint8_t> area(window_.data(), history_ + out.size());
        const InflateResult r = inflater_.decodeAfter(in.subspan(2), area, history_);
        switch (r.stop) {
        case InflateStop::Finished: break;
        case InflateStop::EndOfInput: return kDataEndsEarly;
        case InflateStop::BadDistance: return kDistanceBeforeStart;
        case InflateStop::TreeError: return kBadCodeTable;
        case InflateStop::BadBlockType: return kCabBadBlockType;
        default: return kCabBlockSize;
        }
        if (r.code != 0 || r.bytesWritten != out.size()) return kCabBlockSize;
        if (!out.empty()) std::memcpy(out.data(), window_.data() + history_, out.size());
        const std::size_t total = history_ + out.size();
        const std::size_t keep = std::min(total, kHistoryBytes);
        std::memmove(window_.data(), window_.data() + total - keep, keep);
        history_ = keep;
        return nullptr;
    }

private:
    Inflater inflater_;
    std::vector<std::uint8_t> window_;
    std::size_t history_ = 0;
};

} // namespace

std::unique_ptr<CabBlockDecoder> makeStoredBlockDecoder() { return std::make_unique<StoredBlockDecoder>(); }
std::unique_ptr<CabBlockDecoder> makeMszipDecoder() { return std::make_unique<MszipDecoder>(); }

} // namespace readers
