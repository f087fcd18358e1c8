// Reduce (ZIP methods 2 to 5) against the encoder written from the application note.
#include "readers/reduce.h"

#include "reduce_encoder.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace zip_test;

std::string unreduce(const Bytes& packed, int factor, std::size_t expected) {
    Bytes out(expected);
    out.resize(readers::unreduce(packed, factor, out));
    return toString(out);
}

TEST(Reduce, RoundTripsAtEveryFactor) {
    std::string text = sampleText(2500, 9) + std::string(600, 'q') + "\x90\x90 dle \x90" + noise(200, 4) +
                       sampleText(400, 9);
    for (int factor = 1; factor <= 4; ++factor) {
        SCOPED_TRACE(factor);
        const Bytes packed = reduce_test::reduce(text, factor);
        EXPECT_LT(packed.size(), text.size());
        EXPECT_EQ(unreduce(packed, factor, text.size()), text);
        // Through the fixed entry point, with the method number.
        std::vector<std::uint8_t> data = packed;
        EXPECT_EQ(readers::UnReduce(data, factor + 1, std::int64_t(text.size()) - 1), 0);
        EXPECT_EQ(toString(data), text);
        // Without follower sets every character is 8 plain bits.
        EXPECT_EQ(unreduce(reduce_test::reduce(text, factor, {false, 0}), factor, text.size()), text);
    }
}

TEST(Reduce, ExpanderRules) {
    using reduce_test::Token;
    struct Case {
        const char* name;
        int factor;
        std::vector<Token> tokens;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // DLE followed by 0 is one byte 144.
        {"escaped DLE", 1, {{true, 'a'}, {true, 144}, {true, 'b'}}, "a\x90" "b"},
        // Factor 1: a length of 127 or more needs the extra length byte (DLE, 7F, ...).
        {"extra length byte", 1, {{true, 'x'}, {false, 0, 200, 1}}, std::string(201, 'x')},
        {"longest copy factor 1", 1, {{true, 'y'}, {false, 0, 385, 1}}, std::string(386, 'y')},
        {"far copy factor 4", 4, {{true, 'k'}, {false, 0, 5, 1}, {false, 0, 6, 4096}},
         std::string(6, 'k') + std::string(6, '\0')},
        // A copy that reaches back before the first byte gives zeros for that part.
        {"copy before the start", 2, {{true, 'A'}, {false, 0, 5, 3}}, std::string("A\0\0A\0\0", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unreduce(reduce_test::encode(c.tokens, c.factor), c.factor, c.expected.size()), c.expected);
    }
}

TEST(Reduce, OversizedSetIsThirtyTwo) {
    const std::string text = sampleText(800, 2);
    const Bytes packed = reduce_test::reduce(text, 3, {true, 40});
    EXPECT_EQ(unreduce(packed, 3, text.size()), text);
}

TEST(Reduce, StopsAtTheExpectedSizeAndAtTheEndOfInput) {
    const std::string text = sampleText(3000, 5);
    const Bytes packed = reduce_test::reduce(text, 2);
    EXPECT_EQ(unreduce(packed, 2, 1000), text.substr(0, 1000));
    // Cut input: a shorter output, never a read past the end.
    Bytes cut(packed.begin(), packed.begin() + std::ptrdiff_t(packed.size() / 2));
    const std::string partial = unreduce(cut, 2, text.size());
    EXPECT_LT(partial.size(), text.size());
    EXPECT_EQ(partial, text.substr(0, partial.size()));
    EXPECT_EQ(unreduce({}, 2, 100), "");
    // A 4 GB claim for a few bytes of input allocates only what the input can give. Reduce has no
    // end marker: the padding bits of the last byte may still decode to a character or two.
    std::vector<std::uint8_t> data = packed;
    readers::UnReduce(data, 3, 4'000'000'000LL);
    EXPECT_EQ(toString(data).substr(0, text.size()), text);
    EXPECT_LT(data.size(), text.size() + 8);
}

TEST(Reduce, RandomInputNeverCrashes) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        Bytes junk(rng() % 600);
        for (auto& b : junk) b = std::uint8_t(rng());
        Bytes out(5000);
        EXPECT_LE(readers::unreduce(junk, 1 + round % 4, out), out.size());
    }
}

} // namespace
