/*
 * Enciphers data in place with an AES counter-mode keystream and authenticates the result with
 * HMAC-SHA1, calling libcrypto through function pointers looked up at run time. start() draws a
 * salt and hands it to withSalt(), whose init() derives the keys and opens the cipher and MAC
 * contexts. encrypt() may then be called many times: it uses up stream_ from position used_, calls
 * refill() when that runs out, and feeds the enciphered bytes to the MAC. finish() closes the MAC,
 * so it comes once, after the last encrypt().
 */
#include "platform/zip_aes.h"

#include "platform/libcrypto.h"

#include <algorithm>
#include <cstring>
#include <sys/random.h>

namespace platform {

namespace {

// The few libcrypto entry points used, declared by hand: the library is opened at run time.
struct Crypto {
    int (*pbkdf2)(const char*, int, const unsigned char*, int, int, int, unsigned char*) = nullptr;
    void* (*cipherNew)() = nullptr;
    void (*cipherFree)(void*) = nullptr;
    const void* (*aes256Ecb)() = nullptr;
    int (*encryptInit)(void*, const void*, void*, const unsigned char*, const unsigned char*) = nullptr;
    int (*setPadding)(void*, int) = nullptr;
    int (*encryptUpdate)(void*, unsigned char*, int*, const unsigned char*, int) = nullptr;
    void* (*macNew)() = nullptr;
    void (*macFree)(void*) = nullptr;
    int (*macInit)(void*, const void*, int, const void*, void*) = nullptr;
    int (*macUpdate)(void*, const unsigned char*, std::size_t) = nullptr;
    int (*macFinal)(void*, unsigned char*, unsigned int*) = nullptr;
    const void* (*sha1)() = nullptr;

