/*
 * Decides which stored entries a user's request names, and turns an archive arriving on standard
 * input into a file that can be opened by path. Stored names are brought to "/" separators before
 * they are compared, first literally, then as a folder, then as a shell pattern. For piped input
 * the first 512 bytes are held back and tested as a TAR header, because the result fixes the spool
 * file's name before anything is written.
 */
#include "cli/entry_names.h"

#include "cli/cli.h"
#include "platform/platform.h"

#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

namespace cli {

namespace {

bool hasWildcard(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

/// A TAR header block: the checksum of its 512 bytes (the checksum field counted as spaces)
/// matches the octal number stored in that field. Old v7 archives carry no "ustar" magic.
bool tarHeader(const unsigned char* block, std::size_t size) {
    if (size < 512) return false;
    unsigned long sum = 0;
    // Bytes 148 to 155 are the checksum field itself, summed as eight spaces because the stored
    // number was computed that way.
    for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
    unsigned long stored = 0;
    bool digits = false;
    // Leading spaces and NULs are padding; after the first digit, anything but an octal digit ends
    // the number. "001750" followed by NUL gives 1000.
    for (std::size_t i = 148; i < 156; ++i) {
        const unsigned char c = block[i];
        if (c >= '0' && c <= '7') {
            stored = stored * 8 + (c - '0');
            digits = true;
        } else if (digits || (c != ' ' && c != 0)) {
            break;
        }
    }
    // A block of zeros sums to 256, from the eight spaces, and has no digits, so it does not count
    // as a header.
    return digits && stored == sum;
}

} // namespace

std::string slashPath(std::string_view entry) {
    std::string s(entry);
    // "docs\a\" becomes "docs/a"; a lone "/" is kept, since the trimming stops at one character.
    for (char& c : s)
        if (c == '\\') c = '/';
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool entryMatches(std::string_view entry, std::string_view request) {
    const std::string name = slashPath(entry);
    // In a pattern "\" is the escape of fnmatch; elsewhere it is the own formats' separator.
    std::string wanted = hasWildcard(request) ? std::string(request) : slashPath(request);
    while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
    if (wanted.empty()) return false;
    // The literal comparison comes before fnmatch so that an entry really called "a[1].txt" can be
    // named as it is; as a pattern that text would match "a1.txt" instead.
    if (name == wanted) return true;
    // The "/" must follow directly: "docs" takes "docs/a.txt" but not "docs2/a.txt".
    if (name.size() > wanted.size() && name.starts_with(wanted) && name[wanted.size()] == '/') return true;
    if (!hasWildcard(wanted)) return false;
    if (::fnmatch(wanted.c_str(), name.c_str(), 0) == 0) return true;
    // 'docs/*' also takes what lies deeper; a pattern naming a folder takes what is under it.
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        if (::fnmatch(wanted.c_str(), name.substr(0, slash).c_str(), 0) == 0) return true;
    return false;
}

Selection selectEntries(const std::vector<std::string>& names, const std::vector<std::string>& requests) {
    Selection s;
    s.marks.assign(names.size(), false);
    for (const auto& request : requests) {
        bool found = false;
        // Runs through all names without stopping at a hit, as one request may select many. An
        // entry hit by several requests is still marked once.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (entryMatches(names[i], request)) {
                s.marks[i] = true;
                found = true;
            }
        if (!found) s.unmatched.push_back(request);
    }
    return s;
}

std::optional<std::string> spoolStandardInput() {
    if (::isatty(STDIN_FILENO)) {
        std::cerr << "bramble-cli: '-' reads the archive from standard input, which is a terminal\n";
        return std::nullopt;
    }
    if (!platform::ensureWorkingFolder()) {
        std::cerr << "bramble-cli: " << platform::workingFolderError() << '\n';
        return std::nullopt;
    }
    // A TAR is known by its name among the readers: the first block decides the spool's name.
    unsigned char first[512];
    std::size_t have = 0;
    // A pipe may deliver fewer bytes than asked, so reading goes on until the block is full or the
    // input ends; a short block would fail the header test.
    while (have < sizeof first) {
        const ssize_t got = ::read(STDIN_FILENO, first + have, sizeof first - have);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            std::cerr << "bramble-cli: cannot read standard input: " << std::strerror(errno) << '\n';
            return std::nullopt;
        }
        have += static_cast<std::size_t>(got);
    }
    const std::string path =
        (platform::workingFolder() / (tarHeader(first, have) ? "standard-input.tar" : "standard-input")).string();
    // The name is fixed, so a later spool in the same working folder overwrites the earlier one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(first), static_cast<std::streamsize>(have));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            std::cerr << "bramble-cli: cannot read standard input: " << std::strerror(errno) << '\n';
            return std::nullopt;
        }
        out.write(buffer, got);
        if (!out) break;
    }
    // Closing flushes the last buffered bytes, so a full disk may show up only here; the stream is
    // tested afterwards for that reason.
    out.close();
    if (!out) {
        std::cerr << "bramble-cli: cannot keep standard input in " << path << " (is the disk full?)\n";
        return std::nullopt;
    }
    return path;
}

bool takeStandardInput(Options& options) {
    if (options.positional.empty() || options.positional[0] != "-") return true;
    auto spooled = spoolStandardInput();
    if (!spooled) return false;
    // Later steps open the copy by this path, while shownName keeps "-" for messages.
    options.positional[0] = *spooled;
    options.shownName = "-";
    return true;
}

} // namespace cli
