// Stand-in until the ZIP reader is built into this library: ZIP archives are not recognised.
#include "readers/reader.h"

namespace readers {

std::unique_ptr<ForeignReader> makeZipReader(CurrentArchive&) { return nullptr; }

} // namespace readers
