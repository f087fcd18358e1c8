// libFuzzer target for what the stub programs parse: the input is read as a command line (its
// first bytes, split at NUL), as a self-extracting program (the ELF image end, the appended
// archive) and as the installer's Data.dat, extracted by the stub's own streaming path with a
// password given. Anything written beside the destination aborts the run.
#include "fuzz_scratch.h"
#include "stubs/self_extract.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

void mustHold(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void parseCommandLine(std::string_view bytes) {
    std::vector<std::string> words = {"Setup.exe"};
    std::string word;
    for (char c : bytes.substr(0, 256)) {
        if (c == '\0') words.push_back(std::exchange(word, {}));
        else word += c;
    }
    if (!word.empty()) words.push_back(word);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::ostringstream err;
    auto options = stubs::parseArguments(static_cast<int>(words.size()), argv.data(), err);
    if (options) mustHold(!(options->password && options->passwordFile), "both password ways accepted");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    parseCommandLine(bytes);
    if (auto end = stubs::elfImageEnd(bytes)) mustHold(*end <= size, "the image ends beyond the file");
    if (auto archive = stubs::appendedArchive(bytes))
        mustHold(archive->data() >= bytes.data() && archive->data() + archive->size() <= bytes.data() + size,
                 "the appended archive lies outside the program");

    const fs::path file = fuzz::scratch() / "Data.dat";
    const fs::path out = fuzz::scratch() / "box/out";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out, ec);
    {
        std::ofstream f(file, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(size));
    }
    const stubs::MappedFile mapped(file);
    if (mapped.isOpen()) {
        std::ostringstream sink;
        stubs::extractArchive(mapped, mapped.bytes(), out, std::string("password"), sink, sink);
    }
    for (const auto& entry : fs::directory_iterator(fuzz::scratch() / "box"))
        mustHold(entry.path().filename() == "out", "written outside the destination");
    return 0;
}
