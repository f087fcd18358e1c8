/*
 * Identifies a compressed file by its leading bytes, builds the decoder that suits it, and maps
 * files into memory for decoders to read. `detectLayer` yields the `Layer` that `makeDecoder`
 * takes, and callers then pull output through `read`, which wraps the format's own `decode` and
 * keeps the counts. Damage is sticky, since `fail` stores a reason that `read` tests before
 * anything else. When a decoder's span comes from a `MappedInput`, that object has to outlive the
 * decoder, as its destructor unmaps the bytes.
 */
#include "readers/codecs/stream_decoder.h"

#include "common/bytes.h"
#include "readers/codecs/bzip2.h"
#include "readers/codecs/compress.h"
#include "readers/codecs/gzip.h"
#include "readers/codecs/lz4.h"
#include "readers/codecs/lzip.h"
#include "readers/codecs/xz.h"
#include "readers/codecs/zstd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace readers::codecs {

std::string_view layerName(Layer layer) {
    switch (layer) {
    case Layer::Gzip: return "GZIP";
    case Layer::Bzip2: return "BZIP2";
    case Layer::Xz: return "XZ";
    case Layer::Lzma: return "LZMA";
    case Layer::Lzip: return "LZIP";
    case Layer::Zstd: return "ZSTD";
    case Layer::Lz4: return "LZ4";
    case Layer::Compress: return "COMPRESS";
    case Layer::None: break;
    }
    return {};
}

namespace {

bool startsWith(std::span<const std::uint8_t> head, std::initializer_list<std::uint8_t> magic) {
    if (head.size() < magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), head.begin());
}

/// Skippable frames (zstd and lz4 share them: magic 0x184D2A50..5F, 32-bit length) may come
/// first; the real frame after them decides.
std::span<const std::uint8_t> pastSkippableFrames(std::span<const std::uint8_t> head) {
    // Eight bytes hold the magic and the length. After 16 skippable frames the search stops, and a
    // 17th matches neither the zstd nor the lz4 magic.
    for (int frames = 0; frames < 16 && head.size() >= 8; ++frames) {
        const std::uint32_t magic = common::le32(head.data());
        if ((magic & 0xFFFFFFF0u) != 0x184D2A50u) break;
        // Widened before the addition: a length field of 0xFFFFFFFF gives 4294967303 here, where
        // 32-bit arithmetic would wrap to 7.
        const std::uint64_t length = 8 + std::uint64_t(common::le32(head.data() + 4));
        // The real frame lies beyond the bytes at hand; an empty span matches no magic.
        if (length > head.size()) return {};
        head = head.subspan(static_cast<std::size_t>(length));
    }
    return head;
}

/// lzma-alone has no magic: a properties byte (lc + lp * 9 + pb * 45 below 225), a dictionary
/// size and a 64-bit size that is unknown (all ones) or believable. xz-utils writes dictionary
/// sizes of 2^n or 2^n + 2^(n-1).
bool looksLikeLzmaAlone(std::span<const std::uint8_t> head) {
    if (head.size() < 13 || head[0] >= 225) return false;
    const std::uint32_t dict = common::le32(head.data() + 1);
    const std::uint64_t size = common::le64(head.data() + 5);
    if (size != UINT64_MAX && size >= (std::uint64_t(1) << 48)) return false;
    // This also keeps zero away from `__builtin_clz` below, whose result is undefined for it.
    if (dict < 4096) return false;
    // The highest set bit of `dict`. For 12 MiB it is 8 MiB, and 8 + 4 matches; 10 MiB has the
    // same top bit but fits neither form and is refused.
    const std::uint32_t top = std::uint32_t(1) << (31 - __builtin_clz(dict));
    return dict == top || dict == top + top / 2 || dict == UINT32_MAX;
}

} // namespace

