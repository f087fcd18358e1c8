#pragma once
// LZMA (ZIP method 14) through liblzma's raw LZMA1 decoder. The packed bytes start with ZIP's
// header: the encoder's version (2 bytes), the size of the properties (2 bytes, 5), then the
// 5 property bytes. General-purpose bit 1 says an end marker follows the data.
#include "readers/codecs/zip_codec.h"

namespace readers::codecs {
std::unique_ptr<ZipDecoder> makeZipLzmaDecoder(PackedSource& in, std::uint64_t size, bool endMarker);
}
