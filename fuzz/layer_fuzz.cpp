// libFuzzer target for one decompression layer (FUZZ_LAYER, a `readers::codecs::Layer` number):
// the input is the compressed stream, decoded to its end or its first fault in pieces of
// varying size. The decoded bytes are capped so that a stream that expands without end stays a
// short run.
#include "readers/codecs/stream_decoder.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using readers::codecs::Layer;
    constexpr std::uint64_t kOutputCap = std::uint64_t(64) << 20;
    auto decoder = readers::codecs::makeDecoder(static_cast<Layer>(FUZZ_LAYER), {data, size});
    if (!decoder) std::abort();
    std::vector<std::uint8_t> out(70000);
    std::size_t piece = size % 2 ? 1 : out.size();
    for (;;) {
        const long long got = decoder->read(out.data(), piece);
        if (got < 0) {
            if (decoder->damage().empty()) std::abort(); // a fault always has its reason
            break;
        }
        if (got == 0 || decoder->produced() > kOutputCap) break;
        if (static_cast<std::size_t>(got) > piece || decoder->consumed() > size) std::abort();
        piece = piece % out.size() + 1 + static_cast<std::size_t>(got) % 4093;
        if (piece > out.size()) piece = out.size();
    }
    if (decoder->checked() > decoder->produced()) std::abort();
    return 0;
}