Layer detectLayer(std::span<const std::uint8_t> head) {
    if (startsWith(head, {0x1F, 0x8B})) return Layer::Gzip;
    // The low five bits of the third byte are the largest code width, 9 to 16, and the two bits of
    // 0x60 must be clear. The top bit may be either: 0x90 passes with width 16.
    if (startsWith(head, {0x1F, 0x9D}) && head.size() >= 3 && (head[2] & 0x1F) >= 9 && (head[2] & 0x1F) <= 16 &&
        (head[2] & 0x60) == 0)
        return Layer::Compress;
    // "BZh" is short enough to open a text file, so the level digit and the six bytes after it
    // must fit too: a block's marker, or the end marker that follows at once when the stream is
    // empty.
    if (startsWith(head, {'B', 'Z', 'h'}) && head.size() >= 10 && head[3] >= '1' && head[3] <= '9' &&
        (startsWith(head.subspan(4), {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}) ||
         startsWith(head.subspan(4), {0x17, 0x72, 0x45, 0x38, 0x50, 0x90})))
        return Layer::Bzip2;
    if (startsWith(head, {0xFD, '7', 'z', 'X', 'Z', 0x00})) return Layer::Xz;
    if (startsWith(head, {'L', 'Z', 'I', 'P'})) return Layer::Lzip;
    auto frame = pastSkippableFrames(head);
    if (startsWith(frame, {0x28, 0xB5, 0x2F, 0xFD})) return Layer::Zstd;
    if (startsWith(frame, {0x04, 0x22, 0x4D, 0x18})) return Layer::Lz4;
    // lz4's legacy format (`lz4 -l`): a magic of its own, then blocks of 8 MiB each.
    if (startsWith(frame, {0x02, 0x21, 0x4C, 0x18})) return Layer::Lz4;
    // Tried last because it only weighs plausibility, and a real magic must win over it.
    if (looksLikeLzmaAlone(head)) return Layer::Lzma;
    return Layer::None;
}

long long StreamDecoder::read(std::uint8_t* out, std::size_t capacity) {
    if (!damage_.empty()) return -1;
    if (ended_ || capacity == 0) return 0;
    const long long n = decode(out, capacity);
    // `decode` still sees the count from before this call, which is why `markChecked` takes the
    // current bytes separately. With 100 bytes handed out, a call that confirms 50 more and then
    // fails leaves `checked_` at 150, cut back to 100 below.
    if (n > 0) produced_ += static_cast<std::uint64_t>(n);
    // Bytes of a call that failed were confirmed by a check but never handed out.
    if (n < 0) checked_ = std::min(checked_, produced_);
    return n;
}

long long StreamDecoder::fail(std::string reason) {
    // A non-empty `damage_` is the only sign of failure, so an empty reason must be replaced or
    // `read` would go on decoding.
    damage_ = reason.empty() ? std::string("damaged data") : std::move(reason);
    return -1;
}

std::unique_ptr<StreamDecoder> makeDecoder(Layer layer, std::span<const std::uint8_t> input) {
    switch (layer) {
    case Layer::Gzip: return makeGzipDecoder(input);
    case Layer::Bzip2: return makeBzip2Decoder(input);
    case Layer::Xz: return makeXzDecoder(input);
    case Layer::Lzma: return makeLzmaAloneDecoder(input);
    case Layer::Lzip: return makeLzipDecoder(input);
    case Layer::Zstd: return makeZstdDecoder(input);
    case Layer::Lz4: return makeLz4Decoder(input);
    case Layer::Compress: return makeCompressDecoder(input);
    case Layer::None: break;
    }
    return nullptr;
}

MappedInput::MappedInput(const std::string& path) {
    // `O_NONBLOCK` keeps the open from waiting on a FIFO without a writer; the check for a regular
    // file then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = "not a regular file";
        ::close(fd);
        return;
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // `mmap` refuses a length of zero, so an empty file counts as mapped with no bytes.
    if (size_ > 0) {
        addr_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (addr_ == MAP_FAILED) {
            error_ = std::strerror(errno);
            // `MAP_FAILED` is not null, so the destructor would otherwise try to unmap it.
            addr_ = nullptr;
            size_ = 0;
            ::close(fd);
            return;
        }
        ::madvise(addr_, size_, MADV_SEQUENTIAL);
        data_ = static_cast<const std::uint8_t*>(addr_);
    }
    ::close(fd);
    ok_ = true;
}

MappedInput::~MappedInput() {
    if (addr_) ::munmap(addr_, size_);
}

void MappedInput::releaseBefore(std::uint64_t offset) {
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // Rounded down, so the page holding `offset` stays and `released_` remains page-aligned as
    // `madvise` requires. With 4096-byte pages, offset 2000000 gives 1998848; the next release
    // then waits until `end` reaches 3047424.
    const std::uint64_t end = std::min<std::uint64_t>(offset, size_) / page * page;
    if (!addr_ || end < released_ + (std::uint64_t(1) << 20)) return;
    ::madvise(static_cast<char*>(addr_) + released_, static_cast<std::size_t>(end - released_), MADV_DONTNEED);
    released_ = end;
}

} // namespace readers::codecs
