/*
 * Unpacks an archive that is either a file of its own or appended to the running program, on
 * behalf of the stub mains. The calls have a fixed order: parseArguments fills an Options,
 * readPasswordFile turns its passwordFile into password, a MappedFile maps the source,
 * appendedArchive cuts out what follows the program image where there is one, and extractArchive
 * checks and writes the entries. The archive is a view into the MappedFile, which must outlive it.
 * extractArchive tells its failures on the error stream it is given and returns the exit status.
 */
#include "stubs/self_extract.h"

#include "common/crc32.h"
#include "common/text.h"
#include "formats/container.h"
#include "formats/convert.h"
#include "formats/engine.h"
#include "formats/engine_internal.h"
#include "formats/files.h"
#include "platform/platform.h"
#include "platform/safe_write.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace stubs {

namespace {

// Reads a little-endian number of `width` bytes, at most 8: the bytes 34 12 (hex) give 0x1234. The
// cast to unsigned char keeps a byte from 0x80 up from spreading its sign over the higher ones.
// Nothing is range-checked, so callers make sure offset + width lies inside `f`.
std::uint64_t field(std::string_view f, std::size_t offset, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t(static_cast<unsigned char>(f[offset + i])) << (8 * i);
    return v;
}

// Asks on the controlling terminal with echo off; std::nullopt when there is none.
std::optional<std::string> askPassword() {
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const char prompt[] = "Password: ";
    if (::write(fd, prompt, sizeof prompt - 1) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    termios saved{};
    bool restore = ::tcgetattr(fd, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    if (restore) ::tcsetattr(fd, TCSAFLUSH, &saved);
    if (::write(fd, "\n", 1) < 0) line.clear();
    ::close(fd);
    // An empty line comes back as an empty string, not std::nullopt, so extractArchive takes it as
    // an answer and does not go on to the desktop dialog.
    return line;
}

} // namespace

// An option that takes a value consumes the next argument whatever it looks like, so `--password
// --help` sets the password to `--help`; a repeated option keeps the last value. --help also ends
// in std::nullopt, which both mains turn into kExitUsage.
std::optional<Options> parseArguments(int argc, char** argv, std::ostream& err) {
    Options o;
    const std::string program = argc > 0 && argv[0] ? fs::path(argv[0]).filename().string() : "program";
    const std::string usage = "usage: " + program + " [DEST] [--password P | --password-file FILE]\n";
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--password" || a == "--password-file") {
            if (i + 1 >= argc) {
                err << "option " << a << " needs a value\n";
                return std::nullopt;
            }
            (a == "--password" ? o.password : o.passwordFile) = argv[++i];
        } else if (a == "--help" || a == "-h") {
            err << usage;
            return std::nullopt;
        } else if (!o.destination && !(a.size() > 1 && a[0] == '-')) {
            o.destination = fs::path(std::string(a));
        } else {
            err << "unexpected argument '" << a << "'\n" << usage;
            return std::nullopt;
        }
    }
    if (o.password && o.passwordFile) {
        err << "give either --password or --password-file\n" << usage;
        return std::nullopt;
    }
    return o;
}

