// libFuzzer target for `Mod_Inflate64`. The first byte picks the mode (Deflate64, output room,
// whole buffer or streaming); the rest is a raw stream. Where zlib also decodes a plain Deflate
// stream to its end, both must give the same bytes.
#include "readers/inflate64.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    const std::span<const std::uint8_t> in(data + 1, size - 1);
    const bool deflate64 = (mode & 1) != 0;
    const std::size_t room = (mode & 2) ? std::size_t(1) << 20 : std::size_t(mode >> 2) * 64;
    static readers::Inflater inflater;

    std::vector<std::uint8_t> out(room);
    readers::InflateResult result;
    if (mode & 0x80) {
        inflater.start(in, deflate64, room);
        std::size_t at = 0;
        for (auto chunk = inflater.next(); !chunk.empty(); chunk = inflater.next()) {
            if (at + chunk.size() > room) std::abort();
            std::memcpy(out.data() + at, chunk.data(), chunk.size());
            at += chunk.size();
        }
        result = inflater.result();
        if (result.bytesWritten != at) std::abort();
    } else {
        result = inflater.decode(in, out, deflate64);
    }
    if (result.bytesWritten > room || result.bytesRead > in.size()) std::abort();

    if (!deflate64 && result.stop == readers::InflateStop::Finished && result.code == 0) {
        std::vector<std::uint8_t> reference(room + 1);
        z_stream z{};
        if (inflateInit2(&z, -15) != Z_OK) return 0;
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = uInt(in.size());
        z.next_out = reference.data();
        z.avail_out = uInt(reference.size());
        const int rc = inflate(&z, Z_FINISH);
        if (rc == Z_STREAM_END &&
            (z.total_out != result.bytesWritten ||
             (z.total_out != 0 && std::memcmp(reference.data(), out.data(), z.total_out) != 0))) {
            std::fprintf(stderr, "differs from zlib\n");
            std::abort();
        }
        inflateEnd(&z);
    }
    return 0;
}