    // A symbol that was not found stays null here, so init() tests the whole table before it calls
    // through any pointer.
    bool complete() const {
        return pbkdf2 && cipherNew && cipherFree && aes256Ecb && encryptInit && setPadding && encryptUpdate && macNew &&
               macFree && macInit && macUpdate && macFinal && sha1;
    }
};

// The lookups run once, at first use, and the table is kept until the program ends, even when
// incomplete. C++ makes this initialisation safe when several threads arrive together.
const Crypto& crypto() {
    static const Crypto c = [] {
        Crypto k;
        k.pbkdf2 = libcryptoFunction<decltype(k.pbkdf2)>("PKCS5_PBKDF2_HMAC_SHA1");
        k.cipherNew = libcryptoFunction<decltype(k.cipherNew)>("EVP_CIPHER_CTX_new");
        k.cipherFree = libcryptoFunction<decltype(k.cipherFree)>("EVP_CIPHER_CTX_free");
        k.aes256Ecb = libcryptoFunction<decltype(k.aes256Ecb)>("EVP_aes_256_ecb");
        k.encryptInit = libcryptoFunction<decltype(k.encryptInit)>("EVP_EncryptInit_ex");
        k.setPadding = libcryptoFunction<decltype(k.setPadding)>("EVP_CIPHER_CTX_set_padding");
        k.encryptUpdate = libcryptoFunction<decltype(k.encryptUpdate)>("EVP_EncryptUpdate");
        k.macNew = libcryptoFunction<decltype(k.macNew)>("HMAC_CTX_new");
        k.macFree = libcryptoFunction<decltype(k.macFree)>("HMAC_CTX_free");
        k.macInit = libcryptoFunction<decltype(k.macInit)>("HMAC_Init_ex");
        k.macUpdate = libcryptoFunction<decltype(k.macUpdate)>("HMAC_Update");
        k.macFinal = libcryptoFunction<decltype(k.macFinal)>("HMAC_Final");
        k.sha1 = libcryptoFunction<decltype(k.sha1)>("EVP_sha1");
        return k;
    }();
    return c;
}

constexpr int kRounds = 1000;
// Length of the AES-256 key and also of the HMAC key.
constexpr std::size_t kKeyBytes = 32;

} // namespace

std::unique_ptr<ZipAesEncryptor> ZipAesEncryptor::start(std::string_view password, std::string& error) {
    std::array<std::uint8_t, kSaltBytes> salt{};
    std::size_t got = 0;
    while (got < salt.size()) {
        // getrandom may deliver fewer bytes than asked, so got moves on by n and the loop asks for
        // the rest.
        const ssize_t n = ::getrandom(salt.data() + got, salt.size() - got, 0);
        if (n <= 0) {
            error = "no random numbers are available for the encryption";
            return nullptr;
        }
        got += static_cast<std::size_t>(n);
    }
    return withSalt(password, salt, error);
}

std::unique_ptr<ZipAesEncryptor> ZipAesEncryptor::withSalt(std::string_view password,
                                                           const std::array<std::uint8_t, kSaltBytes>& salt,
                                                           std::string& error) {
    // The constructor is private, which rules out std::make_unique. If init() fails, e is
    // destroyed on return and its destructor frees whatever contexts were already made.
    std::unique_ptr<ZipAesEncryptor> e(new ZipAesEncryptor);
    e->salt_ = salt;
    if (!e->init(password, error)) return nullptr;
    return e;
}

bool ZipAesEncryptor::init(std::string_view password, std::string& error) {
    const Crypto& c = crypto();
    if (!c.complete()) {
        error = "encryption needs libcrypto (OpenSSL 3), which is not installed";
        return false;
    }
    // One derivation yields 2 * 32 + 2 = 66 bytes: 0 to 31 are the AES key, 32 to 63 the HMAC key,
    // 64 and 65 the password verifier.
    std::array<unsigned char, 2 * kKeyBytes + kVerifierBytes> keys{};
    if (c.pbkdf2(password.data(), static_cast<int>(password.size()), salt_.data(), static_cast<int>(salt_.size()),
                 kRounds, static_cast<int>(keys.size()), keys.data()) != 1) {
        error = "the encryption keys cannot be made";
        return false;
    }
    std::copy(keys.begin() + 2 * kKeyBytes, keys.end(), verifier_.begin());
    // Both contexts go straight into the members, so the destructor releases one even if the other
    // could not be made.
    cipher_ = c.cipherNew();
    mac_ = c.macNew();
    // The && chain stops at the first failure, so no call receives a null context. ECB is used as
    // the bare block function for the counter blocks; padding is off because refill() passes whole
    // 16-byte blocks and no final call follows.
    const bool ok = cipher_ && mac_ && c.encryptInit(cipher_, c.aes256Ecb(), nullptr, keys.data(), nullptr) == 1 &&
                    c.setPadding(cipher_, 0) == 1 &&
                    c.macInit(mac_, keys.data() + kKeyBytes, static_cast<int>(kKeyBytes), c.sha1(), nullptr) == 1;
    std::fill(keys.begin(), keys.end(), 0);
    if (!ok) error = "the encryption cannot be started";
    return ok;
}

// After a failed init() either context may be null. With an incomplete table both are, so a null
// free function is not called.
ZipAesEncryptor::~ZipAesEncryptor() {
    const Crypto& c = crypto();
    if (cipher_) c.cipherFree(cipher_);
    if (mac_) c.macFree(mac_);
}

std::string ZipAesEncryptor::preamble() const {
    std::string out(reinterpret_cast<const char*>(salt_.data()), salt_.size());
    out.append(reinterpret_cast<const char*>(verifier_.data()), verifier_.size());
    return out;
}

// Makes the next 4096 keystream bytes, 256 blocks of 16, by enciphering counter blocks. What is
// left in stream_ is overwritten, so it must be used up first.
void ZipAesEncryptor::refill() {
    // Counter blocks: a 128-bit little-endian number, the first one 1.
    std::array<std::uint8_t, sizeof stream_> blocks{};
    for (std::size_t at = 0; at < blocks.size(); at += 16) {
        std::uint64_t n = ++counter_;
        // Writes the low byte first: counter 258 (0x0102) becomes 02 01 00 and so on. The upper 8
        // bytes of the block stay zero because counter_ has 64 bits.
        for (int b = 0; b < 8; ++b) blocks[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(n >> (8 * b));
    }
    int out = 0;
    crypto().encryptUpdate(cipher_, stream_.data(), &out, blocks.data(), static_cast<int>(blocks.size()));
    used_ = 0;
}

// The split into calls does not change the output. A first call with 5000 bytes takes 4096,
// refills, takes 904 and leaves used_ at 904, where the next call goes on.
void ZipAesEncryptor::encrypt(std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n;) {
        // used_ starts at 4096, the size of stream_, so the first byte already triggers a refill.
        if (used_ == stream_.size()) refill();
        const std::size_t take = std::min(n - i, stream_.size() - used_);
        for (std::size_t k = 0; k < take; ++k) data[i + k] ^= stream_[used_ + k];
        // The MAC covers the enciphered bytes, so this must follow the XOR.
        crypto().macUpdate(mac_, data + i, take);
        used_ += take;
        i += take;
    }
}

std::array<std::uint8_t, ZipAesEncryptor::kCodeBytes> ZipAesEncryptor::finish() {
    // SHA-1 gives 20 bytes, of which the first 10 become the code.
    std::array<unsigned char, 20> digest{};
    unsigned int length = 0;
    crypto().macFinal(mac_, digest.data(), &length);
    std::array<std::uint8_t, kCodeBytes> code{};
    std::copy_n(digest.begin(), code.size(), code.begin());
    return code;
}

} // namespace platform
