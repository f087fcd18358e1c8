// libFuzzer target for the KEL/DUN container: the input is written as an archive and opened,
// extracted whole and entry by entry, tested, and edited (delete and add) through the engine its
// magic picks. Anything written beside the destination, or an intact archive that an edit leaves
// failing the test, aborts the run.
#include "common/interaction.h"
#include "common/names.h"
#include "common/window_model.h"
#include "formats/edit.h"
#include "formats/engine.h"
#include "fuzz_scratch.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
    static const fs::path folder = [] {
        const fs::path& p = fuzz::scratch();
        std::ofstream(p / "added.txt") << "a file added by the fuzzer\n";
        return p;
    }();
    return folder;
}

void mustHold(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path archive = scratch() / "input.arc";
    const fs::path out = scratch() / "box/out";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out, ec);
    {
        std::ofstream file(archive, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    formats::Engine& engine = formats::engineForKind(common::DetectArchiveKind(archive.string()));
    common::ScriptedInteraction ui;
    ui.passwords = {"password", "password", "password"};
    common::WindowModel window;
    std::string log;

    if (engine.OpenArchive(archive, window, ui)) {
        const auto entries = engine.state().entries;
        for (std::size_t i = 0; i < entries.size() && i < 4; ++i)
            engine.ExtractEntry(entries[i].name, common::FileNamePart(entries[i].name), out, false, ui);
    }
    engine.ExtractAll(archive, out, ui, log, false, true);
    const bool intact = formats::verifyArchive(archive).empty();

    if (engine.openForEditing(archive, ui)) {
        const auto entries = engine.state().entries;
        bool changed = false;
        if (entries.size() > 1) changed = engine.DeleteEntry(entries[0].name, archive, false, ui) || changed;
        changed = engine.AddFileToArchive(scratch() / "added.txt", archive, 9, false, ui) || changed;
        engine.endEditing();
        if (intact && changed) mustHold(formats::verifyArchive(archive).empty(), "an edit damaged an intact archive");
    }

    for (const auto& entry : fs::directory_iterator(scratch() / "box"))
        mustHold(entry.path().filename() == "out", "written outside the destination");
    return 0;
}
