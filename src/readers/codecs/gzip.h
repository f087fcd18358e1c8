#pragma once
// gzip (RFC 1952) through our own inflate: every member in turn, each checked against its trailer.
#include "readers/codecs/stream_decoder.h"

namespace readers::codecs {

std::unique_ptr<StreamDecoder> makeGzipDecoder(std::span<const std::uint8_t> input);

} // namespace readers::codecs
