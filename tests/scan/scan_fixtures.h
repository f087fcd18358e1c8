#pragma once
// Fixtures of the scanner tests: the EICAR test file put together from two halves (no file of the
// tree holds it whole), small PE programs, and a scratch place with its own working and
// configuration folders.
#include "common/window_model.h"
#include "formats/engine.h"
#include "formats/kel_writer.h"
#include "platform/platform.h"
#include "support/test_support.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace scan_test {

namespace fs = std::filesystem;

/// The 68-byte antivirus test file of EICAR.
inline std::string eicar() {
    std::string first = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
    std::string second = "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
    return first + second;
}

/// A minimal PE program: `sections` section headers, the entry point and image size as given; the
/// last section gets `lastFlags`, the others code + execute + read.
inline std::string peProgram(std::uint32_t entryPoint, std::uint32_t sizeOfImage, std::uint32_t lastFlags,
                             int sections = 2) {
    std::string f(0x400, '\0');
    auto put16 = [&f](std::size_t at, std::uint32_t v) {
        f[at] = static_cast<char>(v & 0xFF);
        f[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    f[0] = 'M';
    f[1] = 'Z';
    put32(0x3C, 0x80);
    f.replace(0x80, 4, std::string("PE\0\0", 4));
    const std::size_t coff = 0x84;
    put16(coff, 0x14C); // i386
    put16(coff + 2, static_cast<std::uint32_t>(sections));
    put16(coff + 16, 224); // PE32 optional header
    const std::size_t opt = coff + 20;
    put16(opt, 0x10B);
    put32(opt + 16, entryPoint);
    put32(opt + 56, sizeOfImage);
    const std::size_t table = opt + 224;
    for (int s = 0; s < sections; ++s) {
        const std::size_t h = table + static_cast<std::size_t>(s) * 40;
        f.replace(h, 5, s + 1 == sections ? ".last" : ".text");
        put32(h + 8, 0x1000);                                         // virtual size
        put32(h + 12, 0x1000 * static_cast<std::uint32_t>(s + 1));   // virtual address
        put32(h + 16, 0x200);                                         // raw size
        put32(h + 20, 0x400);                                         // raw offset
        put32(h + 36, s + 1 == sections ? lastFlags : 0x60000020u);
    }
    return f;
}

inline constexpr std::uint32_t kReadWriteExecute = 0xE0000020u, kReadWrite = 0xC0000040u;

/// A scratch folder that is also the working folder and the configuration folder of the run.
class Place {
public:
    Place() {
        fs::create_directories(work());
        fs::create_directories(home());
        platform::setWorkingFolderForTesting(work());
        ::setenv("BRAMBLE_HOME", home().c_str(), 1);
    }
    ~Place() { ::unsetenv("BRAMBLE_HOME"); }
    fs::path work() const { return dir_ / "work"; }
    fs::path home() const { return dir_ / "home"; }
    fs::path operator/(std::string_view name) const { return dir_ / name; }
    /// Files left in the working folder.
    std::size_t leftovers() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(work())) ++n;
        return n;
    }
    /// Writes the archive and opens it as the window does; the window model is returned.
    common::WindowModel open(const kel_test::Archive& archive, const std::string& name, common::Interaction& ui) const {
        const fs::path path = dir_ / name;
        testing_support::writeFile(path, archive.bytes());
        common::WindowModel window;
        window.SetupduN();
        formats::engineForKind(archive.dun ? "DUN" : "KEL").OpenArchive(path, window, ui);
        return window;
    }

private:
    testing_support::TempDir dir_;
};

} // namespace scan_test
