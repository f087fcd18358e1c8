#include "common/crc32.h"

#include <zlib.h>

#include <climits>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace common {

namespace {
constexpr std::uint32_t kAdlerBase = 65521;
} // namespace

#if defined(__x86_64__)
namespace {

// Folding constants of the reflected polynomial EDB88320 (x^(n) mod P for the lane distances) and the
// Barrett constants, from Intel's "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ".
alignas(16) const std::uint64_t kFold4[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) const std::uint64_t kFold1[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) const std::uint64_t kFold64[2] = {0x0163cd6124, 0x0000000000};
alignas(16) const std::uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};

__attribute__((target("pclmul,sse4.1"))) inline __m128i load16(const unsigned char* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// Folds the 128-bit accumulator over the next 16 bytes at the distance the constant `k` stands for.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold16(__m128i acc, __m128i next, __m128i k) {
    __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x11), lo), next);
}

// `state` is the inverted running CRC; `size` is a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t foldClmul(std::uint32_t state, const unsigned char* p,
                                                                    std::size_t size) {
    __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x2 = load16(p + 16), x3 = load16(p + 32), x4 = load16(p + 48);
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
    p += 64;
    size -= 64;
    while (size >= 64) {
        x1 = fold16(x1, load16(p), k);
        x2 = fold16(x2, load16(p + 16), k);
        x3 = fold16(x3, load16(p + 32), k);
        x4 = fold16(x4, load16(p + 48), k);
        p += 64;
        size -= 64;
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
    x1 = fold16(x1, x2, k);
    x1 = fold16(x1, x3, k);
    x1 = fold16(x1, x4, k);
    while (size >= 16) {
        x1 = fold16(x1, load16(p), k);
        p += 16;
        size -= 16;
    }
    // 128 bits to 64.
    const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00), x2);
    // Barrett reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask32), k, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool haveClmul() {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}

// Steps of 32 bytes between reductions: the lane sums stay below 2^32 (zlib's NMAX is 5552).
constexpr std::size_t kAdlerSteps = 5552 / 32;

__attribute__((target("avx2"))) std::uint64_t laneSum(__m256i v) {
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    std::uint64_t total = 0;
    for (std::uint32_t lane : lanes) total += lane;
    return total;
}

// Per 32-byte step: s1 gains the byte sum, s2 gains 32 * s1 before the step plus the bytes
// weighted 32..1. The 32 * s1 parts are gathered in `previous` and added once per block.
__attribute__((target("avx2"))) std::uint32_t adlerAvx2(std::uint32_t adler, const unsigned char*& p,
                                                         std::size_t& size) {
    std::uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                             14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (size >= 32) {
        const std::size_t steps = std::min(size / 32, kAdlerSteps);
        size -= steps * 32;
        s2 += s1 * steps * 32;
        __m256i bytes = zero, weighted = zero, previous = zero;
        for (std::size_t i = 0; i < steps; ++i, p += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            previous = _mm256_add_epi32(previous, bytes);
            bytes = _mm256_add_epi32(bytes, _mm256_sad_epu8(v, zero));
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
        }
        s1 = (s1 + laneSum(bytes)) % kAdlerBase;
        s2 = (s2 + laneSum(_mm256_add_epi32(weighted, _mm256_slli_epi32(previous, 5)))) % kAdlerBase;
    }
    return static_cast<std::uint32_t>(s2 << 16 | s1);
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

} // namespace
#endif

// Large buffers fold with carry-less multiplication (four 128-bit lanes, then Barrett reduction);
// what is left goes through zlib, which walks several bytes a step.
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size) {
    auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
    if (size >= 256 && haveClmul()) {
        const std::size_t bulk = size & ~std::size_t{15};
        crc = ~foldClmul(~crc, p, bulk);
        p += bulk;
        size -= bulk;
    }
#endif
    uLong c = crc;
    while (size > 0) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX / 2));
        c = ::crc32(c, p, chunk);
        p += chunk;
        size -= chunk;
    }
    return static_cast<std::uint32_t>(c);
}

std::uint32_t adler32Update(std::uint32_t adler, const void* data, std::size_t size) {
    auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
    if (size >= 64 && haveAvx2()) adler = adlerAvx2(adler, p, size);
#endif
    std::uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    while (size > 0) {
        const std::size_t n = std::min<std::size_t>(size, 5552);
        for (std::size_t i = 0; i < n; ++i) {
            s1 += p[i];
            s2 += s1;
        }
        p += n;
        size -= n;
        s1 %= kAdlerBase;
        s2 %= kAdlerBase;
    }
    return s2 << 16 | s1;
}

} // namespace common
