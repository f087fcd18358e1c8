// Build tool: writes a program in the installer-stub form (marker + first 100 bytes raised by k).
// A byte above 255 - k among those 100 does not survive the form (the reader lowers it although the
// writer left it alone). In an ELF header such bytes come from the section header table's offset or
// the entry point; the table can be moved to a harmless offset at the end of the file.
#include "formats/convert.h"
#include "formats/files.h"

#include <cstdint>
#include <iostream>

namespace {

constexpr std::size_t kShoffField = 0x28, kShentsizeField = 0x3A, kShnumField = 0x3C;

std::uint64_t get(const std::string& f, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t(static_cast<unsigned char>(f[at + i])) << (8 * i);
    return v;
}

bool fieldFits(std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        if (((value >> (8 * i)) & 0xFF) > 255 - formats::kStubShift) return false;
    return true;
}

bool survives(const std::string& program) {
    return formats::restoreInstallerStub(formats::makeInstallerStubFile(program)) == program;
}

// Appends a copy of the section header table at an offset whose bytes the stub form keeps.
bool moveSectionTable(std::string& program) {
    if (program.size() < 64 || program.compare(0, 4, "\x7f" "ELF") != 0 || program[4] != 2) return false;
    const std::uint64_t shoff = get(program, kShoffField, 8);
    const std::uint64_t size = get(program, kShentsizeField, 2) * get(program, kShnumField, 2);
    if (shoff > program.size() || size > program.size() - shoff) return false;
    const std::string table = program.substr(shoff, size);
    std::uint64_t target = (program.size() + 7) & ~std::uint64_t{7};
    while (!fieldFits(target)) target += 8;
    program.resize(target, '\0');
    program += table;
    for (int i = 0; i < 8; ++i) program[kShoffField + static_cast<std::size_t>(i)] = static_cast<char>((target >> (8 * i)) & 0xFF);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_stub_file PROGRAM STUBFILE\n";
        return 2;
    }
    auto program = formats::readWholeFileChecked(argv[1]);
    if (!program || program->size() < formats::kStubScrambledBytes) {
        std::cerr << "make_stub_file: cannot read " << argv[1] << "\n";
        return 1;
    }
    if (!survives(*program) && !(moveSectionTable(*program) && survives(*program))) {
        std::cerr << "make_stub_file: " << argv[1] << " has a byte above " << 255 - formats::kStubShift
                  << " among its first " << formats::kStubScrambledBytes << " bytes; the stub form cannot hold it\n";
        return 1;
    }
    std::string error;
    if (!formats::writeFileAtomically(argv[2], formats::makeInstallerStubFile(*program), &error)) {
        std::cerr << "make_stub_file: cannot write " << argv[2] << ": " << error << "\n";
        return 1;
    }
    return 0;
}
