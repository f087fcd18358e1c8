#pragma once
// A private configuration and desktop for each test: BRAMBLE_HOME and the XDG folders point into
// a scratch folder, and the desktop tools believe they run under GNOME (so file types come from
// the shared MIME database rather than from `file`).
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace shell_tests {

class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class ShellTest : public ::testing::Test {
protected:
    // In the constructor, so that members of derived fixtures (a registry store) see the folders.
    ShellTest() {
        env.set("BRAMBLE_HOME", (dir / "home").string());
        env.set("XDG_DATA_HOME", (dir / "data").string());
        env.set("XDG_CONFIG_HOME", (dir / "config").string());
        env.set("XDG_CONFIG_DIRS", (dir / "etc-xdg").string());
        env.set("XDG_CURRENT_DESKTOP", "GNOME");
    }

    testing_support::TempDir dir;
    ScopedEnv env;
};

} // namespace shell_tests
