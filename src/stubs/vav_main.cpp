// The VAV self-extracting program: a stub followed by "!@#$%^" and a DUN archive.
#include "formats/files.h"
#include "stubs/self_extract.h"

#include <iostream>

int main(int argc, char** argv) {
    auto options = stubs::parseArguments(argc, argv, std::cerr);
    if (!options) return stubs::kExitUsage;
    const auto self = stubs::ownProgram();
    auto program = formats::readWholeFileChecked(self);
    if (!program) {
        std::cerr << "Cannot read the program file " << self.string() << "\n";
        return stubs::kExitFailed;
    }
    auto archive = stubs::appendedArchive(*program);
    if (!archive) {
        std::cerr << "This program holds no archive.\n";
        return stubs::kExitFailed;
    }
    return stubs::extractArchive(*archive, options->destination.value_or(self.parent_path()), options->password,
                                 std::cout, std::cerr);
}
