// Writes the example archive shown by scripts/run.sh: a KEL archive of a few generated files,
// assembled through the container functions.
#include "common/crc32.h"
#include "formats/container.h"
#include "formats/entry_codec.h"
#include "formats/files.h"

#include <iostream>
#include <string>
#include <vector>

// Exit status 2 means a wrong argument count, 1 a failed write and 0 success. Each file is packed
// and described in one pass, and the archive is put together in memory before anything is written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bramble-make-example OUTPUT.kel\n";
        return 2;
    }
    struct File {
        std::string name, content;
    };
    std::string numbers;
    // Every tenth number ends its line, so the text is 200 lines of ten numbers, the first running
    // from 1 to 10.
    for (int i = 1; i <= 2000; ++i) numbers += std::to_string(i) + (i % 10 ? " " : "\r\n");
    std::string poem;
    for (int i = 0; i < 40; ++i) poem += "Brambles climb the garden wall, line " + std::to_string(i) + "\r\n";
    const std::vector<File> files = {
        {"readme.txt", "Bramble example archive.\r\nList it with: bramble-cli list example.kel\r\n"},
        {"docs\\poem.txt", poem},
        {"docs\\numbers.txt", numbers},
        {"data\\empty.dat", ""},
    };
    formats::HeaderRecord record;
    record.comment = "Example archive made by the build.\r\nComments may hold * and : too.";
    std::string data;
    for (const auto& f : files) {
        std::string packed = formats::packBytes(f.content, formats::CompressionLevel("Standard"));
        // Size and CRC describe the unpacked content, while the second size is that of the packed
        // bytes. For the empty file the CRC text is "00000000".
        record.entries.push_back({f.name, static_cast<std::int64_t>(f.content.size()),
                                  static_cast<std::int64_t>(packed.size()), 32,
                                  common::crcText(common::crc32(f.content))});
        // The entries are given no offset here, so the packed blocks are joined in the same order
        // as the entries.
        data += packed;
    }
    std::string archive =
        formats::assembleArchive(formats::Format::Kel, formats::buildHeaderText(formats::Format::Kel, record), data);
    // The trailer is computed from header and data before it is appended, so it never covers
    // itself.
    archive += formats::trailerFor(archive);
    std::string error;
    if (!formats::writeFileAtomically(argv[1], archive, &error)) {
        std::cerr << "bramble-make-example: " << argv[1] << ": " << error << '\n';
        return 1;
    }
    return 0;
}
