// bramble-cli convert: the window's "Convert Archive": a DUN archive becomes a VAV program beside it,
// a KEL archive an installer folder (FOLDER, else asked on the terminal).
#include "cli/own_format.h"
#include "formats/convert.h"

#include <filesystem>
#include <iostream>

namespace cli {

namespace {

/// The terminal, except that the folder chooser answers with the folder named on the command line.
class GivenFolder : public common::ForwardingInteraction {
public:
    GivenFolder(common::TerminalInteraction& inner, std::filesystem::path folder)
        : ForwardingInteraction(inner), folder_(std::move(folder)) {}
    std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path&, std::string_view) override {
        return folder_;
    }

private:
    std::filesystem::path folder_;
};

} // namespace

int cmdConvert(const Options& options, common::TerminalInteraction& ui) {
    const std::string& archive = options.positional[0];
    auto kind = archiveKind(archive);
    if (!kind) return kExitFailed;
    if (!ownEngine(*kind)) {
        std::cerr << "bramble-cli: only KEL and DUN archives can be converted\n";
        return kExitFailed;
    }
    std::string log;
    formats::ConvertStatus status;
    // Only a KEL archive with a second argument takes this branch. "convert a.kel out" answers the
    // chooser with "out", while "convert a.kel" leaves the question to the terminal. For a DUN
    // archive a second argument has no effect.
    if (*kind == "KEL" && options.positional.size() > 1) {
        std::error_code ec;
        // The error code overload does not throw on a file system error, and the code is not
        // looked at, so the conversion starts whether or not the folder could be made.
        std::filesystem::create_directories(options.positional[1], ec);
        GivenFolder withFolder(ui, options.positional[1]);
        status = formats::ConvertArchiveCommand(*kind, archive, withFolder, log);
    } else {
        status = formats::ConvertArchiveCommand(*kind, archive, ui, log);
    }
    // Every status other than Failed counts as done, yet the exit status is still a failure if the
    // terminal counted one along the way.
    return status == formats::ConvertStatus::Failed ? kExitFailed : statusOf(true, ui);
}

} // namespace cli
