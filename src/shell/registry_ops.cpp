/*
 * Joins a root and a path into one full key and passes it to the registry store. Reading cuts the
 * text at its first zero character, and writing compares with the stored text first, so repeating
 * a registration leaves an unchanged value alone. None of the operations returns a status.
 */
#include "shell/registry_ops.h"

namespace shell {

namespace {
// An empty path gives the root alone, without a trailing backslash; "HKEY_LOCAL_MACHINE" and
// "Software" give "HKEY_LOCAL_MACHINE\Software".
std::string fullKey(std::string_view root, std::string_view path) {
    std::string key(root);
    if (!path.empty()) key += '\\';
    key += path;
    return key;
}
} // namespace

void CreateRegKey(platform::RegistryStore& store, std::string_view root, std::string_view path) {
    store.createKey(fullKey(root, path));
}

void WriteRegText(platform::RegistryStore& store, std::string_view root, std::string_view path,
                  std::string_view name, std::string_view text) {
    const std::string key = fullKey(root, path);
    // Registration runs at every start: an unchanged value costs no rewrite of the store.
    if (store.readText(key, name) == text) return;
    store.writeText(key, name, text);
}

std::string ReadRegText(const platform::RegistryStore& store, std::string_view root, std::string_view path,
                        std::string_view name) {
    std::string text = store.readTextOrEmpty(fullKey(root, path), name);
    if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    return text;
}

void DeleteRegKey(platform::RegistryStore& store, std::string_view root, std::string_view path) {
    store.deleteKey(fullKey(root, path));
}

void DeleteRegValue(platform::RegistryStore& store, std::string_view root, std::string_view path,
                    std::string_view name) {
    store.deleteValue(fullKey(root, path), name);
}

} // namespace shell
