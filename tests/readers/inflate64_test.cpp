// Deflate and Deflate64 decoding: zlib as the control on generated data, and hand-written streams
// for each rule of the decoder (each decoded with a tight and a roomy output buffer, which drive
// the checked and the fast paths).
#include "readers/inflate64.h"

#include "common/interaction.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace zip_test;
using readers::Inflater;
using readers::InflateResult;
using readers::InflateStop;

InflateResult decodeInto(const Bytes& in, std::size_t capacity, Bytes& out, bool deflate64 = false) {
    Inflater inflater;
    out.assign(capacity, 0xEE);
    InflateResult r = inflater.decode(in, out, deflate64);
    out.resize(r.bytesWritten);
    return r;
}

/// Decodes through the streaming window.
Bytes decodeStreaming(const Bytes& in, std::uint64_t limit, InflateResult& result, bool deflate64 = false) {
    Inflater inflater;
    inflater.start(in, deflate64, limit);
    Bytes out;
    for (auto chunk = inflater.next(); !chunk.empty(); chunk = inflater.next()) out.insert(out.end(), chunk.begin(), chunk.end());
    result = inflater.result();
    return out;
}

TEST(Inflate, MatchesZlibAtEveryLevel) {
    const std::vector<std::string> inputs = {"", "a", sampleText(300), sampleText(200000, 3), noise(70000),
                                             sampleText(50000, 5) + noise(20000) + sampleText(50000, 5)};
    for (int level : {0, 1, 6, 9}) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE("level " + std::to_string(level) + " input " + std::to_string(i));
            const Bytes packed = rawDeflate(inputs[i], level);
            for (std::size_t extra : {std::size_t(0), std::size_t(100000)}) {
                Bytes out;
                InflateResult r = decodeInto(packed, inputs[i].size() + extra, out);
                EXPECT_EQ(r.stop, InflateStop::Finished);
                EXPECT_EQ(r.code, 0);
                EXPECT_EQ(r.bytesRead, packed.size());
                EXPECT_TRUE(toString(out) == inputs[i]);
            }
        }
    }
}

TEST(Inflate, StrategiesAndStreamingWindow) {
    // Several MiB force the window to slide many times; Huffman-only and RLE streams stress literals
    // and distance 1.
    const std::string text = sampleText(2 << 20, 11) + noise(200000) + std::string(300000, 'z');
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
        SCOPED_TRACE(strategy);
        const Bytes packed = rawDeflate(text, 6, strategy);
        InflateResult r;
        const Bytes out = decodeStreaming(packed, text.size(), r);
        EXPECT_EQ(r.stop, InflateStop::Finished);
        EXPECT_EQ(r.bytesWritten, text.size());
        EXPECT_TRUE(toString(out) == text);
    }
}

TEST(Inflate, StreamingStopsAtTheLimit) {
    const std::string text = sampleText(3 << 20, 2);
    const Bytes packed = rawDeflate(text, 6);
    InflateResult r;
    const Bytes out = decodeStreaming(packed, text.size() - 10, r);
    EXPECT_EQ(r.stop, InflateStop::OutputFull);
    EXPECT_TRUE(r.failed());
    EXPECT_LE(out.size(), text.size() - 10);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), text.begin()));
    EXPECT_EQ(readers::inflateMessage(r), "Incorrect Uncompressed Size");
}

/// Literals "abc" then a copy of `length` from `distance` back, as one fixed block.
Bytes fixedCopy(unsigned lengthSym, unsigned lengthExtra, unsigned extraBits, unsigned distSym, unsigned distExtra,
                unsigned distExtraBits, std::string_view prefix = "abc") {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    for (char c : prefix) fixedSymbol(w, static_cast<unsigned char>(c));
    fixedSymbol(w, lengthSym);
    w.bits(lengthExtra, extraBits);
    w.code(distSym, 5);
    w.bits(distExtra, distExtraBits);
    fixedSymbol(w, 256);
    return w.take();
}

