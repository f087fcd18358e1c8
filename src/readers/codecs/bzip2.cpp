/*
 * Turns bzip2 input held in memory into plain bytes, a buffer at a time, through libbz2. Each
 * decode call resumes at the shared input offset, opens a stream if none is open, and loops until
 * it has output, an error or the end. The libbz2 state stays open between calls, so a stream may
 * span many of them.
 */
#include "readers/codecs/bzip2.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>

namespace readers::codecs {

namespace {

class Bzip2Decoder final : public StreamDecoder {
public:
    explicit Bzip2Decoder(std::span<const std::uint8_t> input) : StreamDecoder(input) {}
    ~Bzip2Decoder() override {
        // Only an open stream holds libbz2 memory; one that reached its end was already released
        // in decode.
        if (open_) BZ2_bzDecompressEnd(&stream_);
    }

protected:
    long long decode(std::uint8_t* out, std::size_t capacity) override {
        std::size_t produced = 0;
        while (produced == 0) {
            if (!open_) {
                // pbzip2 and `cat` give several streams one after another; anything else after
                // the last one is not bzip2 data and ends the file, as bzip2 -d takes it.
                const auto rest = input_.subspan(static_cast<std::size_t>(consumed_));
                if (rest.size() < 4 || rest[0] != 'B' || rest[1] != 'Z' || rest[2] != 'h') {
                    if (streams_ == 0) return fail("not bzip2 data");
                    return finish();
                }
                // Zeroed allocator fields make libbz2 use malloc and free, and no state carries
                // over from the stream before.
                stream_ = bz_stream{};
                if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) return fail("out of memory");
                open_ = true;
                streamStart_ = consumed_;
            }
            const auto rest = input_.subspan(static_cast<std::size_t>(consumed_));
            // libbz2 counts in 32-bit unsigned, so a call is offered at most 1 GiB: with 3 GiB
            // left, inChunk is 1 GiB.
            const unsigned inChunk = static_cast<unsigned>(std::min<std::size_t>(rest.size(), 1u << 30));
            const unsigned outChunk = static_cast<unsigned>(std::min<std::size_t>(capacity - produced, 1u << 30));
            stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(rest.data()));
            stream_.avail_in = inChunk;
            stream_.next_out = reinterpret_cast<char*>(out + produced);
            stream_.avail_out = outChunk;
            const int ret = BZ2_bzDecompress(&stream_);
            // libbz2 lowers avail_in by what it read: 1000 offered and 200 left moves the offset
            // by 800.
            consumed_ += inChunk - stream_.avail_in;
            produced += outChunk - stream_.avail_out;
            if (ret == BZ_STREAM_END) {
                BZ2_bzDecompressEnd(&stream_);
                open_ = false;
                ++streams_;
                // The stream's combined CRC matched: everything up to here is confirmed.
                markChecked(produced);
                // An empty stream leaves produced at 0, so the loop tries the next one; otherwise
                // the bytes go out first.
                continue;
            }
            if (ret == BZ_DATA_ERROR) return fail("the compressed data is corrupt (a block's CRC or its coding)");
            if (ret == BZ_DATA_ERROR_MAGIC) return fail("not bzip2 data");
            if (ret == BZ_MEM_ERROR) return fail("out of memory");
            if (ret != BZ_OK) return fail("libbz2 error " + std::to_string(ret));
            // Output made before a cut is returned first; the next call, with no input left, gets
            // here.
            if (produced == 0 && stream_.avail_in == 0 && consumed_ >= input_.size())
                return fail("the compressed data ends too early");
        }
        return static_cast<long long>(produced);
    }

private:
    bz_stream stream_{};
    bool open_ = false;
    std::uint64_t streams_ = 0, streamStart_ = 0;
};

} // namespace

std::unique_ptr<StreamDecoder> makeBzip2Decoder(std::span<const std::uint8_t> input) {
    return std::make_unique<Bzip2Decoder>(input);
}

} // namespace readers::codecs
