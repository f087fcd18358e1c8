#pragma once
// XZ (ZIP method 95): a whole .xz stream, through liblzma.
#include "readers/codecs/zip_codec.h"

namespace readers::codecs {
std::unique_ptr<ZipDecoder> makeZipXzDecoder(PackedSource& in);
}
