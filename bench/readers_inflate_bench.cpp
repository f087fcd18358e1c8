// Raw inflate throughput of `Mod_Inflate64` against zlib's inflate and libdeflate on the same
// level-6 and level-9 streams; prints MB/s and the ratios, whole-buffer (`decode`) and streaming
// (`start`/`next`, alone and with the CRC the ZIP reader adds). Corpora: text (header files under
// /usr/include and /usr/share/doc) and binaries (shared libraries).
//
//   readers_inflate_bench [--text-mb 100] [--bin-mb 50] [--rounds 5]
#include "common/crc32.h"
#include "readers/inflate64.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Reads the accepted files under the roots into one buffer of at most limit bytes. A root that
// cannot be opened sets ec, which ends its loop, and the other roots still contribute.
Bytes gather(const std::vector<fs::path>& roots, std::size_t limit, bool (*accept)(const fs::path&)) {
    std::vector<fs::path> files;
    for (const auto& root : roots) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // is_regular_file follows links, so the separate symlink test is what keeps a library
            // and the links pointing to it from entering the corpus several times.
            if (it->is_regular_file(ec) && !it->is_symlink(ec) && accept(it->path())) files.push_back(it->path());
        }
    }
    // Directory iteration has no fixed order. Sorting makes the same files fall within the limit
    // on each run over an unchanged tree, which keeps results comparable.
    std::sort(files.begin(), files.end());
    Bytes out;
    out.reserve(limit);
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::string s((std::istreambuf_iterator<char>(in)), {});
        out.insert(out.end(), s.begin(), s.end());
        if (out.size() >= limit) break;
    }
    // Files are appended whole, so the last one may overshoot the limit and is cut here. When the
    // files run out first, the corpus stays shorter, and the speeds are computed from its real
    // size.
    out.resize(std::min(out.size(), limit));
    return out;
}

