#pragma once
// Builders and runners shared by the foreign-reader tests.
#include "readers/get_file_type.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace frame_test {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

/// Runs a tool in `dir`; the test fails with the tool's output when it does not succeed.
inline void tool(const fs::path& dir, const std::string& program, const std::vector<std::string>& args) {
    std::string output;
    int status = testing_support::run(program, args, &output, dir);
    // A failed ASSERT returns from this helper only; the calling test runs on unless it checks for
    // the failure.
    ASSERT_EQ(status, 0) << program << ": " << output;
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself.
#define REQUIRE_TOOL(name)                                                 \
    if (!testing_support::haveProgram(name)) GTEST_SKIP() << name " missing"

/// Sets the checksum field of a 512-byte tar header from its bytes.
inline void fixTarChecksum(std::string& h) {
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (char c : h) sum += static_cast<unsigned char>(c);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06o", sum);
    h.replace(148, 7, std::string(buf, 6) + '\0');
}

/// One 512-byte tar header with a valid checksum.
inline std::string tarHeader(const std::string& name, std::uint64_t size, char type = '0',
                             const std::string& prefix = {}, bool ustar = true, std::uint64_t mtime = 1700000000) {
    std::string h(512, '\0');
    h.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
    auto octal = [&](std::size_t at, std::size_t width, std::uint64_t value) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
        h.replace(at, width - 1, buf);
    };
    octal(100, 8, 0644);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, size);
    octal(136, 12, mtime);
    h[156] = type;
    if (ustar) {
        h.replace(257, 6, std::string("ustar\0", 6));
        h.replace(263, 2, "00");
        h.replace(345, std::min<std::size_t>(prefix.size(), 155), prefix.substr(0, 155));
    }
    fixTarChecksum(h);
    return h;
}

/// A tar member: header, data padded to whole blocks.
inline std::string tarEntry(const std::string& name, const std::string& data, char type = '0',
                            const std::string& prefix = {}) {
    std::string out = tarHeader(name, data.size(), type, prefix) + data;
    // The outer modulo adds nothing to empty or block-aligned data; 700 bytes get 324 zeros.
    out.append((512 - data.size() % 512) % 512, '\0');
    return out;
}

inline std::string tarEnd() { return std::string(1024, '\0'); }

// listAll fills this by position, so field order must match its initializer; swapping size and
// packed would still compile.
struct Row {
    std::string name;
    std::uint64_t size = 0, packed = 0;
    std::uint32_t crc = 0;
    std::string method;
    bool dir = false, encrypted = false;
};

/// Every entry of the archive as the dispatcher reads it.
inline std::vector<Row> listAll(readers::Cls_GetFileType& files) {
    std::vector<Row> rows;
    // Entry numbers start at 1.
    for (std::int32_t i = 1; i <= files.FileCount(); ++i)
        rows.push_back({files.FileName(i), files.UnCompressed_Size(i), files.Compressed_Size(i), files.CRC32(i),
                        files.Method(i), files.IsDir(i), files.Encrypted(i)});
    return rows;
}

inline std::vector<std::string> names(readers::Cls_GetFileType& files) {
    std::vector<std::string> out;
    for (const auto& r : listAll(files)) out.push_back(r.name);
    return out;
}

/// Files under `root`, relative, sorted ("a/b.txt"); folders end with "/".
inline std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        // is_directory follows links, so a link to a folder is excluded here and listed without
        // the slash.
        out.push_back(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
    }
    // Directory iteration order is unspecified.
    std::sort(out.begin(), out.end());
    return out;
}

/// bramble-cli run in a scratch folder of its own.
struct Cli {
    TempDir dir;
    fs::path program = testing_support::binDir() / "bramble-cli";
    int run(const std::vector<std::string>& args, std::string* output) {
        output->clear();
        return testing_support::run(program.string(), args, output, dir.path());
    }
    /// A shell line run in the folder (the real tools making the archive); fails the test when it fails.
    void sh(const std::string& script) { tool(dir.path(), "sh", {"-c", script}); }
};

} // namespace frame_test
