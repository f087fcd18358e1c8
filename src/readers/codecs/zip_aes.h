#pragma once
// WinZip AES encryption of ZIP entries (method 99): keys from PBKDF2-HMAC-SHA1 (1000 rounds),
// the 2-byte password verifier, AES in counter mode with a little-endian counter starting at 1,
// and the 10-byte HMAC-SHA1 code over the encrypted bytes. Everything through libcrypto.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace readers::codecs {

/// The AES extra field (0x9901) of an entry.
struct ZipAesField {
    int version = 0;  ///< 1 (AE-1, with CRC) or 2 (AE-2, no CRC)
    int strength = 0; ///< 1, 2, 3: 128, 192, 256-bit keys
    std::uint16_t method = 0; ///< the method of the data inside
    int keyBits() const { return 64 + 64 * strength; }
    std::size_t saltSize() const { return std::size_t(4 + 4 * strength); }
};
inline constexpr std::size_t kZipAesVerifierSize = 2;
inline constexpr std::size_t kZipAesCodeSize = 10;

/// The field in `extra`, when it is there and well formed.
std::optional<ZipAesField> zipAesField(std::string_view extra);

/// True when libcrypto and every function the decryption needs could be loaded.
bool zipAesAvailable();

class ZipAesDecryptor {
public:
    ZipAesDecryptor();
    ~ZipAesDecryptor();
    ZipAesDecryptor(const ZipAesDecryptor&) = delete;
    ZipAesDecryptor& operator=(const ZipAesDecryptor&) = delete;

    /// Derives the keys; false when the password's verifier is not the stored one (or libcrypto is
    /// missing).
    bool start(std::string_view password, const ZipAesField& field, std::span<const std::uint8_t> salt,
               std::span<const std::uint8_t> verifier);
    /// Adds the encrypted bytes to the authentication code, then decrypts them in place.
    void decrypt(std::span<std::uint8_t> data);
    /// True when the stored code is the one of every byte given to `decrypt`.
    bool authentic(std::span<const std::uint8_t> code);

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace readers::codecs
