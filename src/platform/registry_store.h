#pragma once
// The registry of this program: keys with subkeys and text values, kept in one file under the
// configuration folder. Key paths use "\" ("HKEY_CLASSES_ROOT\Tessmar\Data"); keys and value names
// compare without regard to ASCII case, as the Windows registry does, and keep the case they were
// created with. Every change rewrites the file atomically (temporary file, then rename), so a
// crash never leaves half a registry behind.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::string_view kClassesRoot = "HKEY_CLASSES_ROOT";
inline constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER";

class RegistryStore {
public:
    /// The store in `file`; the default is registryFile().
    explicit RegistryStore(std::filesystem::path file);
    RegistryStore();

    /// Creates the key and every missing parent; true when it exists afterwards.
    bool createKey(std::string_view key);
    /// Writes a text value, creating the key when missing. The empty name is the key's default value.
    bool writeText(std::string_view key, std::string_view name, std::string_view value);
    /// std::nullopt when the key or the value is missing.
    std::optional<std::string> readText(std::string_view key, std::string_view name) const;
    /// A missing value reads as the empty text.
    std::string readTextOrEmpty(std::string_view key, std::string_view name) const;
    /// Deletes one key with its values; refuses (false) when it has subkeys or does not exist.
    bool deleteKey(std::string_view key);
    /// Deletes one value; false when it was not there.
    bool deleteValue(std::string_view key, std::string_view name);

    bool keyExists(std::string_view key) const;
    /// Names of the direct subkeys, in the order they were created.
    std::vector<std::string> subkeys(std::string_view key) const;
    /// Names of the values of a key, in the order they were written.
    std::vector<std::string> valueNames(std::string_view key) const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

/// configFolder() / "registry".
std::filesystem::path registryFile();

/// The per-user program settings (SaveSetting/GetSetting): the value `key` under
/// HKEY_CURRENT_USER\Software\Bramble\<application>\<section>.
void saveSetting(std::string_view application, std::string_view section, std::string_view key,
                 std::string_view value);
std::string getSetting(std::string_view application, std::string_view section, std::string_view key,
                       std::string_view fallback = {});

} // namespace platform