// Window bits of -15 give a bare Deflate stream with a 32 KB window and no zlib header or
// checksum, the form all the decoders below are fed.
Bytes rawDeflate(const Bytes& data, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size for these settings, so a single deflate call with
    // Z_FINISH can complete. It needs the initialised stream, hence its place after deflateInit2.
    Bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Keeps the fastest run, the one least disturbed by other work on the machine. With zero rounds
// the starting value of 1e9 seconds comes back.
double bestSeconds(int rounds, const std::function<void()>& run) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t textMb = 100, binMb = 50;
    int rounds = 5;
    // Options are read as name and value pairs. An unknown name is skipped together with its
    // value, and a last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--text-mb")) textMb = std::stoul(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--bin-mb")) binMb = std::stoul(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds")) rounds = std::stoi(argv[i + 1]);
    }
    struct Corpus {
        const char* name;
        Bytes data;
    };
    std::vector<Corpus> corpora;
    // The limit is in units of 2^20 bytes while the report uses 10^6, so a full 100 MB corpus is
    // printed as 104.9.
    corpora.push_back({"text", gather({"/usr/include", "/usr/share/doc"}, textMb << 20, [](const fs::path& p) {
                           // These formats are already compressed and would make the text corpus
                           // pack unlike text.
                           const auto ext = p.extension().string();
                           return ext != ".gz" && ext != ".png" && ext != ".jpg";
                       })});
    corpora.push_back({"binaries", gather({"/usr/lib/x86_64-linux-gnu"}, binMb << 20, [](const fs::path& p) {
                           // Searching the whole name also accepts versioned libraries: libz.so.1
                           // has the extension .1, not .so.
                           return p.filename().string().find(".so") != std::string::npos;
                       })});

    // This decompressor and the inflater are created once and reused for every stream, so setting
    // them up is not part of the timings.
    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
    readers::Inflater inflater;
    std::printf("%-9s %5s %6s %6s | %6s %10s %7s %9s %10s | %8s %14s %15s\n", "corpus", "level", "MB", "packed",
                "zlib", "libdeflate", "bramble", "streaming", "stream+crc", "vs zlib", "whole/libdef", "stream/libdef");
    double worstWhole = 1e9, worstStream = 1e9;
    for (const auto& corpus : corpora) {
        const double mb = double(corpus.data.size()) / 1e6;
        Bytes out(corpus.data.size() + 1024, 0); // touched once, shared by every decoder
        for (int level : {6, 9}) {
            const Bytes packed = rawDeflate(corpus.data, level);
            // The length is compared first, so memcmp stays within the corpus even if a decoder
            // reports more. The three whole-buffer decoders call this inside their timed run, so
            // all three carry the cost of the comparison.
            auto check = [&](const char* who, std::size_t produced) {
                if (produced != corpus.data.size() || std::memcmp(out.data(), corpus.data.data(), produced) != 0)
                    std::fprintf(stderr, "%s decoded wrongly\n", who);
            };
            // The decoders take turns within each round, so a busy moment of the machine hits all alike.
            std::uint32_t crc = 0;
            // The position in this list is the index into best, which is unpacked by number after
            // the rounds. A decoder added anywhere but at the end shifts those numbers.
            const std::vector<std::function<void()>> decoders = {
                [&] {
                    z_stream z{};
                    inflateInit2(&z, -15);
                    z.next_in = const_cast<Bytef*>(packed.data());
                    z.avail_in = uInt(packed.size());
                    z.next_out = out.data();
                    z.avail_out = uInt(out.size());
                    inflate(&z, Z_FINISH);
                    check("zlib", z.total_out);
                    inflateEnd(&z);
                },
                [&] {
                    std::size_t actual = 0;
                    libdeflate_deflate_decompress(ld, packed.data(), packed.size(), out.data(), out.size(), &actual);
                    check("libdeflate", actual);
                },
                [&] {
                    // The output span is exactly the corpus size, without the spare 1024 bytes,
                    // and false selects plain Deflate instead of Deflate64.
                    const auto r =
                        inflater.decode(packed, std::span<std::uint8_t>(out.data(), corpus.data.size()), false);
                    check("Mod_Inflate64", r.bytesWritten);
                },
                // Streaming alone, against libdeflate's whole buffer.
                [&] {
                    inflater.start(packed, false, corpus.data.size());
                    std::size_t produced = 0;
                    // An empty chunk marks the end of the stream. Only the lengths are added up
                    // here; the content of streamed output is checked through the CRC of the next
                    // decoder.
                    for (auto chunk = inflater.next(); !chunk.empty(); chunk = inflater.next()) produced += chunk.size();
                    if (produced != corpus.data.size()) std::fprintf(stderr, "streaming decoded wrongly\n");
                },
                // The form the ZIP reader uses for large entries: through the window, with the CRC.
                [&] {
                    inflater.start(packed, false, corpus.data.size());
                    // The variable lives outside the closure so that the last round's value can be
                    // checked later, and must restart at 0 or each round would continue the
                    // previous one.
                    crc = 0;
                    for (auto chunk = inflater.next(); !chunk.empty(); chunk = inflater.next())
                        crc = common::crc32Update(crc, chunk.data(), chunk.size());
                },
            };
            std::vector<double> best(decoders.size(), 1e9);
            // bestSeconds serves as a plain stopwatch for one run; the minimum is kept here
            // because the rounds are interleaved.
            for (int round = 0; round < rounds; ++round)
                for (std::size_t k = 0; k < decoders.size(); ++k) best[k] = std::min(best[k], bestSeconds(1, decoders[k]));
            const double zlibS = best[0], ldS = best[1], ourS = best[2], streamS = best[3], crcS = best[4];
            if (crc != common::crc32(corpus.data)) std::fprintf(stderr, "streaming decoded wrongly\n");
            // Speed ratios are inverted time ratios: 0.4 s for zlib against 0.2 s for ours prints
            // 2.00, twice as fast.
            std::printf("%-9s %5d %6.1f %6.1f | %6.0f %10.0f %7.0f %9.0f %10.0f | %8.2f %14.2f %15.2f\n", corpus.name,
                        level, mb, double(packed.size()) / 1e6, mb / zlibS, mb / ldS, mb / ourS, mb / streamS,
                        mb / crcS, zlibS / ourS, ldS / ourS, ldS / streamS);
            worstWhole = std::min(worstWhole, ldS / ourS);
            worstStream = std::min(worstStream, ldS / streamS);
        }
    }
    // CRC-32 of the ZIP reader (zlib's) over the text corpus.
    const auto& text = corpora[0].data;
    // Printing the sink keeps the CRC work from being optimised away. Equal values cancel in pairs
    // under XOR, so 5 rounds show the CRC itself and an even number shows 00000000.
    std::uint32_t sink = 0;
    const double crcS = bestSeconds(rounds, [&] { sink ^= common::crc32(text); });
    std::printf("crc32: %.0f MB/s (%08X)\n", double(text.size()) / 1e6 / crcS, sink);
    std::printf("throughput in MB/s of decoded output; ratios are bramble's speed over the other's\n");
    std::printf("lowest against libdeflate: whole-buffer %.2f, streaming %.2f\n", worstWhole, worstStream);
    libdeflate_free_decompressor(ld);
    return 0;
}
