#pragma once
// Zstandard through libzstd: frames in turn, skippable frames passed over.
#include "readers/codecs/stream_decoder.h"

namespace readers::codecs {

std::unique_ptr<StreamDecoder> makeZstdDecoder(std::span<const std::uint8_t> input);

} // namespace readers::codecs
