#include "readers/gzip_member.h"

#include "common/bytes.h"
#include "common/crc32.h"
#include "readers/codecs/parallel_inflate.h"
#include "readers/inflate64.h"
#include "readers/host_system.h"
#include "readers/zip_crypto.h"

#include <array>
#include <algorithm>
#include <cstring>

namespace readers {

namespace {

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

bool decryptGzipData(const std::array<std::uint8_t, 12>& encryptionHeader, std::vector<std::uint8_t>& data,
                     const std::string& password, std::uint32_t crc) {
    std::array<std::uint8_t, 12> header = encryptionHeader;
    Cls_Encrypt cipher;
    cipher.ZipPrepareKey(header, password);
    if (header[11] != static_cast<std::uint8_t>(crc >> 24)) return false;
    const std::size_t encrypted = data.size() > kTrailerBytes ? data.size() - kTrailerBytes : 0;
    cipher.ZipDecryptArray(std::span<std::uint8_t>(data.data(), encrypted));
    return true;
}

struct MemberStream::Decoder {
    Inflater sequential;
    codecs::DeflateStream inflater{sequential};
    std::span<const std::uint8_t> pending; ///< decoded bytes not yet handed out
};

MemberStream::MemberStream(std::span<const std::uint8_t> data, std::uint32_t lastCrc, std::uint32_t lastSize,
                           common::Interaction& ui)
    : data_(data), lastCrc_(lastCrc), lastSize_(lastSize), ui_(ui), decoder_(std::make_unique<Decoder>()) {}

MemberStream::~MemberStream() = default;

long long MemberStream::produce(std::uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        if (failed_) return -1;
        auto& pending = decoder_->pending;
        if (!pending.empty()) {
            std::size_t take = std::min(capacity, pending.size());
            std::memcpy(buffer, pending.data(), take);
            pending = pending.subspan(take);
            return static_cast<long long>(take);
        }
        if (!active_) {
            if (done_) return 0;
            if (!startNextMember()) continue;
        }
        auto chunk = decoder_->inflater.next();
        if (chunk.empty()) {
            const InflateResult& result = decoder_->inflater.result();
            if (auto message = inflateMessage(result); !message.empty() || result.failed()) {
                fault_ = message.empty() ? std::string("the data cannot be decoded") : std::string(message);
                failed_ = true;
                return -1;
            }
            finishMember(result.stop == InflateStop::Finished, result.bytesRead);
            continue;
        }
        crc_ = common::crc32Update(crc_, chunk.data(), chunk.size());
        produced_ += chunk.size();
        pending = chunk;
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
    // No size a header states limits the output: only what the input can decode to.
    auto input = data_.subspan(offset_);
    decoder_->inflater.start(input, false, inflateBound(input.size(), false));
    active_ = true;
    return true;
}

void MemberStream::finishMember(bool complete, std::size_t bytesRead) {
    active_ = false;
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
    // A member that does not match its trailer fails the whole output: no damaged file is left.
    if (produced_ > 0 && crc_ != crc) fault_ = "CRC calculation failed";
    else if (produced_ == 0 && crc != 0) fault_ = "CRC error";
    else if (static_cast<std::uint32_t>(produced_) != size) fault_ = "Error in decompressed size";
    if (!fault_.empty()) failed_ = true;
}

std::string gzipSystem(std::uint8_t os) {
    static constexpr std::array<const char*, 4> kLater = {"Tops-20", "NTFS filesystem", "QDos", "Acorn Risc"};
    return hostSystemName(os, kLater);
}

} // namespace readers
