/*
 * Decrypts WinZip AES entries with libcrypto functions looked up at run time, and parses the extra
 * field describing such an entry. A caller hands the result of `zipAesField` to `start` with the
 * salt and verifier, passes the encrypted bytes in stream order through `decrypt`, and finishes
 * with `authentic`. Cipher, authentication code and keystream position live in `State`, so the
 * data may be split between calls at any byte. Without a `State`, `decrypt` leaves the data as it
 * is and `authentic` returns false.
 */
#include "readers/codecs/zip_aes.h"

#include "common/bytes.h"
#include "platform/libcrypto.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace readers::codecs {

namespace {

constexpr std::uint16_t kAesExtraId = 0x9901;
constexpr int kRounds = 1000;
constexpr std::size_t kBlock = 16;
// 64 KiB of keystream at a time, which bounds the two buffers in `State` whatever the size of the
// data.
constexpr std::size_t kBatchBlocks = 4096; // counter blocks encrypted in one call

// libcrypto's functions by their C signatures; its types stay opaque here.
struct Functions {
    int (*pbkdf2)(const char*, int, const unsigned char*, int, int, int, unsigned char*) = nullptr;
    void* (*cipherNew)() = nullptr;
    void (*cipherFree)(void*) = nullptr;
    int (*encryptInit)(void*, const void*, void*, const unsigned char*, const unsigned char*) = nullptr;
    int (*setPadding)(void*, int) = nullptr;
    int (*encryptUpdate)(void*, unsigned char*, int*, const unsigned char*, int) = nullptr;
    // Indexed by strength - 1: 128, 192 and 256-bit keys.
    const void* (*aes[3])() = {nullptr, nullptr, nullptr};
    void* (*hmacNew)() = nullptr;
    void (*hmacFree)(void*) = nullptr;
    int (*hmacInit)(void*, const void*, int, const void*, void*) = nullptr;
    int (*hmacUpdate)(void*, const unsigned char*, std::size_t) = nullptr;
    int (*hmacFinal)(void*, unsigned char*, unsigned*) = nullptr;
    const void* (*sha1)() = nullptr;
    // One missing function rules out all of them. `start` checks this before it creates a `State`,
    // so the code working on a `State` calls the pointers without testing them.
    bool ready() const {
        return pbkdf2 && cipherNew && cipherFree && encryptInit && setPadding && encryptUpdate && aes[0] && aes[1] &&
               aes[2] && hmacNew && hmacFree && hmacInit && hmacUpdate && hmacFinal && sha1;
    }
};

template <typename F>
void load(F& into, const char* name) {
    into = platform::libcryptoFunction<F>(name);
}

const Functions& functions() {
    // A local static is initialised once, even when several threads arrive together, so the
    // lookups are not repeated per entry.
    static const Functions f = [] {
        Functions c;
        load(c.pbkdf2, "PKCS5_PBKDF2_HMAC_SHA1");
        load(c.cipherNew, "EVP_CIPHER_CTX_new");
        load(c.cipherFree, "EVP_CIPHER_CTX_free");
        load(c.encryptInit, "EVP_EncryptInit_ex");
        load(c.setPadding, "EVP_CIPHER_CTX_set_padding");
        load(c.encryptUpdate, "EVP_EncryptUpdate");
        load(c.aes[0], "EVP_aes_128_ecb");
        load(c.aes[1], "EVP_aes_192_ecb");
        load(c.aes[2], "EVP_aes_256_ecb");
        load(c.hmacNew, "HMAC_CTX_new");
        load(c.hmacFree, "HMAC_CTX_free");
        load(c.hmacInit, "HMAC_Init_ex");
        load(c.hmacUpdate, "HMAC_Update");
        load(c.hmacFinal, "HMAC_Final");
        load(c.sha1, "EVP_sha1");
        return c;
    }();
    return f;
}

} // namespace

std::optional<ZipAesField> zipAesField(std::string_view extra) {
    common::ByteReader r(common::asBytes(extra));
    while (r.remaining() >= 4) {
        const std::uint16_t id = r.u16le();
        const std::uint16_t size = r.u16le();
        common::ByteReader field = r.sub(size);
        if (!r.ok()) return std::nullopt;
        // The fields read below take 2 + 2 + 1 + 2 = 7 bytes. A shorter record is passed over like
        // a foreign one, whereas a long enough one with bad contents ends the search.
        if (id != kAesExtraId || size < 7) continue;
        ZipAesField f;
        f.version = field.u16le();
        const std::string vendor = field.text(2);
        f.strength = field.u8();
        f.method = field.u16le();
        if (!field.ok() || vendor != "AE" || f.strength < 1 || f.strength > 3 || f.version < 1 || f.version > 2)
            return std::nullopt;
        return f;
    }
    return std::nullopt;
}

bool zipAesAvailable() { return functions().ready(); }

