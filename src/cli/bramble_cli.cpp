/*
 * Turns the command line into a cli::Options and hands it to one function of the table returned by
 * cli::commands(). main settles the command name first, then walks the remaining arguments, then
 * checks the argument count and the password options. Only after that does it build the terminal
 * interaction and call the command. Mistakes in usage end with kExitUsage before any command has
 * run; otherwise the command's own status becomes the exit status.
 */
#include "cli/cli.h"
#include "common/pipeline.h"
#include "platform/platform.h"
#include "rar/qikxwv.h"

#include <unistd.h>

#include <clocale>
#include <cstring>
#include <iostream>
#include <map>

namespace {

// Goes to standard error when shown for a mistake, while --help passes std::cout so that the text
// can be piped. The command lines come from the same table that main searches.
void usage(std::ostream& out = std::cerr) {
    out << "usage: bramble-cli COMMAND ARGS... [--password P | --password-file FILE | --ask-password] [--yes|--no] [-q|-v]\n";
    for (const auto& c : cli::commands()) out << "  bramble-cli " << c.usage << '\n';
    out << "  bramble-cli --help | --version\n"
           "Options take their value as --name VALUE or --name=VALUE. -q/--quiet keeps to errors, -v/--verbose\n"
           "names every entry as it is processed; a terminal shows a progress line on standard error.\n";
}

} // namespace

int main(int argc, char** argv) {
    common::returnLargeBuffersWhenFreed();
    std::setlocale(LC_ALL, "");
    if (argc < 2) {
        usage();
        return cli::kExitUsage;
    }
    // Only the first argument is tested for help and version. "bramble-cli list --help" reaches
    // the option loop and is refused there as an unknown option.
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        usage(std::cout);
        return cli::kExitOk;
    }
    if (name == "--version") {
        std::cout << platform::versionLine("bramble-cli") << "\nRAR: " << rar::rarLibraryDescription() << '\n';
        return cli::kExitOk;
    }
    // Points into the table itself, so the loop must bind each element by reference; a pointer to
    // a copy would dangle.
    const cli::Command* command = nullptr;
    for (const auto& c : cli::commands())
        if (name == c.name) command = &c;
    if (!command) {
        std::cerr << "bramble-cli: unknown command '" << name << "'\n";
        usage();
        return cli::kExitUsage;
    }
    cli::Options opt;
    // Flags, then options with a value, given as "--name VALUE" or "--name=VALUE".
    const std::map<std::string, bool cli::Options::*> flags = {
        {"--json", &cli::Options::json},           {"--vav", &cli::Options::vav},
        {"--no-size-filter", &cli::Options::noSizeFilter}, {"--no-unknown", &cli::Options::noUnknown},
        {"--no-doc", &cli::Options::noDoc},        {"--no-exe", &cli::Options::noExe},
        {"--ask-password", &cli::Options::askPassword}, {"--stdout", &cli::Options::toStdout},
        {"--here", &cli::Options::here},           {"--encrypt-names", &cli::Options::encryptNames},
    };
    // These members are optional so that an option left out differs from one given an empty value,
    // as in "--comment=".
    const std::map<std::string, std::optional<std::string> cli::Options::*> valued = {
        {"--password", &cli::Options::password}, {"--password-file", &cli::Options::passwordFile},
        {"--level", &cli::Options::level},       {"--comment", &cli::Options::comment},
        {"--comment-file", &cli::Options::commentFile},
    };
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        std::optional<std::string> inlineValue;
        if (a.starts_with("--")) {
            // Splits at the first '=' only: "--password=a=b" gives the option "--password" and the
            // value "a=b".
            if (auto eq = a.find('='); eq != std::string::npos) {
                inlineValue = a.substr(eq + 1);
                a.resize(eq);
            }
        }
        if (auto v = valued.find(a); v != valued.end()) {
            if (!inlineValue && i + 1 >= argc) {
                std::cerr << "bramble-cli: option '" << a << "' needs a value\n";
                return cli::kExitUsage;
            }
            // The next argument is taken as it stands, even if it starts with a dash, and ++i
            // keeps the loop from reading it again. A repeated option keeps its last value.
            opt.*(v->second) = inlineValue ? *inlineValue : std::string(argv[++i]);
            continue;
        }
        if (inlineValue) {
            std::cerr << "bramble-cli: option '" << a << "' takes no value\n";
            return cli::kExitUsage;
        }
        if (auto f = flags.find(a); f != flags.end()) opt.*(f->second) = true;
        else if (a == "--yes" || a == "-y") opt.answer = common::TerminalInteraction::Default::Yes;
        else if (a == "--no" || a == "-n") opt.answer = common::TerminalInteraction::Default::No;
        else if (a == "--quiet" || a == "-q") opt.verbosity = common::TerminalInteraction::Verbosity::Quiet;
        else if (a == "--verbose" || a == "-v") opt.verbosity = common::TerminalInteraction::Verbosity::Verbose;
        else if (a == "--") {
            // Everything after "--" is positional, so names starting with a dash can be given. A
            // lone "-" is positional without it, because of the size test below.
            for (++i; i < argc; ++i) opt.positional.emplace_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            std::cerr << "bramble-cli: unknown option '" << a << "'\n";
            return cli::kExitUsage;
        } else
            opt.positional.push_back(a);
    }
    // extract --here names only archives.
    const int needed = opt.here && std::string_view(command->name) == "extract" ? 1 : command->minArgs;
    if (static_cast<int>(opt.positional.size()) < needed) {
        std::cerr << "usage: bramble-cli " << command->usage << '\n';
        return cli::kExitUsage;
    }
    // Must come before the file is read, since that fills opt.password too and two sources could
    // no longer be told apart.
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
    ui.setVerbosity(opt.verbosity);
    // With standard error redirected to a file or pipe, no progress line is drawn into it.
    ui.setProgressLine(::isatty(STDERR_FILENO) != 0);
    int status = command->fn(opt, ui);
    // Runs whatever status the command returned; the returns above leave before any command has
    // started.
    platform::removeWorkingFolder();
    return status;
}
