#pragma once
// LZ4 frame format through liblz4: frames in turn, skippable frames passed over.
#include "readers/codecs/stream_decoder.h"

namespace readers::codecs {

std::unique_ptr<StreamDecoder> makeLz4Decoder(std::span<const std::uint8_t> input);

} // namespace readers::codecs
