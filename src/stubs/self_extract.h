#pragma once
// What the two stub programs share: the command line, finding the archive and unpacking every
// entry of it into one folder, with the same safety rules as Bramble's own extraction.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace stubs {

namespace fs = std::filesystem;

inline constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;

struct Options {
    std::optional<fs::path> destination;
    std::optional<std::string> password;
    std::optional<std::string> passwordFile; ///< --password-file F ("-": standard input)
};

/// PROGRAM [DEST] [--password P | --password-file F]; std::nullopt (after a message on `err`) on
/// bad usage. Reads nothing.
std::optional<Options> parseArguments(int argc, char** argv, std::ostream& err);

/// The password of --password-file: the first line of the file ("-": of standard input), without
/// its line break. False (after a message on `err`) when it cannot be read.
bool readPasswordFile(Options& options, std::ostream& err);

/// The desktop's password dialog, for a program started with no terminal (from a file manager):
/// zenity, else kdialog, found on PATH and run with arguments (no shell). std::nullopt when there is
/// no desktop, no dialog program or the dialog was cancelled; `why` says which.
std::optional<std::string> askDesktopPassword(std::string& why);

/// End of the program image of an ELF file: the largest of the segment ends and the end of the
/// section header table. std::nullopt when the bytes are not a well-formed ELF file.
std::optional<std::size_t> elfImageEnd(std::string_view file);

/// The archive appended to a self-extracting program: what follows the first "!@#$%^" at or
/// after the end of the program image. std::nullopt when there is none.
std::optional<std::string_view> appendedArchive(std::string_view program);

/// The running program's own file.
fs::path ownProgram();

/// A file mapped read-only: its bytes are read from the page cache as they are used, never
/// copied whole into memory.
class MappedFile {
public:
    explicit MappedFile(const fs::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    bool isOpen() const { return fd_ >= 0; }
    /// Why the file could not be opened ("not a regular file (a FIFO)", "permission denied" ...).
    const std::string& error() const { return error_; }
    int fd() const { return fd_; }
    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

private:
    int fd_ = -1;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    std::string error_;
};

/// Checks the trailer and the password, then streams every entry of `archive` (a part of
/// `file`'s bytes) below `destination`, never through a symbolic link inside it and never
/// holding more of an entry in memory than a buffer. Returns the exit status; reports every
/// entry and every problem.
int extractArchive(const MappedFile& file, std::string_view archive, const fs::path& destination,
                   std::optional<std::string> password, std::ostream& out, std::ostream& err);

} // namespace stubs
