#pragma once
// Running the built bramble-cli from the command-line tests.
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace cli_tests {

struct Result {
    int status;
    std::string output; // standard output and standard error together
};

// The build may name the program's folder too, for runs where $BRAMBLE_BIN_DIR does not reach the test.
inline std::string cliPath() {
#ifdef BRAMBLE_CLI_DIR
    if (!std::getenv("BRAMBLE_BIN_DIR")) return (std::filesystem::path(BRAMBLE_CLI_DIR) / "bramble-cli").string();
#endif
    return (testing_support::binDir() / "bramble-cli").string();
}

inline Result cli(const std::vector<std::string>& args) {
    Result r;
    r.status = testing_support::run(cliPath(), args, &r.output);
    return r;
}

/// As `cli`, with standard input from /dev/null: no terminal to ask a question on.
inline Result cliWithoutTerminal(const std::vector<std::string>& args) {
    std::vector<std::string> line = {"-c", "exec \"$0\" \"$@\" </dev/null", cliPath()};
    line.insert(line.end(), args.begin(), args.end());
    Result r;
    r.status = testing_support::run("/bin/sh", line, &r.output);
    return r;
}

/// Starts bramble-cli in the background with extra environment values, all its standard streams on
/// /dev/null; its process id. Everything is prepared before fork: the child only redirects and executes.
inline pid_t spawnCli(const std::vector<std::string>& environment, const std::vector<std::string>& args) {
    const std::string program = cliPath();
    std::vector<std::string> strings = environment;
    for (char** e = environ; *e; ++e) strings.emplace_back(*e);
    std::vector<char*> envp, argv;
    for (auto& e : strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = args;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace cli_tests
