#pragma once
// LZ4 through liblz4: frames in turn, skippable frames passed over, and the legacy format
// (`lz4 -l`: independent blocks of 8 MiB, no checksum) through its block decoder.
#include "readers/codecs/stream_decoder.h"

namespace readers::codecs {

std::unique_ptr<StreamDecoder> makeLz4Decoder(std::span<const std::uint8_t> input);

} // namespace readers::codecs
