#pragma once
// Zstandard (ZIP method 93, and 20 as early writers numbered it) through libzstd; frames joined.
#include "readers/codecs/zip_codec.h"

namespace readers::codecs {
std::unique_ptr<ZipDecoder> makeZipZstdDecoder(PackedSource& in);
}
