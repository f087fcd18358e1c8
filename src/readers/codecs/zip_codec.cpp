/*
 * Chooses a decoder by ZIP method number and supplies the one for stored entries, which copies the
 * packed bytes through unchanged. The two switches list the same methods and must stay in step: a
 * method found only in zipStreamMethod would be announced as decodable and then get a null
 * decoder.
 */
#include "readers/codecs/zip_codec.h"

#include "readers/codecs/zip_bzip2.h"
#include "readers/codecs/zip_deflate.h"
#include "readers/codecs/zip_lzma.h"
#include "readers/codecs/zip_ppmd.h"
#include "readers/codecs/zip_xz.h"
#include "readers/codecs/zip_zstd.h"

#include <cstring>

namespace readers::codecs {

namespace {

class StoredDecoder final : public ZipDecoder {
public:
    explicit StoredDecoder(PackedSource& in) : ZipDecoder(in) {}
    long long read(std::uint8_t* out, std::size_t capacity) override {
        std::size_t filled = 0;
        // What does not fit stays in pending_ for the next call. With a capacity of 10 and pieces
        // of 6 and 8 bytes, this call returns 10 and leaves 4.
        while (filled < capacity && refill()) {
            const std::size_t n = std::min(capacity - filled, pending_.size());
            std::memcpy(out + filled, pending_.data(), n);
            pending_ = pending_.subspan(n);
            filled += n;
        }
        return static_cast<long long>(filled);
    }
};

} // namespace

bool zipStreamMethod(std::uint16_t method) {
    switch (method) {
    case 0: case 8: case 12: case 14: case 20: case 93: case 95: case 98: return true;
    default: return false;
    }
}

std::unique_ptr<ZipDecoder> makeZipDecoder(const ZipStreamEntry& entry, PackedSource& in) {
    switch (entry.method) {
    case 0: return std::make_unique<StoredDecoder>(in);
    case 8: return makeZipDeflateDecoder(in);
    case 12: return makeZipBzip2Decoder(in);
    case 14: return makeZipLzmaDecoder(in, entry.size, (entry.flags & 2) != 0);
    case 20:
    case 93: return makeZipZstdDecoder(in);
    case 95: return makeZipXzDecoder(in, entry.size);
    case 98: return makeZipPpmdDecoder(in, entry);
    default: return nullptr;
    }
}

} // namespace readers::codecs
