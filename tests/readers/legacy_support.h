#pragma once
// Sample files and extraction runs shared by the ARJ, LZH and ARC tests.
#include "frame_support.h"

#include <map>
#include <random>

namespace legacy_test {

using namespace frame_test;

/// Name to content.
using Files = std::map<std::string, std::string>;

/// Files that exercise the decoders: random bytes (no matches), long text (matches, several
/// Huffman blocks), runs around the ARC run-length byte 90 hex, an empty file. `flat` keeps
/// them in one folder with short names (ARC stores 12-character names only).
inline Files sampleFiles(bool flat = false) {
    std::mt19937 random(77);
    std::string noise(70000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::string text;
    const char* words[] = {"bramble", "archive", "window ", "hedge\n", "berry", " thorn", "leaf,", "root."};
    while (text.size() < 300000) text += words[random() % 8] + std::to_string(random() % 50);
    std::string runs = std::string(5000, 'a') + std::string(300, '\x90') + "\x90\x01\x90" + std::string(40, 'b');
    for (int i = 0; i < 2000; ++i) runs += static_cast<char>(i % 7 == 0 ? 0x90 : 'c' + i % 3);
    Files files{{"noise.bin", noise}, {"text.txt", text}, {"runs.bin", runs}, {"empty.txt", ""}};
    files[flat ? "short.txt" : "sub/deep/short.txt"] = "     five spaces lead\n";
    return files;
}

inline void writeAll(const fs::path& dir, const Files& files) {
    for (const auto& [name, data] : files) writeFile(dir / name, data);
}

/// Every regular file below `dir` with its content.
inline Files readTree(const fs::path& dir) {
    Files out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = readFile(e.path());
    return out;
}

/// Lists `archive`, extracts every entry into `out` and returns the messages shown.
inline std::vector<std::string> extractAll(const fs::path& archive, const fs::path& out,
                                           common::ScriptedInteraction& ui) {
    readers::Cls_GetFileType files;
    EXPECT_EQ(files.Get_Contents(archive.string(), ui), 0);
    EXPECT_TRUE(files.CanUnpack());
    fs::create_directories(out);
    files.unpack(readers::Marks(static_cast<std::size_t>(files.FileCount()), true), out.string(), ui);
    return ui.texts_();
}

/// The names with their folder parts in lower case (the writer may change their case).
inline Files foldFolders(const Files& files) {
    Files out;
    for (const auto& [name, data] : files) {
        auto slash = name.rfind('/');
        std::string key = name;
        if (slash != std::string::npos)
            for (std::size_t i = 0; i < slash; ++i) key[i] = static_cast<char>(std::tolower(key[i]));
        out[key] = data;
    }
    return out;
}

/// Compares trees ignoring the case of folder names.
inline void expectSameFiles(const Files& got, const Files& want) {
    auto a = foldFolders(got), b = foldFolders(want);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, data] : b) {
        ASSERT_TRUE(a.count(name)) << name;
        EXPECT_TRUE(a[name] == data) << name << ": " << a[name].size() << " bytes against " << data.size();
    }
}

} // namespace legacy_test
