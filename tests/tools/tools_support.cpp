/*
 * Makes the inputs for the tool tests: a small MSI package and shell scripts that stand in for
 * real programs. The file list is the single source for what goes into the package and what a test
 * can expect to come out. PathGuard then decides which programs are found by name, for as long as
 * it lives.
 */
#include "tools_support.h"

#include <sys/stat.h>

namespace tools_test {

const std::vector<std::pair<std::string, std::string>>& packageFiles() {
    static const std::vector<std::pair<std::string, std::string>> files = [] {
        std::string numbers;
        // Gives the same 3000 lines on every run without an obvious pattern: 1 gives 7919, 2 gives
        // 15838 % 10007 = 5831.
        for (int i = 1; i <= 3000; ++i) numbers += std::to_string(i * 7919 % 10007) + "\n";
        return std::vector<std::pair<std::string, std::string>>{
            {"Program Files/Tiny Tool/read me.txt", "Tiny Tool reads you.\n"},
            {"Program Files/Tiny Tool/docs/numbers.txt", numbers},
        };
    }();
    return files;
}

fs::path makePackage(const fs::path& dir) {
    if (!testing_support::haveProgram("wixl")) return {};
    const fs::path source = dir / "source";
    fs::create_directories(source / "docs");
    // Indexes 0 and 1 tie this to the order of packageFiles, so a change there must be matched
    // here.
    writeFile(source / "read me.txt", packageFiles()[0].second);
    writeFile(source / "docs" / "numbers.txt", packageFiles()[1].second);
    writeFile(dir / "tiny.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Tiny Tool" Language="1033" Version="1.0.0" Manufacturer="Bramble tests"
           UpgradeCode="6f1c2a9e-5a0b-4d43-9c1e-0a8f3b7d2e11">
    <Package InstallerVersion="200" Compressed="yes" />
    <Media Id="1" Cabinet="tiny.cab" EmbedCab="yes" />
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Tiny Tool">
          <Component Id="Main" Guid="6f1c2a9e-5a0b-4d43-9c1e-0a8f3b7d2e12">
            <File Id="ReadMe" Name="read me.txt" Source="source/read me.txt" />
          </Component>
          <Directory Id="DOCS" Name="docs">
            <Component Id="Docs" Guid="6f1c2a9e-5a0b-4d43-9c1e-0a8f3b7d2e13">
              <File Id="Numbers" Name="numbers.txt" Source="source/docs/numbers.txt" />
            </Component>
          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="All" Level="1"><ComponentRef Id="Main" /><ComponentRef Id="Docs" /></Feature>
  </Product>
</Wix>
)");
    const fs::path package = dir / "tiny tool.msi";
    std::string output;
    // wixl runs inside `dir` because "tiny.wxs" and the Source paths in it are relative.
    if (testing_support::run("wixl", {"-o", package.string(), "tiny.wxs"}, &output, dir) != 0) return {};
    return package;
}

fs::path makeRecordingProgram(const fs::path& dir, const std::string& name, int exitStatus) {
    fs::create_directories(dir);
    const fs::path program = dir / name;
    // $0 is the script's own path, so the record lands beside it. The quoted "$@" keeps an
    // argument with blanks on one line, and the message on stderr lets a test see how a failure is
    // reported.
    writeFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\necho \"" + name +
                           " says no\" >&2\nexit " + std::to_string(exitStatus) + "\n");
    ::chmod(program.c_str(), 0755);
    return program;
}

PathGuard::PathGuard(const fs::path& dir, bool alone) {
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    // With `alone`, programs installed on the system are no longer found by name, which lets a
    // test act out a missing tool.
    const std::string path = alone ? dir.string() : dir.string() + ":" + old_;
    ::setenv("PATH", path.c_str(), 1);
}

PathGuard::~PathGuard() { ::setenv("PATH", old_.c_str(), 1); }

} // namespace tools_test
