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

using testing_support::ScopedEnv;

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
