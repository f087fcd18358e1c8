#include "cli/cli.h"
#include "platform/platform.h"
#include "rar/qikxwv.h"

#include <clocale>
#include <cstring>
#include <iostream>

namespace {

void usage(std::ostream& out = std::cerr) {
    out << "usage: bramble-cli COMMAND ARGS... [--password P | --password-file FILE | --ask-password] [--yes|--no]\n";
    for (const auto& c : cli::commands()) out << "  bramble-cli " << c.usage << '\n';
    out << "  bramble-cli --help | --version\n";
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc < 2) {
        usage();
        return cli::kExitUsage;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        usage(std::cout);
        return cli::kExitOk;
    }
    if (name == "--version") {
        std::cout << platform::versionLine("bramble-cli") << "\nRAR: " << rar::rarLibraryDescription() << '\n';
        return cli::kExitOk;
    }
    const cli::Command* command = nullptr;
    for (const auto& c : cli::commands())
        if (name == c.name) command = &c;
    if (!command) {
        std::cerr << "bramble-cli: unknown command '" << name << "'\n";
        usage();
        return cli::kExitUsage;
    }
    cli::Options opt;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--json") opt.json = true;
        else if (a == "--vav") opt.vav = true;
        else if (a == "--no-size-filter") opt.noSizeFilter = true;
        else if (a == "--no-unknown") opt.noUnknown = true;
        else if (a == "--no-doc") opt.noDoc = true;
        else if (a == "--no-exe") opt.noExe = true;
        else if (a == "--yes" || a == "-y") opt.answer = common::TerminalInteraction::Default::Yes;
        else if (a == "--no" || a == "-n") opt.answer = common::TerminalInteraction::Default::No;
        else if (a == "--password") ok = value(opt.password);
        else if (a == "--password-file") ok = value(opt.passwordFile);
        else if (a == "--ask-password") opt.askPassword = true;
        else if (a == "--encrypt-names") opt.encryptNames = true;
        else if (a == "--level") ok = value(opt.level);
        else if (a == "--comment") ok = value(opt.comment);
        else if (a == "--comment-file") ok = value(opt.commentFile);
        else if (a == "--") {
            for (++i; i < argc; ++i) opt.positional.emplace_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            std::cerr << "bramble-cli: unknown option '" << a << "'\n";
            return cli::kExitUsage;
        } else
            opt.positional.push_back(a);
        if (!ok) {
            std::cerr << "bramble-cli: option '" << a << "' needs a value\n";
            return cli::kExitUsage;
        }
    }
    if (static_cast<int>(opt.positional.size()) < command->minArgs) {
        std::cerr << "usage: bramble-cli " << command->usage << '\n';
        return cli::kExitUsage;
    }
    if (int(opt.password.has_value()) + int(opt.passwordFile.has_value()) + int(opt.askPassword) > 1) {
        std::cerr << "bramble-cli: give only one of --password, --password-file and --ask-password\n";
        return cli::kExitUsage;
    }
    if (opt.passwordFile) {
        // Kept off the command line, where every local user can read it.
        opt.password = cli::readPasswordFile(*opt.passwordFile);
        if (!opt.password) return cli::kExitFailed;
    }
    common::TerminalInteraction ui(opt.answer, opt.password);
    int status = command->fn(opt, ui);
    platform::removeWorkingFolder();
    return status;
}
