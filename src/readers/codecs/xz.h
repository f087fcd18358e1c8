#pragma once
// xz (multi-block streams on every core with liblzma's threaded decoder; concatenated streams)
// and lzma-alone (.lzma), both through liblzma.
#include "readers/codecs/stream_decoder.h"

#include <lzma.h>

namespace readers::codecs {

std::unique_ptr<StreamDecoder> makeXzDecoder(std::span<const std::uint8_t> input);
std::unique_ptr<StreamDecoder> makeLzmaAloneDecoder(std::span<const std::uint8_t> input);

namespace detail {
/// The liblzma loop the xz, lzma-alone and lzip decoders share; `setup` starts liblzma's decoder
/// on the stream and returns its result; `aheadBytes` is what it may hold for blocks decoded ahead.
std::unique_ptr<StreamDecoder> makeLiblzmaDecoder(std::span<const std::uint8_t> input, lzma_ret (*setup)(lzma_stream*),
                                                  std::uint64_t aheadBytes = 0);
/// The most memory any liblzma decoder here may use.
std::uint64_t liblzmaMemoryLimit();
} // namespace detail

} // namespace readers::codecs
