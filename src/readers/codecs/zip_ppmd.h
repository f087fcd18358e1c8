#pragma once
// PPMd variant H (ZIP method 98) through libarchive's ZIP support: the entry's packed bytes are
// handed to it behind a local header of their own, so that it decodes one entry and nothing else.
#include "readers/codecs/zip_codec.h"

namespace readers::codecs {
std::unique_ptr<ZipDecoder> makeZipPpmdDecoder(PackedSource& in, const ZipStreamEntry& entry);
}
