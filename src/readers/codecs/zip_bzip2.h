#pragma once
// BZip2 (ZIP method 12) through libbz2.
#include "readers/codecs/zip_codec.h"

namespace readers::codecs {
std::unique_ptr<ZipDecoder> makeZipBzip2Decoder(PackedSource& in);
}
