#include "readers/codecs/zip_lzma.h"
#include "readers/codecs/zip_xz.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

namespace readers::codecs {

namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kPropertiesSize = 5;

/// The read loop of both liblzma-backed methods; `kind` names the data in messages.
class LiblzmaDecoder : public ZipDecoder {
public:
    ~LiblzmaDecoder() override { lzma_end(&stream_); }
    LiblzmaDecoder(const LiblzmaDecoder&) = delete;
    LiblzmaDecoder& operator=(const LiblzmaDecoder&) = delete;

    long long read(std::uint8_t* out, std::size_t capacity) override {
        if (done_) return 0;
        if (!started_) {
            started_ = true;
            ready_ = start();
        }
        if (!ready_) return -1; // error() says why, on every call
        stream_.next_out = out;
        stream_.avail_out = capacity;
        while (stream_.avail_out > 0) {
            const bool more = refill();
            if (!more && stream_.avail_out < capacity) break;
            stream_.next_in = pending_.data();
            stream_.avail_in = pending_.size();
            const lzma_ret r = lzma_code(&stream_, more ? LZMA_RUN : LZMA_FINISH);
            pending_ = pending_.subspan(pending_.size() - stream_.avail_in);
            if (r == LZMA_STREAM_END) {
                done_ = true;
                break;
            }
            if (r == LZMA_MEM_ERROR) return fail("out of memory");
            if (r == LZMA_MEMLIMIT_ERROR)
                return fail(std::string("the ") + kind_ + " data asks for more memory than an entry of its size needs");
            if (r != LZMA_OK) return fail(std::string("the ") + kind_ + (more ? " data is damaged" : " data ends early"));
        }
        return static_cast<long long>(capacity - stream_.avail_out);
    }

protected:
    LiblzmaDecoder(PackedSource& in, const char* kind) : ZipDecoder(in), kind_(kind) {}
    /// Sets up `stream_` before the first read; false (with the reason) when it cannot.
    virtual bool start() = 0;

    lzma_stream stream_ = LZMA_STREAM_INIT;

private:
    const char* kind_;
    bool started_ = false, ready_ = false, done_ = false;
};

class LzmaDecoder final : public LiblzmaDecoder {
public:
    LzmaDecoder(PackedSource& in, std::uint64_t size, bool endMarker)
        : LiblzmaDecoder(in, "LZMA"), size_(size), endMarker_(endMarker) {}

private:
    /// Reads ZIP's LZMA header and sets up the raw decoder from its properties.
    bool start() override {
        std::array<std::uint8_t, kHeaderSize + kPropertiesSize> head{};
        std::size_t got = 0;
        while (got < head.size() && refill()) {
            const std::size_t n = std::min(head.size() - got, pending_.size());
            std::copy_n(pending_.begin(), n, head.begin() + std::ptrdiff_t(got));
            pending_ = pending_.subspan(n);
            got += n;
        }
        if (got < head.size()) return refuse("the LZMA header is cut short");
        if ((head[2] | head[3] << 8) != kPropertiesSize) return refuse("the LZMA properties are not 5 bytes");
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, head.data() + kHeaderSize, kPropertiesSize) != LZMA_OK)
            return refuse("the LZMA properties are not valid");
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        // No copy reaches further back than the entry is long: a dictionary claimed larger (up to
        // 4 GiB) is never needed and never allocated.
        options->dict_size = std::uint32_t(std::min<std::uint64_t>(options->dict_size, std::max<std::uint64_t>(size_, LZMA_DICT_SIZE_MIN)));
        // The size from the directory ends the stream; an end marker right there is welcome too.
        filters[0].id = LZMA_FILTER_LZMA1EXT;
        options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        const std::uint64_t size = endMarker_ && size_ == 0 ? UINT64_MAX : size_;
        options->ext_size_low = static_cast<std::uint32_t>(size);
        options->ext_size_high = static_cast<std::uint32_t>(size >> 32);
        const lzma_ret r = lzma_raw_decoder(&stream_, filters);
        std::free(options);
        if (r != LZMA_OK) return refuse(r == LZMA_MEM_ERROR ? "out of memory" : "the LZMA properties are not valid");
        return true;
    }

    std::uint64_t size_;
    bool endMarker_;
};

class XzDecoder final : public LiblzmaDecoder {
public:
    XzDecoder(PackedSource& in, std::uint64_t size) : LiblzmaDecoder(in, "XZ"), size_(size) {}

private:
    bool start() override {
        // The dictionary an entry can use is at most its own size; the rest is the decoder's.
        const std::uint64_t limit = std::min<std::uint64_t>(size_, std::uint64_t(1) << 32) + (std::uint64_t(64) << 20);
        if (lzma_stream_decoder(&stream_, limit, LZMA_CONCATENATED) != LZMA_OK) return refuse("out of memory");
        return true;
    }

    std::uint64_t size_;
};

} // namespace

std::unique_ptr<ZipDecoder> makeZipLzmaDecoder(PackedSource& in, std::uint64_t size, bool endMarker) {
    return std::make_unique<LzmaDecoder>(in, size, endMarker);
}

std::unique_ptr<ZipDecoder> makeZipXzDecoder(PackedSource& in, std::uint64_t size) {
    return std::make_unique<XzDecoder>(in, size);
}

} // namespace readers::codecs
