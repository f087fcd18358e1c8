// The VAV self-extracting program: a stub followed by "!@#$%^" and a DUN archive.
#include "stubs/self_extract.h"

#include <iostream>

int main(int argc, char** argv) {
    auto options = stubs::parseArguments(argc, argv, std::cerr);
    if (!options) return stubs::kExitUsage;
    if (!stubs::readPasswordFile(*options, std::cerr)) return stubs::kExitFailed;
    // The program reads its own file: the archive sits behind the image, and the folder of the
    // program is the destination when none is given.
    const auto self = stubs::ownProgram();
    const stubs::MappedFile program(self);
    if (!program.isOpen()) {
        std::cerr << "Cannot read the program file " << self.string() << ": " << program.error() << "\n";
        return stubs::kExitFailed;
    }
    // A view into `program`, not a copy, so `program` is passed along with it and must stay mapped
    // until extraction ends.
    auto archive = stubs::appendedArchive(program.bytes());
    if (!archive) {
        std::cerr << "This program holds no archive.\n";
        return stubs::kExitFailed;
    }
    return stubs::extractArchive(program, *archive, options->destination.value_or(self.parent_path()),
                                 options->password, std::cout, std::cerr);
}
