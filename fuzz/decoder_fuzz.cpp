// libFuzzer target for one decoder of the old archive kinds (chosen at build time by
// FUZZ_DECODER): the first byte picks the variant where a decoder has several, the next two the
// size the entry claims, the rest is the packed data. Every run must end within the claimed size,
// with or without an error, and never read or write outside its buffers.
#include "readers/arc_decoder.h"
#include "readers/lzh_decoder.h"

#include <array>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<readers::EntryDecoder> make(std::uint8_t pick, readers::ByteSource& source, std::uint64_t size) {
    using readers::LzMethod;
#if FUZZ_DECODER == 1 // the static Huffman blocks of -lh4- to -lh7- and ARJ 1-3
    static constexpr std::array<LzMethod, 5> kMethods = {LzMethod::Lh4, LzMethod::Lh5, LzMethod::Lh6, LzMethod::Lh7,
                                                         LzMethod::Arj};
    return readers::makeLzDecoder(kMethods[pick % kMethods.size()], source, size);
#elif FUZZ_DECODER == 2
    (void)pick;
    return readers::makeLzDecoder(LzMethod::Lh1, source, size);
#elif FUZZ_DECODER == 3
    return readers::makeLzDecoder(pick % 2 ? LzMethod::Lzs : LzMethod::Lz5, source, size);
#elif FUZZ_DECODER == 4
    (void)pick;
    return readers::makeLzDecoder(LzMethod::Arj4, source, size);
#else // ARC methods 1 to 9
    return readers::makeArcDecoder(1 + pick % 9, source, size);
#endif
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint64_t claimed = std::uint64_t(data[1]) << 8 | data[2];
    readers::MemorySource source({data + 3, size - 3});
    auto decoder = make(data[0], source, claimed * 16);
    if (!decoder) return 0;
    std::array<std::uint8_t, 1000> piece{};
    std::uint64_t total = 0;
    for (std::size_t n; (n = decoder->read(piece.data(), piece.size())) > 0;) total += n;
    if (total > claimed * 16) std::abort();
    return 0;
}
