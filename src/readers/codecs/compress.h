#pragma once
// Unix compress (.Z): the LZW of compress(1), codes of 9 to 16 bits, with or without block mode.
#include "readers/codecs/stream_decoder.h"

namespace readers::codecs {

std::unique_ptr<StreamDecoder> makeCompressDecoder(std::span<const std::uint8_t> input);

} // namespace readers::codecs
