// The KEL installer program: unpacks "Data.dat" lying beside it.
#include "stubs/self_extract.h"

#include <iostream>

int main(int argc, char** argv) {
    auto options = stubs::parseArguments(argc, argv, std::cerr);
    if (!options) return stubs::kExitUsage;
    if (!stubs::readPasswordFile(*options, std::cerr)) return stubs::kExitFailed;
    // Taken from the program's own location, not the current folder. It also serves as the
    // destination when none is given.
    const auto folder = stubs::ownProgram().parent_path();
    const auto dataFile = folder / "Data.dat";
    // Stays alive until extractArchive returns, since bytes() is a view of its mapping and the
    // entries are read through its descriptor.
    const stubs::MappedFile archive(dataFile);
    if (!archive.isOpen()) {
        std::cerr << "Cannot read " << dataFile.string() << ": " << archive.error() << "\n";
        return stubs::kExitFailed;
    }
    return stubs::extractArchive(archive, archive.bytes(), options->destination.value_or(folder), options->password,
                                 std::cout, std::cerr);
}
