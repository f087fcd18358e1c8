#pragma once
// XZ (ZIP method 95): a whole .xz stream, through liblzma (decoded in zip_lzma.cpp beside LZMA).
#include "readers/codecs/zip_codec.h"

namespace readers::codecs {
/// `size` (the entry's) bounds the memory the stream's headers may ask for.
std::unique_ptr<ZipDecoder> makeZipXzDecoder(PackedSource& in, std::uint64_t size);
}
