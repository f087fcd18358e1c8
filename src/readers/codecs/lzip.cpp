/*
 * Decodes lzip input by giving the shared liblzma decoder a setup function that selects the format
 * and its memory limit.
 */
#include "readers/codecs/lzip.h"

#include "readers/codecs/xz.h"

namespace readers::codecs {

namespace {
lzma_ret setupLzip(lzma_stream* stream) { return lzma_lzip_decoder(stream, detail::liblzmaMemoryLimit(), LZMA_CONCATENATED); }
} // namespace

std::unique_ptr<StreamDecoder> makeLzipDecoder(std::span<const std::uint8_t> input) {
    return detail::makeLiblzmaDecoder(input, &setupLzip);
}

} // namespace readers::codecs
