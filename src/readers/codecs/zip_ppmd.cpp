/*
 * Decodes a PPMd entry by presenting it to libarchive as a ZIP of one entry. The first read opens
 * the archive, whose callback supplies the built header and then the source's pieces; later reads
 * draw decoded bytes from the same archive, which calls back when it wants more input. Pieces come
 * straight from the source, so pending_ and refill play no part here.
 */
#include "readers/codecs/zip_ppmd.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <string>

namespace readers::codecs {

namespace {

// Low byte first, as ZIP requires on any host: 0x0102 is appended as 02 01.
void put16(std::string& s, unsigned v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
void put64(std::string& s, std::uint64_t v) {
    put32(s, std::uint32_t(v));
    put32(s, std::uint32_t(v >> 32));
}

/// A local header for the entry alone: its method, CRC and sizes (ZIP64 when they need it), a
/// one-letter name, no encryption and no data descriptor.
std::string localHeader(const ZipStreamEntry& e) {
    // 0xFFFFFFFF is itself the ZIP64 marker in a 32-bit field, so a size equal to it already needs
    // the wide form.
    const bool wide = e.size >= 0xFFFFFFFFu || e.packed >= 0xFFFFFFFFu;
    std::string h;
    put32(h, 0x04034B50);
    put16(h, 63);
    // Keeps bits 1 and 2 alone, so that the encryption bit (0) and the data descriptor bit (3) are
    // cleared: 0x000B becomes 0x0002.
    put16(h, e.flags & 0x0006u);
    put16(h, e.method);
    put16(h, 0);
    put16(h, 0x21);
    put32(h, e.crc);
    put32(h, wide ? 0xFFFFFFFFu : std::uint32_t(e.packed));
    put32(h, wide ? 0xFFFFFFFFu : std::uint32_t(e.size));
    put16(h, 1);
    // The extra field takes 20 bytes: 2 for its tag, 2 for its length and 16 for the two sizes.
    put16(h, wide ? 20 : 0);
    h += 'x';
    if (wide) {
        put16(h, 1);
        put16(h, 16);
        // ZIP64 puts the uncompressed size first, the reverse of the 32-bit fields above.
        put64(h, e.size);
        put64(h, e.packed);
    }
    return h;
}

class PpmdDecoder final : public ZipDecoder {
public:
    PpmdDecoder(PackedSource& in, const ZipStreamEntry& entry) : ZipDecoder(in), header_(localHeader(entry)) {}
    ~PpmdDecoder() override {
        if (archive_) archive_read_free(archive_);
    }
    PpmdDecoder(const PpmdDecoder&) = delete;
    PpmdDecoder& operator=(const PpmdDecoder&) = delete;

    long long read(std::uint8_t* out, std::size_t capacity) override {
        if (done_) return 0;
        if (!archive_ && !open()) return -1;
        std::size_t filled = 0;
        while (filled < capacity) {
            // libarchive may give fewer bytes than asked for, hence the loop; only 0 marks the end
            // of the entry.
            const la_ssize_t n = archive_read_data(archive_, out + filled, capacity - filled);
            if (n < 0) {
                const char* why = archive_error_string(archive_);
                return fail(std::string("the PPMd data is damaged") + (why ? std::string(": ") + why : std::string()));
            }
            if (n == 0) {
                done_ = true;
                break;
            }
            filled += std::size_t(n);
        }
        return static_cast<long long>(filled);
    }

private:
    static la_ssize_t supply(struct archive*, void* self, const void** buffer) {
        auto* d = static_cast<PpmdDecoder*>(self);
        // libarchive uses the buffer until it calls again, so the header has to live in a member,
        // and a piece that stays valid until the next call is enough.
        if (!d->headerGiven_) {
            d->headerGiven_ = true;
            *buffer = d->header_.data();
            return la_ssize_t(d->header_.size());
        }
        const auto piece = d->in_.next();
        *buffer = piece.data();
        // An empty piece gives 0, which libarchive takes as the end of the input.
        return la_ssize_t(piece.size());
    }

    bool open() {
        archive_ = archive_read_new();
        if (!archive_) return refuse("out of memory");
        archive_read_support_format_zip_streamable(archive_);
        // The caller checks the CRC (an AE-2 entry stores none): libarchive need not.
        archive_read_set_format_option(archive_, "zip", "ignorecrc32", "1");
        // libarchive keeps this pointer for its callback, so the object must stay at one address
        // while the archive is open.
        if (archive_read_open(archive_, this, nullptr, &PpmdDecoder::supply, nullptr) != ARCHIVE_OK)
            return refuse("the PPMd data cannot be read");
        struct archive_entry* entry = nullptr;
        if (archive_read_next_header(archive_, &entry) != ARCHIVE_OK) {
            const char* why = archive_error_string(archive_);
            return refuse(std::string("the PPMd data cannot be read") + (why ? std::string(": ") + why : std::string()));
        }
        return true;
    }

    std::string header_;
    struct archive* archive_ = nullptr;
    bool headerGiven_ = false, done_ = false;
};

} // namespace

std::unique_ptr<ZipDecoder> makeZipPpmdDecoder(PackedSource& in, const ZipStreamEntry& entry) {
    return std::make_unique<PpmdDecoder>(in, entry);
}

} // namespace readers::codecs
