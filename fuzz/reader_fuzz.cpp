// libFuzzer target for one foreign reader (chosen at build time by FUZZ_FACTORY): the input is
// written as an archive file, listed through every property and, for the kinds that extract,
// extracted into a scratch folder. Anything written beside that folder aborts the run.
#include "common/interaction.h"
#include "readers/get_file_type.h"
#include "readers/reader.h"
#include "readers/library/cls_libarchive.h"
#include "readers/window_front.h"
#include "fuzz_scratch.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using fuzz::scratch;

void exercise(readers::ForeignReader& r, const std::string& archive, common::Interaction& ui) {
    r.Get_Contents(archive, ui);
    const std::int32_t count = r.FileCount();
    for (std::int32_t i = 0; i <= count + 1; ++i) {
        (void)r.FileName(i);
        (void)r.IsDir(i);
        (void)r.Compressed_Size(i);
        (void)r.UnCompressed_Size(i);
        (void)r.CRC32(i);
        (void)r.Method(i);
        (void)readers::dateTimeText(r.FileDateTime(i));
        (void)r.Encrypted(i);
        (void)r.VersionMadeBy(i);
        (void)r.VersionNeeded(i);
        (void)r.SystemMadeBy(i);
        (void)r.SystemNeeded(i);
        (void)r.CommentsFile(i);
        (void)r.attributes(i);
    }
    (void)r.CommentsPack();
    if (count > 0 && count < 100000)
        r.unpack(readers::Marks(static_cast<std::size_t>(count), true), (scratch() / "box/out").string(), ui);
    // The one-reading form where the reader has one (compressed TAR): listing and extraction together.
    (void)r.unpackAll(archive, (scratch() / "box/out").string(), ui);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path archive = scratch() / ("input" FUZZ_SUFFIX);
    {
        // The inner scope closes the stream, so the bytes are on file before a reader opens it.
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    common::ScriptedInteraction ui;
    ui.passwords = {"password"};
#ifdef FUZZ_DISPATCH
    common::WindowModel window;
    readers::ListForeignArchive(window, archive.string(), ui);
    // No archive path is passed here, so the listing into the same window has to come first.
    readers::ExtractForeignArchive(window, (scratch() / "box/out").string(), ui);
#else
    // Declared before the reader, so it is destroyed after it.
    readers::CurrentArchive record;
    auto reader = readers::FUZZ_FACTORY(record);
    exercise(*reader, archive.string(), ui);
#endif
    std::error_code ec;
    // Must run before the cleanup below; out is the only name box may hold.
    for (const auto& entry : fs::directory_iterator(scratch() / "box"))
        if (entry.path().filename() != "out") {
            std::fprintf(stderr, "written outside the destination: %s\n", entry.path().c_str());
            std::abort();
        }
    // The process handles many inputs but scratch() builds the folders once, so out is emptied and
    // recreated for the next input.
    fs::remove_all(scratch() / "box/out", ec);
    fs::create_directories(scratch() / "box/out", ec);
    return 0;
}
