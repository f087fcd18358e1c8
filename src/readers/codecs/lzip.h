#pragma once
// lzip (.lz) through liblzma's lzip decoder (liblzma 5.4 and later): concatenated members.
#include "readers/codecs/stream_decoder.h"

namespace readers::codecs {

std::unique_ptr<StreamDecoder> makeLzipDecoder(std::span<const std::uint8_t> input);

} // namespace readers::codecs
