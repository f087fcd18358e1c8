#pragma once
// Helpers for Hatch's tests: small file trees, the listing of the `7z` program, a component
// with recorded events.
#include "common/crc32.h"
#include "platform/platform.h"
#include "sevenzip/sevenzip.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

namespace hatch_test {

namespace fs = std::filesystem;

/// hatch-cli is built beside the test program.
inline fs::path cliPath() {
    const fs::path beside = platform::programFolder() / "hatch-cli";
    return fs::exists(beside) ? beside : testing_support::binDir() / "hatch-cli";
}

/// hatch-cli run in `cwd`; its status, its output in `out`.
inline int cli(const std::vector<std::string>& args, std::string* out, const fs::path& cwd) {
    out->clear();
    return testing_support::run(cliPath().string(), args, out, cwd);
}

/// path -> content of the small tree every round trip uses (a non-BMP name included).
inline std::map<std::string, std::string> sampleTree() {
    std::string big;
    for (int i = 0; i < 4000; ++i) big += "line " + std::to_string(i * 7919 % 1013) + " of the sample\n";
    return {{"docs/readme.txt", "hello hatch\n"},
            {"docs/sub/data.bin", big},
            {"empty.txt", ""},
            {"caf\xC3\xA9 \xF0\x9F\x98\x80.txt", "unicode name"}};
}

inline void writeTree(const fs::path& root, const std::map<std::string, std::string>& tree) {
    for (const auto& [name, content] : tree) {
        fs::create_directories((root / name).parent_path());
        testing_support::writeFile(root / name, content);
    }
}

/// Every regular file below root, relative path -> content.
inline std::map<std::string, std::string> readTree(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[e.path().lexically_relative(root).string()] = testing_support::readFile(e.path());
    return out;
}

/// Compares two trees by names and contents, naming only the differing paths on failure.
inline ::testing::AssertionResult sameTree(const std::map<std::string, std::string>& actual,
                                           const std::map<std::string, std::string>& expected) {
    std::string diff;
    for (const auto& [name, content] : expected) {
        auto it = actual.find(name);
        if (it == actual.end()) diff += " missing:" + name;
        else if (it->second != content) diff += " differs:" + name;
    }
    for (const auto& [name, content] : actual)
        if (!expected.count(name)) diff += " extra:" + name;
    if (diff.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << diff;
}

struct SltEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string crc; // 8 hex digits, "" for folders
    bool folder = false;
    bool operator==(const SltEntry&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const SltEntry& e) {
        return os << '{' << e.path << ' ' << e.size << ' ' << e.crc << (e.folder ? " folder" : "") << '}';
    }
};

/// `7z l -slt` of an archive: its entries (empty on failure; `ok` tells).
inline std::vector<SltEntry> sevenZipList(const fs::path& archive, const std::string& password, bool* ok = nullptr) {
    std::string out;
    std::vector<std::string> args{"l", "-slt", "-p" + password, archive.string()};
    const int status = testing_support::run("7z", args, &out);
    if (ok) *ok = status == 0;
    std::vector<SltEntry> entries;
    std::size_t pos = out.find("----------");
    if (pos == std::string::npos) return entries;
    std::istringstream lines(out.substr(pos));
    std::string line;
    SltEntry current;
    bool have = false;
    auto flush = [&] {
        if (have) entries.push_back(current);
        current = SltEntry{};
        have = false;
    };
    while (std::getline(lines, line)) {
        if (line.rfind("Path = ", 0) == 0) {
            flush();
            current.path = line.substr(7);
            have = true;
        } else if (line.rfind("Size = ", 0) == 0) {
            current.size = std::stoull("0" + line.substr(7));
        } else if (line.rfind("CRC = ", 0) == 0) {
            current.crc = line.substr(6);
        } else if (line.rfind("Attributes = D", 0) == 0 || line.rfind("Folder = +", 0) == 0) {
            current.folder = true;
        }
    }
    flush();
    return entries;
}

/// A component with every event recorded as a log line (the window's wording).
struct Recorder {
    std::vector<std::string> log;
    std::vector<SltEntry> listed;
    std::vector<std::string> added, extracted;
    std::vector<int> codes;
    std::int64_t preProgress = -1;

    void bind(hatch::TSevenZip& zip) {
        zip.OnListfile = [this](hatch::TSevenZip&, const std::string& name, std::int64_t, std::int64_t size,
                                std::int64_t, std::int64_t attributes, std::int64_t crc, const std::string&,
                                hatch::TDateTime) {
            const bool folder = (attributes & 0x10) != 0;
            listed.push_back({name, static_cast<std::uint64_t>(size),
                              folder ? std::string() : common_crc(static_cast<std::uint32_t>(crc)), folder});
        };
        zip.OnAddfile = [this](hatch::TSevenZip&, const std::string& name, std::int64_t) { added.push_back(name); };
        zip.OnExtractfile = [this](hatch::TSevenZip&, const std::string& name, std::int64_t) {
            extracted.push_back(name);
        };
        zip.OnPreProgress = [this](hatch::TSevenZip&, std::int64_t total) { preProgress = total; };
        zip.OnMessage = [this](hatch::TSevenZip&, int code, const std::string& text, const std::string& file) {
            codes.push_back(code);
            log.push_back(text + " - " + file);
        };
    }
    static std::string common_crc(std::uint32_t crc) {
        char text[9];
        std::snprintf(text, sizeof text, "%08X", crc);
        return text;
    }
};

inline bool haveSevenZip() { return testing_support::haveProgram("7z"); }

/// Bytes that do not compress (a fixed pseudo-random sequence).
inline std::string randomBytes(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 12345;
    for (auto& ch : s) ch = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    return s;
}

/// Runs `work` (and the programs it starts) under a file-size limit: writes past `bytes` fail with
/// EFBIG, as they would on a full disk.
template <class Work>
auto withFileSizeLimit(rlim_t bytes, Work&& work) {
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    auto result = work();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    return result;
}

} // namespace hatch_test
