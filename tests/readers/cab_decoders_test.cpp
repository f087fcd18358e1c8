// The Cabinet folder decoders against the test encoders (LZX and Quantum: window sizes, block
// types, matches across block and frame ends) and zlib (MSZIP blocks sharing one window), and
// against hostile streams.
#include "cab_encoders.h"
#include "legacy_support.h"

#include "common/bytes.h"
#include "readers/cab_decoders.h"
#include "readers/legacy_input.h"

#include <zlib.h>

using namespace legacy_test;
namespace enc = cab_encoders;

namespace {

constexpr std::size_t kFrame = 32768;

struct Decoded {
    std::string data;
    std::string error;
};

/// Feeds the frames one per data block; the block sizes are 32 KB but the last.
Decoded decodeFrames(readers::CabBlockDecoder& d, const std::vector<std::string>& frames, std::size_t total) {
    Decoded out;
    std::vector<std::uint8_t> block;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The inner min keeps the unsigned subtraction from wrapping when there are more frames
        // than the total needs. With a total of 70000, frame 2 gets 70000 - 65536 = 4464 bytes and
        // a frame 3 would get an empty block.
        block.assign(std::min(kFrame, total - std::min(total, i * kFrame)), 0);
        // A null return means success. At the first message the loop stops, so the data holds only
        // the blocks before the bad one.
        if (const char* why = d.decodeBlock(common::asBytes(frames[i]), block)) {
            out.error = why;
            return out;
        }
        out.data.append(block.begin(), block.end());
    }
    return out;
}

// Runs all frames through one decoder, because later frames may refer to the output and tables of
// earlier ones. The contents are compared inside EXPECT_TRUE so that a mismatch prints two sizes
// and not the whole data.
void expectRoundTrip(std::unique_ptr<readers::CabBlockDecoder> d, const std::vector<std::string>& frames,
                     const std::string& data) {
    ASSERT_NE(d, nullptr);
    const Decoded got = decodeFrames(*d, frames, data.size());
    EXPECT_EQ(got.error, "");
    EXPECT_TRUE(got.data == data) << got.data.size() << " bytes against " << data.size();
}

std::string text(std::size_t bytes) { return sampleFiles().at("text.txt").substr(0, bytes); }
std::string noise(std::size_t bytes) { return sampleFiles().at("noise.bin").substr(0, bytes); }

/// Code with calls: E8 and a target now and then, some near the frame ends.
std::string calls(std::size_t bytes) {
    std::string s = text(bytes);
    // The bound leaves room for the E8 and its four operand bytes.
    for (std::size_t i = 100; i + 5 < s.size(); i += 997) {
        s[i] = '\xE8';
        // Targets run from -1000 to 398999, so with a translation size of 300000 some are
        // translated and others are left alone. At i = 100 the target is 390900, beyond the size;
        // at i = 1097 it is 286143, which becomes the absolute 287240.
        const auto target = static_cast<std::uint32_t>((i * 7919) % 400000) - 1000;
        for (int k = 0; k < 4; ++k) s[i + 1 + std::size_t(k)] = static_cast<char>(target >> (8 * k));
    }
    // Seven bytes before a frame end lies inside the last ten bytes, which the translation skips,
    // so these E8 bytes must come through unchanged.
    for (std::size_t end = kFrame; end < s.size(); end += kFrame) s[end - 7] = '\xE8';
    return s;
}

/// MSZIP blocks made by zlib: raw Deflate, each block finished, the 32 KB before it as dictionary.
std::vector<std::string> mszip(const std::string& data, int level) {
    std::vector<std::string> frames;
    for (std::size_t at = 0; at < data.size(); at += kFrame) {
        z_stream z{};
        // Negative window bits select raw Deflate without a zlib header or trailer; 15 gives the
        // 32 KB window that the dictionary below fills. Each block has a stream of its own, so
        // only the dictionary links it to the one before.
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        const std::size_t from = at > kFrame ? at - kFrame : 0;
        if (at > 0)
            deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(data.data() + from), static_cast<uInt>(at - from));
        const std::size_t n = std::min(kFrame, data.size() - at);
        // deflateBound gives enough room for Z_FINISH to end in a single call, which the check on
        // Z_STREAM_END relies on. The two further bytes hold the CK signature.
        std::string out(deflateBound(&z, static_cast<uLong>(n)) + 2, '\0');
        out[0] = 'C';
        out[1] = 'K';
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        z.avail_in = static_cast<uInt>(n);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + 2);
        z.avail_out = static_cast<uInt>(out.size() - 2);
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        out.resize(2 + z.total_out);
        deflateEnd(&z);
        frames.push_back(std::move(out));
    }
    return frames;
}

} // namespace

