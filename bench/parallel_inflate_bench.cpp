// One large gzip member decoded by the parallel Deflate decoder at several worker counts, against
// our own one-worker decode (`Inflater`, streaming) and libdeflate's whole-buffer decode (as
// libdeflate-gunzip does it); each checked by CRC-32 and size. Prints MB/s and the ratios.
//
//   parallel_inflate_bench FILE.gz [--rounds 3] [--workers 2,4] [--chunk KIB]
#include "common/crc32.h"
#include "readers/codecs/parallel_inflate.h"
#include "readers/gzip_member.h"
#include "readers/inflate64.h"

#include <libdeflate.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

/// Processor seconds (user and system) the process has used.
double cpuSeconds() {
    // RUSAGE_SELF sums all threads of the process, so the workers' time counts too. Seconds and
    // microseconds are added separately: 2 s and 500000 µs give 2.5.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Returns the shortest wall-clock time of the rounds, in seconds, since the fastest run is the one
// least disturbed by other load. The first round replaces the huge starting value.
double best(int rounds, const std::function<void()>& run) {
    double b = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        b = std::min(b, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return b;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.gz [--rounds N] [--workers 2,4] [--chunk KIB]\n", argv[0]);
        return 2;
    }
    int rounds = 3;
    std::vector<unsigned> workerCounts = {2, 4};
    std::size_t chunk = readers::codecs::kParallelInflateChunkBytes;
    // Options are read as name and value pairs. A last name without a value is not looked at, and
    // an unknown name is skipped together with its value.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
        // The value is in KiB, so 512 becomes 524288 bytes.
        if (!std::strcmp(argv[i], "--chunk")) chunk = std::size_t(std::strtoul(argv[i + 1], nullptr, 10)) << 10;
        if (!std::strcmp(argv[i], "--workers")) {
            // A given list replaces the default counts instead of adding to them.
            workerCounts.clear();
            for (const char* p = argv[i + 1]; *p;) {
                workerCounts.push_back(unsigned(std::strtoul(p, const_cast<char**>(&p), 10)));
                if (*p == ',') ++p;
            }
        }
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(f)), {});
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    const readers::GzipHeader h = readers::parseGzipHeader({bytes, file.size()});
    // The eight bytes are the gzip trailer. This test must come before the subtraction below,
    // which would wrap around on a shorter file: with a 10-byte header the file needs at least 18
    // bytes.
    if (!h.complete || file.size() < h.dataOffset + 8) {
        std::fprintf(stderr, "not a gzip file\n");
        return 2;
    }
    const std::span<const std::uint8_t> raw(bytes + h.dataOffset, file.size() - h.dataOffset - 8);
    // The trailer holds the CRC-32 and then the size of the unpacked data, both little-endian.
    // They are copied as they stand, which gives the right numbers on a little-endian machine.
    std::uint32_t wantCrc, wantSize;
    std::memcpy(&wantCrc, bytes + file.size() - 8, 4);
    std::memcpy(&wantSize, bytes + file.size() - 4, 4);

    bool ok = true;
    // The trailer keeps the size modulo 2^32, hence the cast: 5368709120 bytes are compared as
    // 1073741824. A mismatch only clears the flag, so the remaining decoders still run.
    auto check = [&](const char* who, std::uint32_t crc, std::uint64_t size) {
        if (crc != wantCrc || std::uint32_t(size) != wantSize) {
            std::fprintf(stderr, "%s: wrong output\n", who);
            ok = false;
        }
    };
    // Set by the streaming run, which has to come first: it sizes libdeflate's output buffer and
    // is the base of every MB/s figure.
    std::uint64_t outBytes = 0;
    const double own = best(rounds, [&] {
        readers::Inflater inflater;
        inflater.start(raw, false, readers::inflateBound(raw.size(), false));
        std::uint32_t crc = 0;
        std::uint64_t n = 0;
        // An empty chunk marks the end. The CRC is taken chunk by chunk inside the timed run, so
        // its cost is part of the result.
        for (auto c = inflater.next(); !c.empty(); c = inflater.next()) {
            crc = common::crc32Update(crc, c.data(), c.size());
            n += c.size();
        }
        outBytes = n;
        check("own", crc, n);
    });
    std::vector<std::uint8_t> whole(outBytes);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    const double lib = best(rounds, [&] {
        std::size_t n = 0;
        libdeflate_gzip_decompress(d, bytes, file.size(), whole.data(), whole.size(), &n);
        check("libdeflate", common::crc32Update(0, whole.data(), n), n);
    });
    libdeflate_free_decompressor(d);
    const double mb = double(outBytes) / 1e6;
    std::printf("%.0f MB out of %.0f MB; cores online: %u\n", mb, double(file.size()) / 1e6,
                std::thread::hardware_concurrency());
    std::printf("  one worker (own)        %8.3f s %7.0f MB/s\n", own, mb / own);
    std::printf("  libdeflate (whole, CRC) %8.3f s %7.0f MB/s\n", lib, mb / lib);
    for (unsigned w : workerCounts) {
        bool fell = false;
        const double cpu0 = cpuSeconds();
        // The decoder is built anew in each round, so setting it up and tearing it down is timed
        // as well.
        const double par = best(rounds, [&] {
            readers::codecs::ParallelInflater inflater(w, chunk);
            inflater.start(raw, readers::inflateBound(raw.size(), false));
            std::uint32_t crc = 0;
            std::uint64_t n = 0;
            for (auto c = inflater.next(); !c.empty(); c = inflater.next()) {
                crc = common::crc32Update(crc, c.data(), c.size());
                n += c.size();
            }
            // Overwritten in each round, so the printed note tells of the last one.
            fell = inflater.fellBack();
            check("parallel", crc, n);
        });
        // An average over all rounds, unlike the best time beside it. It can exceed the elapsed
        // time, because several workers add up.
        const double cpu = (cpuSeconds() - cpu0) / rounds;
        // The ratios divide the other decoder's time by this one: 2.0 s against 0.5 s prints
        // x4.00, and below 1 means slower.
        std::printf("  parallel, %2u workers    %8.3f s %7.0f MB/s  x%.2f against one worker, x%.2f against "
                    "libdeflate; %.2f processor s a run%s\n",
                    w, par, mb / par, own / par, lib / par, cpu, fell ? " (fell back)" : "");
    }
    // A wrong output gives exit code 1 after all the timings are printed; 2 is kept for bad usage
    // or input.
    return ok ? 0 : 1;
}