struct ZipAesDecryptor::State {
    void* cipher = nullptr;
    void* mac = nullptr;
    // Number of the last block made; it is raised before use, so the first block gets 1.
    std::uint64_t counter = 0;
    std::array<std::uint8_t, kBlock> leftover{}; // keystream of the last block not used up
    // `kBlock` means nothing is left over, so the first `decrypt` starts with a fresh block.
    std::size_t leftoverUsed = kBlock;
    std::vector<std::uint8_t> counters, stream;
    ~State() {
        const Functions& f = functions();
        // Either pointer may be null when `start` gives up halfway.
        if (cipher) f.cipherFree(cipher);
        if (mac) f.hmacFree(mac);
    }
    /// Keystream for `blocks` blocks into `stream`.
    void keystream(std::size_t blocks) {
        // Zeroed because only the low 8 bytes of each 16-byte counter are written below, lowest
        // byte first: block 258 starts 02 01 00.
        counters.assign(blocks * kBlock, 0);
        stream.resize(blocks * kBlock);
        for (std::size_t i = 0; i < blocks; ++i) {
            const std::uint64_t c = ++counter;
            for (int b = 0; b < 8; ++b) counters[i * kBlock + std::size_t(b)] = std::uint8_t(c >> (8 * b));
        }
        int outBytes = 0;
        // Encrypting successive counter blocks in ECB mode yields the counter mode keystream.
        // libcrypto's own CTR mode counts big-endian and would differ from the second block on.
        functions().encryptUpdate(cipher, stream.data(), &outBytes, counters.data(), int(counters.size()));
    }
};

ZipAesDecryptor::ZipAesDecryptor() = default;
ZipAesDecryptor::~ZipAesDecryptor() = default;

bool ZipAesDecryptor::start(std::string_view password, const ZipAesField& field, std::span<const std::uint8_t> salt,
                            std::span<const std::uint8_t> verifier) {
    const Functions& f = functions();
    if (!f.ready() || field.strength < 1 || field.strength > 3 || verifier.size() != kZipAesVerifierSize) return false;
    const auto keyBytes = std::size_t(field.keyBits() / 8);
    // One derivation yields cipher key, HMAC key and verifier in that order. Strength 3 has
    // 32-byte keys, so of 66 bytes 0 to 31 are the cipher's, 32 to 63 the HMAC's, and 64 and 65
    // the verifier.
    std::vector<std::uint8_t> keys(2 * keyBytes + kZipAesVerifierSize);
    if (f.pbkdf2(password.data(), int(password.size()), salt.data(), int(salt.size()), kRounds, int(keys.size()),
                 keys.data()) != 1)
        return false;
    // A match is no proof of the password: about one wrong password in 65536 shares these two
    // bytes, and `authentic` settles it once the data is through.
    if (!std::equal(verifier.begin(), verifier.end(), keys.begin() + std::ptrdiff_t(2 * keyBytes))) return false;
    state_ = std::make_unique<State>();
    state_->cipher = f.cipherNew();
    state_->mac = f.hmacNew();
    if (!state_->cipher || !state_->mac ||
        f.encryptInit(state_->cipher, f.aes[field.strength - 1](), nullptr, keys.data(), nullptr) != 1 ||
        f.hmacInit(state_->mac, keys.data() + keyBytes, int(keyBytes), f.sha1(), nullptr) != 1) {
        // Frees whichever of the two contexts was created.
        state_.reset();
        return false;
    }
    f.setPadding(state_->cipher, 0);
    return true;
}

void ZipAesDecryptor::decrypt(std::span<std::uint8_t> data) {
    if (!state_) return;
    State& s = *state_;
    // Must come before the XOR: the code covers the encrypted bytes, and those are overwritten in
    // place.
    functions().hmacUpdate(s.mac, data.data(), data.size());
    std::size_t at = 0;
    while (at < data.size() && s.leftoverUsed < kBlock) data[at++] ^= s.leftover[s.leftoverUsed++];
    // Whole blocks follow once the leftover keystream is spent. A first call with 20 bytes uses
    // block 1 here and 4 bytes of block 2 below; the next call begins with the other 12.
    while (data.size() - at >= kBlock) {
        const std::size_t blocks = std::min(kBatchBlocks, (data.size() - at) / kBlock);
        s.keystream(blocks);
        std::uint8_t* p = data.data() + at;
        const std::uint8_t* k = s.stream.data();
        for (std::size_t i = 0; i < blocks * kBlock; ++i) p[i] ^= k[i];
        at += blocks * kBlock;
    }
    if (at < data.size()) {
        s.keystream(1);
        // Copied out because the next `keystream` call overwrites `stream`.
        std::copy_n(s.stream.begin(), kBlock, s.leftover.begin());
        s.leftoverUsed = 0;
        while (at < data.size()) data[at++] ^= s.leftover[s.leftoverUsed++];
    }
}

bool ZipAesDecryptor::authentic(std::span<const std::uint8_t> code) {
    if (!state_ || code.size() != kZipAesCodeSize) return false;
    std::array<unsigned char, 64> digest{};
    unsigned length = 0;
    // This finalises the HMAC, so it belongs after the last `decrypt` and works once per `start`.
    // SHA-1 gives 20 bytes, of which the first 10 are compared.
    if (functions().hmacFinal(state_->mac, digest.data(), &length) != 1 || length < kZipAesCodeSize) return false;
    return std::equal(code.begin(), code.end(), digest.begin());
}

} // namespace readers::codecs
