#pragma once
// bzip2 through libbz2: concatenated streams (pbzip2, cat) in turn.
#include "readers/codecs/stream_decoder.h"

namespace readers::codecs {

std::unique_ptr<StreamDecoder> makeBzip2Decoder(std::span<const std::uint8_t> input);

} // namespace readers::codecs