TEST(CabDecoders, LzxWindowsBlockTypesAndMatches) {
    struct Case {
        const char* name;
        enc::LzxOptions options;
        std::string data;
    };
    // Given long enough samples this is 200000 bytes in seven frames. The second text repeats the
    // first 90000 bytes later, out of reach for a 2^16 window but within one of 2^17.
    const std::string mixed = text(70000) + noise(20000) + text(110000);
    // The options are window bits, block bytes, block types used in turn, matches, fitted tables
    // and the E8 size. Odd block sizes such as 33333 make an uncompressed block end with a pad
    // byte, and 32769 bytes leave one byte for the last frame.
    const std::vector<Case> cases = {
        {"window 2^15 verbatim", {15, 50000, "v", true, true, 0}, mixed},
        {"window 2^16 aligned", {16, 60000, "a", true, true, 0}, mixed},
        {"window 2^17 flat tables", {17, 30000, "va", true, false, 0}, mixed},
        {"window 2^18 uncompressed, odd sizes", {18, 33333, "u", false, true, 0}, mixed},
        {"window 2^19 every type by turns", {19, 9999, "vau", true, true, 0}, mixed},
        {"window 2^20 literals only", {20, 100000, "v", false, true, 0}, noise(50000)},
        {"window 2^21 one block over all frames", {21, 1 << 20, "a", true, true, 0}, text(250000) + text(250000)},
        {"blocks ending on frame ends", {16, kFrame, "vu", true, true, 0}, mixed},
        {"E8 calls translated", {16, 40000, "vau", true, true, 300000}, calls(150000)},
        {"a short last frame", {15, 50000, "v", true, true, 0}, text(32769)},
        {"one literal repeated", {15, 50000, "va", true, true, 0}, std::string(100000, 'q')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRoundTrip(readers::makeLzxDecoder(c.options.windowBits), enc::lzx(c.data, c.options), c.data);
    }
    // Window sizes just outside 2^15 to 2^21 must yield no decoder.
    EXPECT_EQ(readers::makeLzxDecoder(14), nullptr);
    EXPECT_EQ(readers::makeLzxDecoder(22), nullptr);
}

TEST(CabDecoders, QuantumWindowsAndModels) {
    struct Case {
        const char* name;
        enc::QuantumOptions options;
        std::string data;
    };
    const std::string mixed = text(60000) + noise(10000) + text(90000);
    // The options are window bits and whether matches are used. The long runs reach the greatest
    // match length, 259, and 32770 bytes leave a last frame of two bytes, too short for a match.
    const std::vector<Case> cases = {
        {"window 2^10", {10, true}, mixed},
        {"window 2^15", {15, true}, mixed},
        {"window 2^16 literals only", {16, false}, text(70000)},
        {"window 2^18 noise", {18, true}, noise(70000)},
        {"window 2^21 long runs", {21, true}, std::string(80000, 'z') + text(100000) + std::string(5000, 'y')},
        {"a short last frame", {12, true}, text(32770)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRoundTrip(readers::makeQuantumDecoder(c.options.windowBits), enc::quantum(c.data, c.options), c.data);
    }
    EXPECT_EQ(readers::makeQuantumDecoder(9), nullptr);
    EXPECT_EQ(readers::makeQuantumDecoder(22), nullptr);
}

TEST(CabDecoders, MszipBlocksShareTheirWindow) {
    const std::string mixed = text(100000) + noise(5000) + text(60000);
    // Level 0 makes stored Deflate blocks and the others compress, so the decoder has to keep its
    // 32 KB of history for both kinds.
    for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        expectRoundTrip(readers::makeMszipDecoder(), mszip(mixed, level), mixed);
    }
}

TEST(CabDecoders, HostileStreamsEndInAnError) {
    const std::string t = text(70000);
    const auto good = enc::lzx(t, {16, 50000, "v", true, true, 0});
    struct Case {
        const char* name;
        char method; // 'l' LZX (2^16), 'q' Quantum (2^16), 'm' MSZIP, 's' stored
        std::vector<std::string> frames;
        std::size_t size;
        const char* error;
    };
    // Takes the frames by value, so the good stream stays whole for the other cases. Only the
    // first frame is shortened, as it is the only one decoded below.
    auto cut = [](std::vector<std::string> f, std::size_t keep) {
        f[0].resize(keep);
        return f;
    };
    // Hand-made LZX bits: "0" first (no E8 translation), then block headers.
    auto words = [](std::string bits) {
        // Pads with zero bits to whole 16-bit words, since the words are written low byte first
        // and the first bit of the text is the top bit of its word.
        bits.resize((bits.size() + 15) / 16 * 16, '0');
        common::ByteWriter w;
        for (std::size_t i = 0; i < bits.size(); i += 16) w.u16le(static_cast<std::uint16_t>(std::stoul(bits.substr(i, 16), nullptr, 2)));
        return w.take();
    };
    const std::string size1000 = "000000000000001111101000";
    const std::string badType = words("0" "101" + size1000 + std::string(64, '0'));
    // An aligned block whose eight 3-bit lengths are all 1: no code holds eight 1-bit codes.
    const std::string overfull = words("0" "010" + size1000 + "001001001001001001001001" + std::string(64, '0'));
    // Each block header is 28 or 27 bits, padded to 32, and is followed by twelve bytes of
    // offsets. The 301 blocks yield no output at all, so the decoder must run to the end of the
    // input and report that.
    std::string zeroBlocks = words("0" "011" + std::string(24, '0'));
    zeroBlocks += std::string(12, '\1'); // R0..R2
    for (int i = 0; i < 300; ++i) zeroBlocks += words("011" + std::string(24, '0')) + std::string(12, '\1');
    // After the literals x, y and z comes a match of length 3 at distance 3. The slack of 5 sends
    // it as distance 8, although only three bytes have been written.
    const auto before = enc::lzx("xyzxyz", {16, 50000, "v", true, true, 0, 5});
    const std::vector<Case> cases = {
        {"lzx cut short", 'l', cut(good, good[0].size() / 3), kFrame, readers::kDataEndsEarly},
        {"lzx nothing at all", 'l', {""}, 1000, readers::kDataEndsEarly},
        {"lzx unknown block type", 'l', {badType}, 1000, readers::kCabBadBlockType},
        {"lzx table that is no code", 'l', {overfull}, 1000, readers::kBadCodeTable},
        {"lzx empty blocks without end", 'l', {zeroBlocks}, 1000, readers::kDataEndsEarly},
        {"lzx copy before the start", 'l', before, 6, readers::kDistanceBeforeStart},
        {"lzx block larger than 32 KB", 'l', good, 40000, readers::kCabBlockSize},
        {"quantum garbage", 'q', {std::string(40, '\x5A')}, 30000, readers::kDistanceBeforeStart},
        {"quantum nothing at all", 'q', {""}, 30000, readers::kDataEndsEarly},
        {"mszip without CK", 'm', {"XK\x03\x00"}, 10, readers::kCabMszipSignature},
        {"mszip cut short", 'm', cut(mszip(t, 6), 100), kFrame, readers::kDataEndsEarly},
        {"mszip too short for its size", 'm', mszip("abc", 6), 10, readers::kCabBlockSize},
        {"stored shorter than stated", 's', {"abc"}, 10, readers::kCabBlockSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<readers::CabBlockDecoder> d;
        switch (c.method) {
        case 'l': d = readers::makeLzxDecoder(16); break;
        case 'q': d = readers::makeQuantumDecoder(16); break;
        case 'm': d = readers::makeMszipDecoder(); break;
        default: d = readers::makeStoredBlockDecoder(); break;
        }
        // The requested output size is part of the case: 40000 is more than a block may hold, and
        // 10 is more than the three bytes of "abc" can fill.
        std::vector<std::uint8_t> block(c.size);
        const char* why = d->decodeBlock(common::asBytes(c.frames[0]), block);
        ASSERT_NE(why, nullptr);
        EXPECT_STREQ(why, c.error);
        // Spent: the next block fails too.
        if (c.method == 'l' || c.method == 'q') {
            EXPECT_NE(d->decodeBlock(common::asBytes(c.frames[0]), block), nullptr);
        }
    }
}
