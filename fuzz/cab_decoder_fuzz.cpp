// libFuzzer target for one Cabinet folder decoder (chosen at build time by FUZZ_CAB_METHOD: 1
// MSZIP, 2 LZX, 3 Quantum): the first byte picks the window, then each data block is two bytes of
// packed length, two of stated size and its packed bytes. Every block must end filled or with a
// reason, never reading or writing outside its buffers.
#include "readers/cab_decoders.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::unique_ptr<readers::CabBlockDecoder> decoder;
#if FUZZ_CAB_METHOD == 1
    decoder = readers::makeMszipDecoder();
#elif FUZZ_CAB_METHOD == 2
    decoder = readers::makeLzxDecoder(15 + data[0] % 7);
#else
    decoder = readers::makeQuantumDecoder(10 + data[0] % 12);
#endif
    std::size_t at = 1;
    std::vector<std::uint8_t> out;
    while (at + 4 <= size) {
        const std::size_t packed = std::size_t(data[at]) | std::size_t(data[at + 1]) << 8;
        const std::size_t stated = (std::size_t(data[at + 2]) | std::size_t(data[at + 3]) << 8) % (readers::kCabBlockBytes + 1);
        at += 4;
        const std::size_t n = std::min(packed, size - at);
        out.assign(stated, 0);
        if (decoder->decodeBlock({data + at, n}, out) != nullptr) break;
        at += n;
    }
    return 0;
}
