#include "readers/gzip_member.h"

#include "common/bytes.h"
#include "common/crc32.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace readers {

namespace {

constexpr std::string_view kTitle = "Bramble";
constexpr std::uint8_t kFlagHeaderCrc = 2, kFlagExtra = 4, kFlagName = 8, kFlagComment = 16, kFlagEncrypted = 32;
constexpr std::size_t kTrailerBytes = 8;

std::string zeroTerminated(common::ByteReader& r) {
    std::string s;
    while (r.ok()) {
        if (r.remaining() == 0) {
            r.skip(1); // clears ok(): the text has no end
            break;
        }
        auto c = r.u8();
        if (c == 0) break;
        s.push_back(static_cast<char>(c));
    }
    return s;
}

bool startsMember(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

} // namespace

GzipHeader parseGzipHeader(std::span<const std::uint8_t> bytes) {
    GzipHeader h;
    common::ByteReader r(bytes);
    h.magicOk = r.u8() == 0x1F && r.u8() == 0x8B;
    std::uint8_t method = r.u8();
    h.method = method == 8 ? 8 : 99;
    h.flags = r.u8();
    h.mtime = r.u32le();
    h.extraFlags = r.u8();
    h.os = r.u8();
    if (h.flags & kFlagExtra) h.extra = r.text(r.u16le());
    if (h.flags & kFlagName) {
        h.name = zeroTerminated(r);
        h.hasName = true;
    }
    if (h.flags & kFlagComment) h.comment = zeroTerminated(r);
    if (h.flags & kFlagHeaderCrc) h.headerCrc = r.u16le();
    if (h.flags & kFlagEncrypted) {
        auto enc = r.bytes(h.encryptionHeader.size());
        std::copy(enc.begin(), enc.end(), h.encryptionHeader.begin());
    }
    h.complete = r.ok();
    h.dataOffset = r.position();
    return h;
}

bool decryptGzipData(const std::array<std::uint8_t, 12>&, std::vector<std::uint8_t>&, const std::string&,
                     std::uint32_t) {
    return false; // PENDING: the ZIP cipher is not in this library yet
}

/// Raw Deflate over the member's bytes, decoding straight into the caller's buffer.
struct MemberStream::Decoder {
    z_stream zs{};
    bool open = false;
    ~Decoder() { close(); }
    void close() {
        if (open) inflateEnd(&zs);
        open = false;
    }
    bool start(std::span<const std::uint8_t> in) {
        close();
        zs = z_stream{};
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
        open = true;
        zs.next_in = const_cast<Bytef*>(in.data());
        zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
        return true;
    }
};

MemberStream::MemberStream(std::span<const std::uint8_t> data, std::uint32_t lastCrc, std::uint32_t lastSize,
                           common::Interaction& ui)
    : data_(data), lastCrc_(lastCrc), lastSize_(lastSize), ui_(ui), decoder_(std::make_unique<Decoder>()) {}

MemberStream::~MemberStream() = default;

long long MemberStream::produce(std::uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        if (failed_) return -1;
        if (!active_) {
            if (done_) return 0;
            if (!startNextMember()) continue;
        }
        z_stream& zs = decoder_->zs;
        const std::size_t inBefore = zs.avail_in;
        zs.next_out = buffer;
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity, UINT32_MAX));
        int status = inflate(&zs, Z_NO_FLUSH);
        const std::size_t made = std::min<std::size_t>(capacity, UINT32_MAX) - zs.avail_out;
        crc_ = common::crc32Update(crc_, buffer, made);
        produced_ += made;
        const std::size_t bytesRead = static_cast<std::size_t>(zs.total_in);
        if (status == Z_STREAM_END) {
            finishMember(true, bytesRead);
        } else if (status == Z_DATA_ERROR) {
            // Damaged data: the bytes so far are handed back and checked like a whole member.
            finishMember(false, bytesRead);
        } else if (status != Z_OK || (made == 0 && zs.avail_in == inBefore)) {
            ui_.showMessage(common::MessageKind::Plain, kTitle, "Unexpected End of File");
            failed_ = true;
            return -1;
        }
        if (made > 0) return static_cast<long long>(made);
    }
}

bool MemberStream::startNextMember() {
    if (!first_) {
        auto rest = data_.subspan(offset_);
        GzipHeader h = startsMember(rest) ? parseGzipHeader(rest) : GzipHeader{};
        if (!h.complete) {
            done_ = true;
            return false;
        }
        offset_ += h.dataOffset;
    }
    first_ = false;
    crc_ = 0;
    produced_ = 0;
    if (!decoder_->start(data_.subspan(offset_))) {
        failed_ = true;
        return false;
    }
    active_ = true;
    return true;
}

void MemberStream::finishMember(bool complete, std::size_t bytesRead) {
    active_ = false;
    decoder_->close();
    std::uint32_t crc = lastCrc_, size = lastSize_;
    const std::size_t trailer = offset_ + bytesRead;
    if (complete && trailer + kTrailerBytes <= data_.size()) {
        crc = common::le32(&data_[trailer]);
        size = common::le32(&data_[trailer + 4]);
        offset_ = trailer + kTrailerBytes;
        if (offset_ >= data_.size()) done_ = true;
    } else {
        done_ = true;
    }
    if (produced_ > 0 && crc_ != crc)
        ui_.showMessage(common::MessageKind::Plain, kTitle, "CRC calculation failed");
    else if (produced_ == 0 && crc != 0)
        ui_.showMessage(common::MessageKind::Plain, kTitle, "CRC error");
    if (static_cast<std::uint32_t>(produced_) != size)
        ui_.showMessage(common::MessageKind::Plain, kTitle, "Error in decompressed size");
}

} // namespace readers