bool readPasswordFile(Options& options, std::ostream& err) {
    if (!options.passwordFile) return true;
    const std::string& file = *options.passwordFile;
    const bool standardInput = file == "-";
    // A FIFO is read as a file is (a shell's <(...)); a folder is refused.
    const int fd = standardInput ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    std::string line;
    bool got = false;
    int error = errno;
    if (fd >= 0) {
        struct stat st {};
        if (!standardInput && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
            error = EISDIR;
        } else {
            char c = 0;
            ssize_t n = 0;
            while ((n = ::read(fd, &c, 1)) == 1 && c != '\n') line += c;
            error = n < 0 ? errno : 0;
            // The loop leaves n at 1 when it stopped on a line break, so an ended but empty line
            // is accepted as an empty password. At the end of input n is 0, and only text already
            // read counts.
            got = n == 1 || (n == 0 && !line.empty()); // a line, or text without a line break
        }
        if (!standardInput) ::close(fd);
    }
    if (!got) {
        err << "Cannot read a password from " << (standardInput ? std::string("standard input") : file)
            << (error ? std::string(": ") + std::strerror(error) : std::string(": it is empty")) << "\n";
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    options.password = std::move(line);
    return true;
}

namespace {

/// Runs `program` with `args` (no shell) and returns what it wrote on standard output, its
/// standard error dropped; std::nullopt when it could not run or did not end with status 0.
std::optional<std::string> runForOutput(const fs::path& program, const std::vector<std::string>& args) {
    // argv points into these strings, so storage is filled completely before a pointer is taken;
    // adding to it later could move the strings and leave the pointers dangling.
    std::vector<std::string> storage = {program.string()};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        // When execv fails the child leaves through _exit, not exit, so that stream buffers copied
        // by fork are not written a second time. Status 127 then makes the parent return
        // std::nullopt.
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(out[1], 1);
        ::dup2(devnull, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its own write end by now; with it open, read would never report the
    // end. Reading everything before waitpid keeps a program that writes more than the pipe holds
    // from blocking while the parent waits for it.
    std::string text;
    char buf[512];
    ssize_t n = 0;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

} // namespace

std::optional<std::string> askDesktopPassword(std::string& why) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        why = "there is no terminal and no desktop to ask on";
        return std::nullopt;
    }
    const std::string title = ownProgram().filename().string();
    std::optional<std::string> answer;
    if (auto zenity = platform::findProgram("zenity")) {
        answer = runForOutput(*zenity, {"--password", "--title=" + title});
    } else if (auto kdialog = platform::findProgram("kdialog")) {
        answer = runForOutput(*kdialog, {"--title", title, "--password", "The archive is protected by a password:"});
    } else {
        why = "there is no terminal, and no password dialog (zenity or kdialog) is installed";
        return std::nullopt;
    }
    if (!answer) {
        // extractArchive compares `why` with this very text to leave out the desktop notification
        // after a cancelled dialog, so the two strings must change together.
        why = "no password was given";
        return std::nullopt;
    }
    while (!answer->empty() && (answer->back() == '\n' || answer->back() == '\r')) answer->pop_back();
    return answer;
}

std::optional<std::size_t> elfImageEnd(std::string_view f) {
    // ELF64 little-endian only: the stubs are built for this machine.
    if (f.size() < 64 || f.substr(0, 4) != "\x7f" "ELF" || f[4] != 2 || f[5] != 1) return std::nullopt;
    const std::uint64_t phoff = field(f, 0x20, 8), shoff = field(f, 0x28, 8);
    const std::uint64_t phentsize = field(f, 0x36, 2), phnum = field(f, 0x38, 2);
    const std::uint64_t shentsize = field(f, 0x3A, 2), shnum = field(f, 0x3C, 2);
    // Starts at the end of the ELF header and only grows. With 2 program headers of 56 bytes at
    // offset 64 it becomes 176, and a segment of 512 bytes at 4096 then moves it to 4608.
    std::uint64_t end = 64;
    if (phnum) {
        // Sizes are compared with what is left after the offset, because offset + size could wrap
        // around 64 bits. Count times entry size cannot, as both come from 2-byte fields. Entries
        // under 56 bytes are refused, since the field reads below could then run past the table.
        if (phentsize < 56 || phoff > f.size() || phnum * phentsize > f.size() - phoff) return std::nullopt;
        end = std::max(end, phoff + phnum * phentsize);
        for (std::uint64_t i = 0; i < phnum; ++i) {
            const std::size_t p = static_cast<std::size_t>(phoff + i * phentsize);
            const std::uint64_t offset = field(f, p + 8, 8), fileSize = field(f, p + 32, 8);
            if (offset > f.size() || fileSize > f.size() - offset) return std::nullopt;
            end = std::max(end, offset + fileSize);
        }
    }
    if (shnum) {
        if (shoff > f.size() || shnum * shentsize > f.size() - shoff) return std::nullopt;
        end = std::max(end, shoff + shnum * shentsize);
        // Sections that are not loaded (symbols, debug data) may lie after every segment.
        for (std::uint64_t i = 0; i < shnum && shentsize >= 64; ++i) {
            const std::size_t s = static_cast<std::size_t>(shoff + i * shentsize);
            const std::uint64_t type = field(f, s + 4, 4), offset = field(f, s + 24, 8), size = field(f, s + 32, 8);
            // A section whose range leaves the file is passed over, while such a segment makes the
            // whole file refused. NOBITS sections take no room in the file, so their size must not
            // move the end.
            if (type == 8 /* SHT_NOBITS */ || offset > f.size() || size > f.size() - offset) continue;
            end = std::max(end, offset + size);
        }
    }
    return static_cast<std::size_t>(end);
}

std::optional<std::string_view> appendedArchive(std::string_view program) {
    auto end = elfImageEnd(program);
    if (!end) return std::nullopt;
    // The search starts behind the image because the program uses the separator as a constant and
    // may hold it inside the image, where a search from the start would stop. With the image
    // ending at 1000 and a six-character separator at 1004, the archive starts at 1010.
    auto sep = program.find(formats::kSelfExtractorSeparator, *end);
    if (sep == std::string_view::npos) return std::nullopt;
    return program.substr(sep + formats::kSelfExtractorSeparator.size());
}

fs::path ownProgram() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

MappedFile::MappedFile(const fs::path& path) {
    // Not blocking: a FIFO at the place is looked at, never waited on.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) {
        error_ = errno == EACCES ? "permission denied" : errno == ENOENT ? "no such file" : std::strerror(errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file (" + platform::fileKindText(st.st_mode) + ")";
        ::close(fd_);
        fd_ = -1;
        return;
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file stays open without a mapping: isOpen() is true
    // and bytes() is empty.
    if (size_ == 0) return;
    data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (data_ == MAP_FAILED) {
        // errno is read before close can change it. Closing the descriptor too makes isOpen()
        // false, so a failed mapping is not taken for an empty file.
        error_ = std::strerror(errno);
        data_ = nullptr;
        size_ = 0;
        ::close(fd_);
        fd_ = -1;
    }
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
}

// Checks the trailer, the header and the password before it opens the destination, so nothing is
// created there for a damaged archive or a wrong password. A bad entry does not stop the run: it
// is counted, and a single one is enough for kExitFailed.
int extractArchive(const MappedFile& file, std::string_view archive, const fs::path& destination,
                   std::optional<std::string> password, std::ostream& out, std::ostream& err) {
    if (!formats::trailerMatches(archive)) {
        err << "The archive is damaged: its checksum does not match.\n";
        return kExitFailed;
    }
    auto split = formats::splitArchive(archive);
    if (!split) {
        err << "The archive is damaged: it has no header.\n";
        return kExitFailed;
    }
    auto parsed = formats::parseHeaderText(formats::UnscrambleHeader(split->scrambledHeader));
    if (!parsed.record) {
        err << "The archive is damaged: " << parsed.error << "\n";
        return kExitFailed;
    }
    const auto& record = *parsed.record;
    if (formats::hasPassword(record.passwordField)) {
        // The caller's password comes first, then the terminal, then the desktop dialog; each is
        // tried only when the one before gave none.
        if (!password) password = askPassword();
        std::string why;
        if (!password) password = askDesktopPassword(why);
        if (!password) {
            const std::string text = "This archive is protected by a password (" + why +
                                     "); give it with --password-file FILE, or --password-file - to read it from "
                                     "standard input.";
            err << text << "\n";
            // Started from a file manager nobody reads standard error: a notification says it.
            if (auto notify = platform::findProgram("notify-send"); notify && why != "no password was given")
                runForOutput(*notify, {ownProgram().filename().string(), text});
            return kExitFailed;
        }
        if (!formats::checkPassword(record.passwordField, *password)) {
            err << "Wrong password.\n";
            return kExitFailed;
        }
    }
    platform::SafeFolder root(destination);
    if (!root.isOpen()) {
        err << "Cannot make the folder " << destination.string() << ": " << root.error() << "\n";
        return kExitFailed;
    }
    // The entries are read from the file as they are unpacked.
    const std::string_view data = split->data();
    // The distance between two pointers into one mapping, which is why `archive` must be a part of
    // `file`. The area reads through a descriptor and needs a file offset. Empty data uses 0, as
    // its pointer need not lie in the mapping.
    const auto dataOffset = data.empty() ? 0 : static_cast<std::uint64_t>(data.data() - file.bytes().data());
    const int areaFd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
    if (areaFd < 0) {
        err << "Cannot read the archive: " << std::strerror(errno) << "\n";
        return kExitFailed;
    }
    const auto area = formats::DataArea::ofDescriptor(areaFd, dataOffset, data.size());
    std::uint64_t offset = 0;
    int failures = 0;
    for (const auto& e : record.entries) {
        const std::string name = common::decodeLegacyText(e.name);
        const auto packed = static_cast<std::uint64_t>(e.packed);
        // Compared by subtraction so that a huge size cannot wrap. With 100 bytes of data and
        // entries of 60 and 50, the first starts at 0 and fits; the second starts at 60 with 40
        // left and is reported as damaged. The offset is then 110, which the middle test refuses
        // before 100 - 110 could wrap.
        const bool inRange = e.packed >= 0 && offset <= data.size() && packed <= data.size() - offset;
        const std::uint64_t at = offset;
        // Moved on before an entry can be skipped: packed data lie one after another, so the next
        // entry starts behind this one even when this one is not written.
        offset += packed;
        if (!platform::safeJoin(destination, name)) {
            err << "Skipped " << name << ": its name points outside the destination folder.\n";
            ++failures;
            continue;
        }
        auto outcome = inRange ? formats::unpackEntry(area, at, e, root, name, nullptr, true)
                               : formats::UnpackOutcome{formats::UnpackStatus::Damaged, {}};
        switch (outcome.status) {
        case formats::UnpackStatus::Ok: out << name << "\n"; continue;
        case formats::UnpackStatus::Damaged: err << "Damaged entry " << name << ": not written.\n"; break;
        case formats::UnpackStatus::Refused: err << "Skipped " << name << ": " << outcome.error << ".\n"; break;
        case formats::UnpackStatus::WriteFailed:
        case formats::UnpackStatus::Cancelled:
            err << "Cannot write " << root.pathOf(name).string() << ": " << outcome.error << "\n";
            break;
        }
        ++failures;
    }
    if (failures) {
        err << failures << " of " << record.entries.size() << " entries could not be extracted.\n";
        return kExitFailed;
    }
    out << record.entries.size() << " file(s) extracted to " << destination.string() << "\n";
    return kExitOk;
}

} // namespace stubs