TEST(Inflate, HandWrittenStreams) {
    struct Case {
        const char* name;
        Bytes stream;
        std::size_t capacity;
        InflateStop stop;
        int code;
        std::string output; // expected bytes handed back
    };
    std::vector<Case> cases;
    {
        // Stored block whose NLEN is wrong: copied anyway, result -2.
        BitWriter w;
        w.bits(1, 1);
        w.bits(0, 2);
        w.alignToByte();
        Bytes b = w.take();
        for (int x : {3, 0, 0x12, 0x34, int('x'), int('y'), int('z')}) b.push_back(std::uint8_t(x));
        cases.push_back({"stored bad nlen", b, 3, InflateStop::Finished, -2, "xyz"});
        // The same block with too little input: -1, nothing copied.
        Bytes cut(b.begin(), b.end() - 1);
        cases.push_back({"stored short input", cut, 3, InflateStop::StoredOverrun, -1, ""});
        // ... and with too little output room.
        cases.push_back({"stored no room", b, 2, InflateStop::StoredOverrun, -1, ""});
    }
    {
        // Two fixed blocks: the second reuses the fixed tables.
        BitWriter w;
        w.bits(0, 1);
        w.bits(1, 2);
        fixedSymbol(w, 'h');
        fixedSymbol(w, 'i');
        fixedSymbol(w, 256);
        w.bits(1, 1);
        w.bits(1, 2);
        fixedSymbol(w, '!');
        fixedSymbol(w, 256);
        cases.push_back({"two fixed blocks", w.take(), 3, InflateStop::Finished, 0, "hi!"});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(3, 2);
        cases.push_back({"block type 3", w.take(), 10, InflateStop::BadBlockType, -1, ""});
    }
    // "abc" + copy 4 from 3 back: overlapping copy repeats bytes.
    cases.push_back({"overlapping copy", fixedCopy(258, 0, 0, 2, 0, 0), 7, InflateStop::Finished, 0, "abcabca"});
    cases.push_back({"short output handed back", fixedCopy(258, 0, 0, 2, 0, 0), 100, InflateStop::Finished, 0,
                     "abcabca"});
    cases.push_back({"copy past the expected size", fixedCopy(258, 0, 0, 2, 0, 0), 6, InflateStop::OutputFull, 0, ""});
    cases.push_back({"literal past the expected size", fixedCopy(258, 0, 0, 2, 0, 0), 2, InflateStop::OutputFull, 0,
                     ""});
    cases.push_back({"distance before the start", fixedCopy(258, 0, 0, 3, 0, 0), 100, InflateStop::BadDistance, 0, ""});
    {
        Bytes b = fixedCopy(258, 0, 0, 2, 0, 0);
        b.resize(b.size() - 2);
        cases.push_back({"cut stream", b, 100, InflateStop::EndOfInput, 0, ""});
    }
    cases.push_back({"empty input", {}, 0, InflateStop::EndOfInput, 0, ""});
    {
        // An empty fixed block decodes to nothing with an expected size of 0.
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        fixedSymbol(w, 256);
        cases.push_back({"expected size 0", w.take(), 0, InflateStop::Finished, 0, ""});
    }
    {
        // Dynamic block whose distance code is one code of length 1: incomplete, refused.
        std::vector<std::uint8_t> lit(258, 0);
        lit['a'] = 1;
        lit[256] = 2;
        lit[257] = 2;
        // Dynamic blocks of literals may send one 1-bit distance code or none (zlib and
        // libdeflate do): the literals decode, and a copy through a code that is not there fails.
        auto codes = canonicalCodes(lit);
        static std::deque<std::string> names; // the cases keep pointers to their names
        for (std::vector<std::uint8_t> dist : {std::vector<std::uint8_t>{1}, std::vector<std::uint8_t>{0}}) {
            const std::string which = dist[0] ? "lone 1-bit distance code" : "empty distance code";
            BitWriter w;
            dynamicHeader(w, true, lit, dist);
            w.code(codes['a'], 1);
            w.code(codes['a'], 1);
            w.code(codes[256], 2);
            cases.push_back({names.emplace_back(which + ", literals").c_str(), w.take(), 10, InflateStop::Finished, 0, "aa"});
            BitWriter copy;
            dynamicHeader(copy, true, lit, dist);
            copy.code(codes['a'], 1);
            copy.code(codes[257], 2); // length 3
            copy.code(1, 1);          // the unused code, or none at all
            copy.code(codes[256], 2);
            cases.push_back({names.emplace_back(which + ", a copy").c_str(), copy.take(), 10, InflateStop::BadDistance, 0, "a"});
        }
        {
            BitWriter w;
            dynamicHeader(w, true, lit, {1});
            w.code(codes['a'], 1);
            w.code(codes[257], 2); // length 3
            w.code(0, 1);          // the one code: distance 1
            w.code(codes[256], 2);
            cases.push_back({"lone 1-bit distance code, its copy", w.take(), 10, InflateStop::Finished, 0, "aaaa"});
        }
        // Over-subscribed literal/length code.
        lit[98] = 1;
        BitWriter w3;
        dynamicHeader(w3, true, lit, {1, 1});
        cases.push_back({"over-subscribed code", w3.take(), 10, InflateStop::TreeError, 0, ""});
    }
    {
        // A complete dynamic code, a literal block before it kept when the second block fails.
        std::vector<std::uint8_t> lit(258, 0);
        lit['a'] = 1;
        lit[256] = 2;
        lit[257] = 2;
        auto codes = canonicalCodes(lit);
        BitWriter w;
        dynamicHeader(w, false, lit, {1, 1});
        w.code(codes['a'], 1);
        w.code(codes['a'], 1);
        w.code(codes[257], 2); // length 3
        w.code(1, 1);          // distance symbol 1: distance 2
        w.code(codes[256], 2);
        std::vector<std::uint8_t> bad(258, 0);
        bad['a'] = 1; // incomplete literal/length code
        dynamicHeader(w, true, bad, {1, 1});
        cases.push_back({"dynamic then incomplete", w.take(), 10, InflateStop::TreeError, 0, "aaaaa"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t slack : {std::size_t(0), std::size_t(1000)}) {
            // The roomy buffer only matters where the expected size does not decide the outcome.
            const bool sizeMatters = c.stop == InflateStop::OutputFull || c.stop == InflateStop::StoredOverrun ||
                                     std::string(c.name) == "expected size 0";
            if (slack && sizeMatters) continue;
            Bytes out;
            InflateResult r = decodeInto(c.stream, c.capacity + slack, out);
            EXPECT_EQ(r.stop, c.stop);
            EXPECT_EQ(r.code, c.code);
            if (!r.failed()) {
                EXPECT_EQ(toString(out), c.output);
            }
        }
    }
}

TEST(Inflate, Deflate64LengthsAndDistances) {
    // Distance codes 30 and 31 decode in both modes (bases 32769 and 49153).
    const std::string head = noise(50000, 3);
    for (bool deflate64 : {false, true}) {
        for (unsigned sym : {30u, 31u}) {
            SCOPED_TRACE(std::to_string(deflate64) + " " + std::to_string(sym));
            BitWriter w;
            w.bits(0, 1);
            w.bits(0, 2);
            w.alignToByte();
            Bytes b = w.take();
            b.push_back(std::uint8_t(head.size()));
            b.push_back(std::uint8_t(head.size() >> 8));
            b.push_back(std::uint8_t(~head.size()));
            b.push_back(std::uint8_t(~head.size() >> 8));
            b.insert(b.end(), head.begin(), head.end());
            BitWriter tail;
            tail.bits(1, 1);
            tail.bits(1, 2);
            fixedSymbol(tail, 257); // length 3
            tail.code(sym, 5);
            tail.bits(5, 14);
            fixedSymbol(tail, 256);
            const Bytes t = tail.take();
            b.insert(b.end(), t.begin(), t.end());
            const std::size_t distance = (sym == 30 ? 32769 : 49153) + 5;
            Bytes out;
            InflateResult r = decodeInto(b, head.size() + 3, out, deflate64);
            ASSERT_EQ(r.stop, InflateStop::Finished);
            EXPECT_EQ(toString(out), head + head.substr(head.size() - distance, 3));
        }
    }
    // Length symbol 285: 258 plainly, or 16 more bits plus 3 with Deflate64.
    const Bytes longCopy = fixedCopy(285, 997, 16, 0, 0, 0, "a");
    for (bool deflate64 : {false, true}) {
        for (std::size_t slack : {std::size_t(0), std::size_t(5000)}) {
            const std::size_t expected = deflate64 ? 1001 : 259;
            Bytes out;
            Bytes stream = deflate64 ? longCopy : fixedCopy(285, 0, 0, 0, 0, 0, "a");
            InflateResult r = decodeInto(stream, expected + slack, out, deflate64);
            EXPECT_EQ(r.stop, InflateStop::Finished);
            EXPECT_EQ(toString(out), std::string(expected, 'a'));
        }
    }
    // Symbol 284 with all five extra bits set is a plain 258 in both modes: no 16-bit field follows.
    const Bytes viaSymbol284 = fixedCopy(284, 31, 5, 0, 0, 0, "a");
    for (bool deflate64 : {false, true}) {
        for (std::size_t slack : {std::size_t(0), std::size_t(5000)}) {
            SCOPED_TRACE(std::to_string(deflate64) + " " + std::to_string(slack));
            Bytes out;
            const InflateResult r = decodeInto(viaSymbol284, 259 + slack, out, deflate64);
            EXPECT_EQ(r.stop, InflateStop::Finished);
            EXPECT_EQ(r.bytesRead, viaSymbol284.size());
            EXPECT_EQ(toString(out), std::string(259, 'a'));
        }
        InflateResult streamed;
        EXPECT_EQ(toString(decodeStreaming(viaSymbol284, 100000, streamed, deflate64)), std::string(259, 'a'));
        EXPECT_EQ(streamed.stop, InflateStop::Finished);
    }
}

/// One fixed block of random literals and copies, with Deflate64's long lengths when `deflate64`;
/// `expected` receives the bytes it stands for.
Bytes randomFixedBlock(bool deflate64, std::uint32_t seed, std::size_t copies, std::string& expected) {
    static constexpr std::array<unsigned, 29> kLengthBase = {3,  4,  5,  6,  7,  8,   9,   10,  11,  13,
                                                             15, 17, 19, 23, 27, 31,  35,  43,  51,  59,
                                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr std::array<unsigned, 32> kDistBase = {
        1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,   193,
        257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
    std::mt19937 engine(seed);
    auto rng = [&engine] { return unsigned(engine()); };
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    expected.clear();
    for (std::size_t op = 0; op < copies; ++op) {
        for (unsigned n = 1 + rng() % 12; n > 0; --n) {
            const char c = char('a' + rng() % 6);
            fixedSymbol(w, static_cast<unsigned char>(c));
            expected += c;
        }
        const unsigned kind = rng() % 8;
        unsigned len = kind < 4 ? 3 + rng() % 30 : kind < 6 ? 3 + rng() % 256 : deflate64 ? 3 + rng() % 65536 : 258;
        if (kind == 7) len = 258; // as 284 with all extra bits set
        const unsigned maxDistance = unsigned(std::min<std::size_t>(expected.size(), 65536));
        const unsigned distance = rng() % 3 == 0 ? 1 + rng() % std::min(maxDistance, 20u) : 1 + rng() % maxDistance;
        if (len > 258 || (deflate64 && len == 258 && kind != 7)) {
            fixedSymbol(w, 285);
            w.bits(len - 3, 16);
        } else if (len == 258 && !deflate64 && kind != 7) {
            fixedSymbol(w, 285);
        } else {
            unsigned sym = 27; // base 227, five extra bits: 227 to 258
            while (kLengthBase[sym] > len) --sym;
            fixedSymbol(w, 257 + sym);
            const unsigned extra = sym < 8 ? 0 : (sym - 4) / 4;
            w.bits(len - kLengthBase[sym], extra);
        }
        unsigned code = 31;
        while (kDistBase[code] > distance) --code;
        w.code(code, 5);
        w.bits(distance - kDistBase[code], code < 4 ? 0 : (code - 2) / 2);
        for (unsigned i = 0; i < len; ++i) expected += expected[expected.size() - distance];
    }
    fixedSymbol(w, 256);
    return w.take();
}

TEST(Inflate, RandomCopiesWholeAndThroughTheWindow) {
    // Long Deflate64 copies cross the streaming window's end and the whole buffer's fast-loop margin.
    for (bool deflate64 : {false, true}) {
        SCOPED_TRACE(deflate64);
        std::string expected;
        const Bytes stream = randomFixedBlock(deflate64, deflate64 ? 7 : 8, deflate64 ? 1000 : 20000, expected);
        ASSERT_GT(expected.size(), deflate64 ? std::size_t(3) << 20 : std::size_t(1) << 20);
        for (std::size_t slack : {std::size_t(0), std::size_t(70000)}) {
            Bytes out;
            const InflateResult r = decodeInto(stream, expected.size() + slack, out, deflate64);
            EXPECT_EQ(r.stop, InflateStop::Finished);
            EXPECT_EQ(r.bytesRead, stream.size());
            EXPECT_TRUE(toString(out) == expected);
        }
        InflateResult streamed;
        EXPECT_TRUE(toString(decodeStreaming(stream, expected.size(), streamed, deflate64)) == expected);
        EXPECT_EQ(streamed.stop, InflateStop::Finished);
        // One byte short: the last copy no longer fits, whole or streamed.
        Bytes out;
        EXPECT_EQ(decodeInto(stream, expected.size() - 1, out, deflate64).stop, InflateStop::OutputFull);
        EXPECT_LE(decodeStreaming(stream, expected.size() - 1, streamed, deflate64).size(), expected.size() - 1);
        EXPECT_EQ(streamed.stop, InflateStop::OutputFull);
    }
}

TEST(Inflate, WrapperShowsMessagesAndNeverTrustsTheClaimedSize) {
    common::ScriptedInteraction ui;
    std::vector<std::uint8_t> data = rawDeflate(sampleText(1000), 9);
    // A claim of 4 GB in a stream of a few hundred bytes: the output is capped by what the input can give.
    auto r = readers::Inflate(data, 4'000'000'000LL, false, ui);
    EXPECT_EQ(r.stop, InflateStop::Finished);
    EXPECT_EQ(toString(data), sampleText(1000));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_LE(readers::inflateBound(1000, false), 2'000'000u);

    std::vector<std::uint8_t> cut = rawDeflate(sampleText(1000), 9);
    cut.resize(cut.size() / 2);
    r = readers::Inflate(cut, 999, false, ui);
    EXPECT_TRUE(r.failed());
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Unexpected End of File");
    EXPECT_EQ(ui.messages[0].title, "Bramble");
}

TEST(Inflate, RandomDamageIsReportedAndStaysInBounds) {
    // Cut streams never finish; damaged ones stay within the output
    // and decode alike whole and streamed; a failure always says so.
    const std::string text = sampleText(20000, 4) + noise(3000);
    const Bytes good = rawDeflate(text, 6);
    std::mt19937 rng(42);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Bytes bad = good;
        const bool cutOnly = round % 5 == 0;
        if (cutOnly) bad.resize(rng() % bad.size());
        else
            for (int k = 0; k < 1 + round % 8; ++k) bad[rng() % bad.size()] ^= std::uint8_t(1 + rng() % 255);
        const bool deflate64 = !cutOnly && round % 2 == 0;
        const std::size_t capacity = 23000 + std::size_t(round % 3) * 5000;
        Bytes whole;
        const InflateResult r = decodeInto(bad, capacity, whole, deflate64);
        InflateResult streamed;
        const Bytes more = decodeStreaming(bad, 40000, streamed, deflate64);
        EXPECT_LE(r.bytesWritten, capacity);
        EXPECT_LE(more.size(), 40000u);
        const std::size_t common = std::min(whole.size(), more.size());
        EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + std::ptrdiff_t(common), more.begin()));
        if (r.failed() && r.stop != InflateStop::BadDistance) {
            EXPECT_FALSE(readers::inflateMessage(r).empty());
        }
        if (cutOnly) {
            EXPECT_NE(r.stop, InflateStop::Finished);
            EXPECT_LT(r.bytesWritten, text.size());
        }
    }
}

} // namespace
