#pragma once
// Running the built bramble-cli from the command-line tests.
#include "support/test_support.h"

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

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace cli_tests
