// Unix metadata and names of the old kinds: LZH names in Shift_JIS, LZH Unix headers, ARJ made on
// Unix.
#include "legacy_support.h"

#include "common/bytes.h"
#include "readers/legacy_input.h"

using namespace legacy_test;

namespace {

const std::string kJapanese = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"; // "日本語"
const std::string kFolder = "d\xe6\x97\xa5\xe6\x9c\xac";                // "d日本"

/// The listed names with "\" (level 0 paths) shown as "/".
std::vector<std::string> listedNames(const fs::path& archive) {
    common::ScriptedInteraction ui;
    readers::Cls_GetFileType listing;
    listing.Get_Contents(archive.string(), ui);
    std::vector<std::string> names;
    for (std::int32_t i = 1; i <= listing.FileCount(); ++i) {
        std::string name = listing.FileName(i);
        for (char& c : name)
            if (c == '\\') c = '/';
        names.push_back(name);
    }
    return names;
}

TEST(LzhNames, ShiftJisNamesOfEveryLevel) {
    // jlha writes names in the code page it is told; Japanese LHA writes them in Shift_JIS.
    if (!testing_support::haveProgram("jlha")) GTEST_SKIP() << "jlha missing";
    testing_support::ScopedEnv env;
    env.set("LC_ALL", "C.UTF-8"); // the Java runtime reads the UTF-8 names of the files
    env.set("JAVA_TOOL_OPTIONS", "-Dlha.encoding=MS932");
    TempDir dir;
    writeFile(dir / "in" / kFolder / (kJapanese + ".txt"), "hi\n");
    for (const char* level : {"c0", "c1", "c2"}) {
        SCOPED_TRACE(level);
        const fs::path archive = dir / (std::string(level) + ".lzh");
        ASSERT_NO_FATAL_FAILURE(tool(dir / "in", "jlha", {level, archive.string(), kFolder}));
        ASSERT_NE(readFile(archive).find("\x93\xfa\x96\x7b\x8c\xea.txt"), std::string::npos); // stored as Shift_JIS
        const auto names = listedNames(archive);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.back(), kFolder + "/" + kJapanese + ".txt");
        common::ScriptedInteraction ui;
        EXPECT_EQ(extractAll(archive, dir / level, ui), std::vector<std::string>{});
        EXPECT_EQ(readTree(dir / level), (Files{{kFolder + "/" + kJapanese + ".txt", "hi\n"}}));
    }
}

/// A level-2 LZH header of a stored entry with the given extended headers (type, data).
[[maybe_unused]] std::string lzhLevel2(const std::string& name, const std::string& data, char os,
                      const std::vector<std::pair<std::uint8_t, std::string>>& extended, std::uint32_t unixTime) {
    common::ByteWriter ext;
    ext.u16le(static_cast<std::uint16_t>(3 + name.size())).u8(0x01).text(name);
    for (const auto& [type, bytes] : extended) ext.u16le(static_cast<std::uint16_t>(3 + bytes.size())).u8(type).text(bytes);
    ext.u16le(0);
    const std::size_t headerSize = 24 + ext.size(); // the base header up to the OS byte, then the chain
    common::ByteWriter h;
    const std::uint16_t crc = readers::crc16Update(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    h.u16le(static_cast<std::uint16_t>(headerSize)).text("-lh0-").u32le(static_cast<std::uint32_t>(data.size()));
    h.u32le(static_cast<std::uint32_t>(data.size())).u32le(unixTime).u8(0x20).u8(2).u16le(crc).u8(static_cast<std::uint8_t>(os));
    h.text(ext.str()).text(data);
    return h.take();
}

} // namespace
