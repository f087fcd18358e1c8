// libFuzzer target for the parallel Deflate decoder: it must end exactly as `Inflater` does (the
// same bytes, the same stop and code, the same bytes read). The first byte picks the chunk size
// (from 1 KiB), the workers and the output limit; a gzip header after it is skipped, so that gzip
// files make good seeds.
#include "readers/codecs/parallel_inflate.h"
#include "readers/gzip_member.h"
#include "readers/inflate64.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    std::span<const std::uint8_t> in(data + 1, size - 1);
    if (in.size() >= 2 && in[0] == 0x1F && in[1] == 0x8B) {
        const readers::GzipHeader h = readers::parseGzipHeader(in);
        if (h.complete) in = in.subspan(h.dataOffset);
    }
    const std::size_t chunk = 1024 + std::size_t(mode & 7) * 777;
    const unsigned workers = 1 + ((mode >> 3) & 3);
    const std::uint64_t limit = (mode & 0x20) ? std::uint64_t(4) << 20 : std::uint64_t(1 + (mode >> 6)) * 20000;

    static readers::Inflater inflater;
    inflater.start(in, false, limit);
    std::vector<std::uint8_t> expected;
    for (auto c = inflater.next(); !c.empty(); c = inflater.next()) expected.insert(expected.end(), c.begin(), c.end());
    const readers::InflateResult a = inflater.result();

    readers::codecs::ParallelInflater parallel(workers, chunk);
    parallel.start(in, limit);
    std::vector<std::uint8_t> got;
    for (auto c = parallel.next(); !c.empty(); c = parallel.next()) {
        got.insert(got.end(), c.begin(), c.end());
        if (got.size() > limit) std::abort();
    }
    const readers::InflateResult b = parallel.result();
    if (got != expected || a.stop != b.stop || a.code != b.code || a.bytesRead != b.bytesRead ||
        a.bytesWritten != b.bytesWritten) {
        std::fprintf(stderr, "the parallel decoder differs: %zu against %zu bytes, stop %d against %d\n", got.size(),
                     expected.size(), int(b.stop), int(a.stop));
        std::abort();
    }
    return 0;
}
