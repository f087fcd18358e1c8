// libFuzzer target for Hatch's binding of the 7-Zip library: the input is written as a 7z
// archive, opened and listed through the component (every property of every entry), looked up
// by name and test-extracted, which decodes every entry into nothing. Nothing may be written.
#include "fuzz_scratch.h"
#include "sevenzip/sevenzip.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

hatch::TSevenZip& component() {
    // One binding for the whole run: loading the library per input would measure dlopen.
    static hatch::TSevenZip* zip = [] {
        auto* made = new hatch::TSevenZip(nullptr);
        made->OnListfile = [](hatch::TSevenZip&, const std::string& name, std::int64_t, std::int64_t, std::int64_t,
                              std::int64_t, std::int64_t, const std::string& method, hatch::TDateTime time) {
            (void)hatch::dateTimeText(time);
            (void)name.size();
            (void)method.size();
        };
        made->OnMessage = [](hatch::TSevenZip&, int, const std::string&, const std::string&) {};
        made->OnOpenVolume = [](hatch::TSevenZip&, std::string&, bool, bool& cancel) { cancel = true; };
        return made;
    }();
    return *zip;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path archive = fuzz::scratch() / "input.7z";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    hatch::TSevenZip& zip = component();
    zip.SZFileName = archive.string();
    zip.Password = "password"; // encrypted seeds open; wrong ones are a path of their own
    zip.ExtrBaseDir = (fuzz::scratch() / "box/out").string();
    const int count = zip.List();
    if (count > 0) {
        const std::string first = zip.Files.Count() > 0 ? zip.Files[0] : std::string();
        (void)zip.GetIndexByFilename(first);
        zip.Files.Clear();
        zip.Extract(true);
        // A test extraction writes nothing at all.
        if (!fs::is_empty(fuzz::scratch() / "box/out")) std::abort();
    }
    return 0;
}
