#pragma once
// Deflate fed in pieces, through zlib: for entries whose packed bytes cannot be seen whole (a
// WinZip AES entry decrypted as it passes, an entry spread over the parts of a split archive).
#include "readers/codecs/zip_codec.h"

namespace readers::codecs {
std::unique_ptr<ZipDecoder> makeZipDeflateDecoder(PackedSource& in);
}
