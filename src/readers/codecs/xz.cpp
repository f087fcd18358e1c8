#include "readers/codecs/xz.h"

#include "common/pipeline.h"

#include <algorithm>
#include <thread>

namespace readers::codecs {

namespace {

/// What the threaded decoder may hold for its blocks before it decodes on fewer threads: two
/// blocks of xz -6 (24 MiB out, their input and the 8 MiB dictionary each), so that two cores
/// decode side by side; smaller blocks run on more threads. A stream whose blocks need more
/// (xz -9) is decoded on the reader's thread. The extraction pipeline's budget shrinks to make
/// room for it.
constexpr std::uint64_t kThreadMemoryBytes = std::uint64_t(72) << 20;
/// No stream may need more than this: xz -9's 64 MiB dictionary fits, a forged 4 GiB one does not.
constexpr std::uint64_t kDecoderMemoryBytes = std::uint64_t(128) << 20;

class LiblzmaDecoder final : public StreamDecoder {
public:
    LiblzmaDecoder(std::span<const std::uint8_t> input, lzma_ret (*setup)(lzma_stream*), std::uint64_t ahead)
        : StreamDecoder(input), ahead_(ahead) {
        setup_ = setup(&stream_);
        stream_.next_in = input.data();
        stream_.avail_in = input.size();
    }
    ~LiblzmaDecoder() override { lzma_end(&stream_); }
    std::uint64_t aheadBytes() const override { return ahead_; }

protected:
    long long decode(std::uint8_t* out, std::size_t capacity) override {
        if (setup_ != LZMA_OK) return fail(reason(setup_));
        stream_.next_out = out;
        stream_.avail_out = capacity;
        for (;;) {
            // All the input is there from the start: finishing lets concatenated streams end.
            const lzma_ret ret = lzma_code(&stream_, LZMA_FINISH);
            consumed_ = stream_.total_in;
            const std::size_t produced = capacity - stream_.avail_out;
            if (ret == LZMA_STREAM_END) return finishAfter(produced);
            if (ret != LZMA_OK) return fail(reason(ret));
            if (produced > 0) return static_cast<long long>(produced);
        }
    }

private:
    static std::string reason(lzma_ret ret) {
        switch (ret) {
        case LZMA_BUF_ERROR: return "the compressed data ends too early";
        case LZMA_DATA_ERROR: return "the compressed data is corrupt";
        case LZMA_FORMAT_ERROR: return "the data is not in the format its header names";
        case LZMA_OPTIONS_ERROR: return "the stream uses options this decoder does not support";
        case LZMA_MEM_ERROR: return "out of memory";
        case LZMA_MEMLIMIT_ERROR: return "the stream needs more memory than allowed";
        case LZMA_UNSUPPORTED_CHECK: return "the stream's integrity check is of an unknown kind";
        default: return "liblzma error " + std::to_string(static_cast<int>(ret));
        }
    }

    lzma_stream stream_ = LZMA_STREAM_INIT;
    lzma_ret setup_ = LZMA_PROG_ERROR;
    std::uint64_t ahead_;
};

lzma_ret setupXz(lzma_stream* stream) {
    lzma_mt mt{};
    mt.flags = LZMA_CONCATENATED;
    mt.threads = common::usableCores();
    mt.timeout = 0;
    mt.memlimit_threading = kThreadMemoryBytes;
    mt.memlimit_stop = kDecoderMemoryBytes;
    return lzma_stream_decoder_mt(stream, &mt);
}

lzma_ret setupLzmaAlone(lzma_stream* stream) { return lzma_alone_decoder(stream, kDecoderMemoryBytes); }

} // namespace

namespace detail {
std::uint64_t liblzmaMemoryLimit() { return kDecoderMemoryBytes; }

std::unique_ptr<StreamDecoder> makeLiblzmaDecoder(std::span<const std::uint8_t> input, lzma_ret (*setup)(lzma_stream*),
                                                  std::uint64_t aheadBytes) {
    return std::make_unique<LiblzmaDecoder>(input, setup, aheadBytes);
}
} // namespace detail

std::unique_ptr<StreamDecoder> makeXzDecoder(std::span<const std::uint8_t> input) {
    return detail::makeLiblzmaDecoder(input, &setupXz, kThreadMemoryBytes);
}

std::unique_ptr<StreamDecoder> makeLzmaAloneDecoder(std::span<const std::uint8_t> input) {
    return detail::makeLiblzmaDecoder(input, &setupLzmaAlone);
}

} // namespace readers::codecs
