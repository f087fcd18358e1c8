/*
 * Keeps a tree of keys as a flat list of full paths, stored in a line-based text file. A
 * RegistryStore holds nothing but the file's path: its operations parse the file afresh with load,
 * search or change that list in memory, and pass a changed list to save, which writes the whole
 * file again. Paths from callers go through normaliseKey first, because the helpers compare whole
 * paths and split them at single backslashes. The settings functions at the end are thin wrappers
 * that build a key path and use a store on the default file.
 */
#include "platform/registry_store.h"

#include "platform/platform.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace platform {

namespace {

// Both members hold plain text; escaping exists only in the file, added by save and undone by
// load.
struct Value {
    std::string name;
    std::string text;
};

struct Key {
    std::string path; // normalised, original case
    std::vector<Value> values;
};

using Keys = std::vector<Key>;

// Works on ASCII letters alone and ignores the locale, so the bytes of a non-ASCII character must
// match exactly.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

/// "\a\\b\" and "a/b" both become "a\b"; empty components are dropped.
std::string normaliseKey(std::string_view key) {
    std::string out;
    std::string part;
    auto flush = [&] {
        if (part.empty()) return;
        if (!out.empty()) out += '\\';
        out += part;
        part.clear();
    };
    for (char c : key) {
        if (c == '\\' || c == '/') flush();
        else part += c;
    }
    // The last component has no separator after it, so it is still waiting in part here.
    flush();
    return out;
}

// Expects a normalised path: "A\B\C" gives "A\B", and the top-level "A" gives the empty text.
std::string parentOf(std::string_view key) {
    auto p = key.rfind('\\');
    return p == std::string_view::npos ? std::string() : std::string(key.substr(0, p));
}

// Keeps each header or value on one line, since load splits the file at line ends. The closing
// characters of both forms, the quote and the bracket, are escaped everywhere, so one function
// serves key paths, names and texts.
std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case ']': out += "\\]"; break;
        default: out += c;
        }
    }
    return out;
}

/// Reads an escaped text up to the unescaped `end` character; `pos` ends after it.
std::optional<std::string> unescapeUntil(std::string_view line, std::size_t& pos, char end) {
    std::string out;
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == end) return out;
        if (c == '\\' && pos < line.size()) {
            char n = line[pos++];
            // Apart from n and r, an escaped character stands for itself, which covers the
            // backslash, the quote and the bracket.
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

// A file that cannot be opened yields an empty list, the same as an empty registry. Lines that do
// not parse are skipped, and so are values before the first header.
Keys load(const std::filesystem::path& file) {
    Keys keys;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    Key* current = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        std::size_t pos = 1;
        if (line[0] == '[') {
            auto name = unescapeUntil(line, pos, ']');
            // Cleared before the name is checked, so that values below an unreadable header are
            // dropped instead of landing in the key before it.
            current = nullptr;
            if (!name) continue;
            keys.push_back({normaliseKey(*name), {}});
            // Taken anew after each push_back, because a growing vector moves its elements and
            // would leave an older pointer dangling.
            current = &keys.back();
        } else if (current && (line[0] == '"' || line[0] == '@')) {
            std::string name;
            if (line[0] == '"') {
                auto n = unescapeUntil(line, pos, '"');
                if (!n) continue;
                name = *n;
            }
            // For @="x" the position is still 1, at the equals sign; for "n"="x" it is 3, just
            // past the closing quote of the name. Adding 2 then skips the equals sign and the
            // opening quote.
            if (pos + 1 >= line.size() || line[pos] != '=' || line[pos + 1] != '"') continue;
            pos += 2;
            auto text = unescapeUntil(line, pos, '"');
            if (!text) continue;
            current->values.push_back({name, *text});
        }
    }
    return keys;
}

