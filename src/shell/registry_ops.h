#pragma once
// The five registry operations the shell registration and the settings are written with. Each
// opens or creates the key, acts and is done; a failure is ignored and leaves the store as it was.
#include "platform/registry_store.h"

#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kClassesRoot = platform::kClassesRoot;
inline constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";

// NOLINTBEGIN(readability-identifier-naming): fixed names
/// Creates the key and every missing parent.
void CreateRegKey(platform::RegistryStore& store, std::string_view root, std::string_view path);
/// Sets the named value (empty name: the key's default value), creating the key when missing.
/// A value that already holds the text is not written again.
void WriteRegText(platform::RegistryStore& store, std::string_view root, std::string_view path,
                  std::string_view name, std::string_view text);
/// The value's text up to its first zero character; empty when the key or the value is missing.
std::string ReadRegText(const platform::RegistryStore& store, std::string_view root, std::string_view path,
                        std::string_view name);
/// Deletes one key; a key that still has subkeys stays (no recursion).
void DeleteRegKey(platform::RegistryStore& store, std::string_view root, std::string_view path);
/// Deletes one value of a key.
void DeleteRegValue(platform::RegistryStore& store, std::string_view root, std::string_view path,
                    std::string_view name);
// NOLINTEND(readability-identifier-naming)

} // namespace shell
