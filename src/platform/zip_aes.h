#pragma once
// WinZip AES-256 encryption (AE-2) of one ZIP entry through libcrypto: a random salt, keys from
// PBKDF2-HMAC-SHA1 (1000 rounds), AES-256 in counter mode with a little-endian counter from 1, and
// HMAC-SHA1 over the enciphered bytes, its first 10 bytes as the entry's authentication code.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class ZipAesEncryptor {
public:
    static constexpr std::size_t kSaltBytes = 16, kVerifierBytes = 2, kCodeBytes = 10;
    /// Bytes the encryption adds to an entry's packed data: salt, verifier and code.
    static constexpr std::size_t kOverhead = kSaltBytes + kVerifierBytes + kCodeBytes;

    /// Keys for `password` under a fresh salt from the system's random source; nullptr with
    /// `error` set when libcrypto or random bytes are missing.
    static std::unique_ptr<ZipAesEncryptor> start(std::string_view password, std::string& error);
    /// The same with a given salt (to check against known output).
    static std::unique_ptr<ZipAesEncryptor> withSalt(std::string_view password,
                                                     const std::array<std::uint8_t, kSaltBytes>& salt,
                                                     std::string& error);
    ~ZipAesEncryptor();
    ZipAesEncryptor(const ZipAesEncryptor&) = delete;
    ZipAesEncryptor& operator=(const ZipAesEncryptor&) = delete;

    /// Salt and password verifier: what precedes the enciphered data.
    std::string preamble() const;
    /// Enciphers `n` bytes in place, in order.
    void encrypt(std::uint8_t* data, std::size_t n);
    /// The authentication code after every byte was enciphered.
    std::array<std::uint8_t, kCodeBytes> finish();

private:
    ZipAesEncryptor() = default;
    bool init(std::string_view password, std::string& error);
    void refill();

    std::array<std::uint8_t, kSaltBytes> salt_{};
    std::array<std::uint8_t, kVerifierBytes> verifier_{};
    void* cipher_ = nullptr; // EVP_CIPHER_CTX, AES-256-ECB over the counter blocks
    void* mac_ = nullptr;    // HMAC_CTX
    std::uint64_t counter_ = 0;
    std::array<std::uint8_t, 4096> stream_{};
    std::size_t used_ = 4096;
};

} // namespace platform