bool save(const std::filesystem::path& file, const Keys& keys) {
    std::ostringstream out;
    out << "; Bramble registry\n";
    for (const auto& k : keys) {
        out << '[' << escape(k.path) << "]\n";
        for (const auto& v : k.values) {
            if (v.name.empty()) out << '@';
            else out << '"' << escape(v.name) << '"';
            out << "=\"" << escape(v.text) << "\"\n";
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // The temporary file lies in the same folder because rename cannot cross file systems; the
    // process id keeps two running programs from sharing one.
    auto temp = file;
    temp += ".tmp" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const std::string data = out.str();
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from the count done so far.
    while (done < data.size()) {
        auto n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            ::close(fd);
            std::filesystem::remove(temp, ec);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so the final name does not come to point at content
    // that is not yet on disk.
    bool ok = ::fsync(fd) == 0;
    // close stands first so that it runs even when fsync failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), file.c_str()) != 0) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

Key* findKey(Keys& keys, std::string_view path) {
    for (auto& k : keys)
        if (sameName(k.path, path)) return &k;
    return nullptr;
}

/// Makes the key and its parents; returns it.
Key& makeKey(Keys& keys, const std::string& path) {
    // With only "A" present, "A\B\C" first recurses to add "A\B" and then adds itself, so a new
    // key follows its parents in the list. The returned reference holds only until another key is
    // added.
    if (Key* k = findKey(keys, path)) return *k;
    if (auto parent = parentOf(path); !parent.empty()) makeKey(keys, parent);
    keys.push_back({path, {}});
    return keys.back();
}

} // namespace

RegistryStore::RegistryStore(std::filesystem::path file) : file_(std::move(file)) {}
RegistryStore::RegistryStore() : file_(registryFile()) {}

bool RegistryStore::createKey(std::string_view key) {
    auto path = normaliseKey(key);
    if (path.empty()) return false;
    Keys keys = load(file_);
    // An existing key, in whatever ASCII case, counts as success without rewriting the file.
    if (findKey(keys, path)) return true;
    makeKey(keys, path);
    return save(file_, keys);
}

bool RegistryStore::writeText(std::string_view key, std::string_view name, std::string_view value) {
    auto path = normaliseKey(key);
    if (path.empty()) return false;
    Keys keys = load(file_);
    Key& k = makeKey(keys, path);
    bool found = false;
    for (auto& v : k.values) {
        if (sameName(v.name, name)) {
            // An overwritten value keeps its place and the spelling of its name; only the text
            // changes.
            v.text = value;
            found = true;
            break;
        }
    }
    if (!found) k.values.push_back({std::string(name), std::string(value)});
    return save(file_, keys);
}

std::optional<std::string> RegistryStore::readText(std::string_view key, std::string_view name) const {
    Keys keys = load(file_);
    const Key* k = findKey(keys, normaliseKey(key));
    if (!k) return std::nullopt;
    for (const auto& v : k->values)
        if (sameName(v.name, name)) return v.text;
    return std::nullopt;
}

std::string RegistryStore::readTextOrEmpty(std::string_view key, std::string_view name) const {
    return readText(key, name).value_or(std::string());
}

bool RegistryStore::deleteKey(std::string_view key) {
    auto path = normaliseKey(key);
    Keys keys = load(file_);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!sameName(keys[i].path, path)) continue;
        // Only direct children need checking here, as makeKey adds every missing parent of a
        // deeper key.
        for (const auto& other : keys)
            if (sameName(parentOf(other.path), path)) return false;
        // Erasing shifts the later elements, which is harmless because the loop is left at once.
        keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
        return save(file_, keys);
    }
    return false;
}

bool RegistryStore::deleteValue(std::string_view key, std::string_view name) {
    Keys keys = load(file_);
    Key* k = findKey(keys, normaliseKey(key));
    if (!k) return false;
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
        if (sameName(it->name, name)) {
            k->values.erase(it);
            return save(file_, keys);
        }
    }
    return false;
}

bool RegistryStore::keyExists(std::string_view key) const {
    Keys keys = load(file_);
    return findKey(keys, normaliseKey(key)) != nullptr;
}

std::vector<std::string> RegistryStore::subkeys(std::string_view key) const {
    auto path = normaliseKey(key);
    std::vector<std::string> out;
    for (const auto& k : load(file_)) {
        // An empty path lists the top-level keys, whose parent is the empty text. The length test
        // keeps out a key with an empty path, which would otherwise count as its own child.
        if (sameName(parentOf(k.path), path) && k.path.size() > path.size())
            out.push_back(k.path.substr(path.empty() ? 0 : path.size() + 1));
    }
    return out;
}

std::vector<std::string> RegistryStore::valueNames(std::string_view key) const {
    Keys keys = load(file_);
    std::vector<std::string> out;
    if (const Key* k = findKey(keys, normaliseKey(key)))
        for (const auto& v : k->values) out.push_back(v.name);
    return out;
}

std::filesystem::path registryFile() { return configFolder() / "registry"; }

namespace {
// An empty section leaves a trailing backslash that normaliseKey drops, so the value then lies
// directly in the application's key.
std::string settingsKey(std::string_view application, std::string_view section) {
    return std::string(kCurrentUser) + "\\Software\\Bramble\\" + std::string(application) + "\\" +
           std::string(section);
}
} // namespace

void saveSetting(std::string_view application, std::string_view section, std::string_view key,
                 std::string_view value) {
    // The result of the write is dropped, so callers do not learn of a failed save.
    RegistryStore().writeText(settingsKey(application, section), key, value);
}

std::string getSetting(std::string_view application, std::string_view section, std::string_view key,
                       std::string_view fallback) {
    // The fallback serves only a missing key or value; a stored empty text is returned as it is.
    return RegistryStore().readText(settingsKey(application, section), key).value_or(std::string(fallback));
}

} // namespace platform
