// Self-extracting archives: a program module followed directly by a 7z archive.
#include "common/bytes.h"
#include "common/text.h"
#include "platform/archive_lock.h"
#include "sevenzip/sevenzip.h"
#include "sevenzip/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <vector>

namespace hatch {

namespace {

constexpr std::array<std::uint8_t, 6> kSignature{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::uint64_t kSearchStart = 65536;
constexpr std::size_t kSearchBytes = 81920;
constexpr std::size_t kCopyBlock = 131072;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    /// Closes now; false when closing reported an error (a late write failure).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

std::size_t readAt(int fd, std::uint8_t* out, std::size_t count, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, data + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

/// Copies from `in` (at its current offset) to `out` in fixed blocks until a block comes back short.
/// True when the last block was written in full.
bool copyBlocks(int in, int out) {
    std::vector<std::uint8_t> block(kCopyBlock);
    for (;;) {
        std::size_t got = 0;
        while (got < block.size()) {
            const ssize_t n = ::read(in, block.data() + got, block.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (!writeAll(out, block.data(), got)) return false;
        if (got < block.size()) return true;
    }
}

/// Copies `in` from its offset to its end onto `out`: 0, or the system error; ECANCELED when
/// `keepGoing` (asked between blocks with the bytes copied so far) says stop.
int copyAll(int in, int out, const std::function<bool(std::uint64_t)>& keepGoing = {}) {
    std::vector<std::uint8_t> block(kCopyBlock);
    std::uint64_t copied = 0;
    for (;;) {
        if (keepGoing && !keepGoing(copied)) return ECANCELED;
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(n)) {
            const ssize_t w = ::write(out, block.data() + done, static_cast<std::size_t>(n) - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            done += static_cast<std::size_t>(w);
        }
        copied += static_cast<std::uint64_t>(n);
    }
}

bool signatureAt(int fd, std::uint64_t offset) {
    std::array<std::uint8_t, 6> bytes{};
    return readAt(fd, bytes.data(), bytes.size(), offset) == bytes.size() && bytes == kSignature;
}

} // namespace

std::uint64_t elfImageEnd(int fd, std::uint64_t fileSize) {
    std::array<std::uint8_t, 64> header{};
    if (readAt(fd, header.data(), header.size(), 0) < 52) return 0;
    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F' || header[5] != 1) return 0;
    const bool is64 = header[4] == 2;
    if (!is64 && header[4] != 1) return 0;
    const std::uint8_t* h = header.data();
    const std::uint64_t phoff = is64 ? common::le64(h + 32) : common::le32(h + 28);
    const std::uint64_t shoff = is64 ? common::le64(h + 40) : common::le32(h + 32);
    const std::uint16_t phentsize = common::le16(h + (is64 ? 54 : 42));
    const std::uint16_t phnum = common::le16(h + (is64 ? 56 : 44));
    const std::uint16_t shentsize = common::le16(h + (is64 ? 58 : 46));
    const std::uint16_t shnum = common::le16(h + (is64 ? 60 : 48));
    // Every field is untrusted: offsets beyond the file end are simply not counted.
    std::uint64_t end = 0;
    auto take = [&](std::uint64_t offset, std::uint64_t size) {
        if (offset <= fileSize && size <= fileSize - offset) end = std::max(end, offset + size);
    };
    take(shoff, std::uint64_t{shnum} * shentsize);
    take(phoff, std::uint64_t{phnum} * phentsize);
    std::vector<std::uint8_t> entry(std::max<std::size_t>(phentsize, shentsize));
    if (phentsize >= (is64 ? 56u : 32u))
        for (std::uint16_t i = 0; i < phnum; ++i) {
            if (readAt(fd, entry.data(), phentsize, phoff + std::uint64_t{i} * phentsize) != phentsize) break;
            const std::uint8_t* p = entry.data();
            take(is64 ? common::le64(p + 8) : common::le32(p + 4), is64 ? common::le64(p + 32) : common::le32(p + 16));
        }
    constexpr std::uint32_t kNoBits = 8;
    if (shentsize >= (is64 ? 64u : 40u))
        for (std::uint16_t i = 0; i < shnum; ++i) {
            if (readAt(fd, entry.data(), shentsize, shoff + std::uint64_t{i} * shentsize) != shentsize) break;
            const std::uint8_t* s = entry.data();
            if (common::le32(s + 4) == kNoBits) continue;
            take(is64 ? common::le64(s + 24) : common::le32(s + 16), is64 ? common::le64(s + 32) : common::le32(s + 20));
        }
    return end;
}

int copyFileExclusive(const std::string& from, const std::string& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.ok()) return errno;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return EINVAL;
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755));
    if (!out.ok()) return errno;
    if (!copyBlocks(in.get(), out.get()) || !out.close()) {
        const int error = errno != 0 ? errno : EIO;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

bool TSevenZip::Search(const std::string& path) {
    IsSFX = false;
    SFXOffset = 0;
    // Never blocks on a FIFO nor reads a device without end: only a regular file is searched.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.ok()) return false;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto length = static_cast<std::uint64_t>(st.st_size);

    std::vector<std::uint8_t> block(kSearchBytes);
    const std::size_t got = readAt(file.get(), block.data(), block.size(), kSearchStart);
    if (got >= kSignature.size()) {
        const auto end = block.begin() + static_cast<std::ptrdiff_t>(got);
        const auto hit = std::search(block.begin(), end, kSignature.begin(), kSignature.end());
        if (hit != end) {
            SFXOffset = static_cast<std::int64_t>(kSearchStart) + (hit - block.begin());
            IsSFX = true;
            return true;
        }
    }
    // The module is an ELF program: the archive begins where its image ends.
    const std::uint64_t imageEnd = elfImageEnd(file.get(), length);
    if (imageEnd != 0 && imageEnd != length && signatureAt(file.get(), imageEnd)) {
        SFXOffset = static_cast<std::int64_t>(imageEnd);
        IsSFX = true;
    }
    return IsSFX;
}

bool TSevenZip::confirmReplace(const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return true;
    if (S_ISDIR(st.st_mode)) {
        report(kIsAFolder, target);
        return false;
    }
    const bool yes = ui_ && ui_->ask(common::MessageKind::Question, "Bramble 7zip plugin",
                                     target + " exists. Replace it?", common::Buttons::YesNo) == common::Answer::Yes;
    if (!yes) report(kFileExists, target);
    return yes;
}

bool TSevenZip::writeProgram(const std::string& target, int moduleFd, int archiveFd, mode_t mode, int errorCode) {
    // Written beside its place and renamed in when whole: a full disk leaves no half program, and a
    // file already there survives the failure.
    const std::string place = platform::rewriteTarget(target).string();
    const std::string temporary = temporaryName(place);
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    int error = out.ok() ? 0 : errno;
    // The window's progress handler lets its events through between blocks, so Cancel can stop the copy.
    std::uint64_t before = 0;
    auto keepGoing = [&](std::uint64_t copied) {
        raise(OnProgress, target, static_cast<std::int64_t>(before + copied), static_cast<std::int64_t>(before + copied));
        return !cancel_;
    };
    if (error == 0 && moduleFd >= 0) error = copyAll(moduleFd, out.get(), keepGoing);
    // Test hook: killed halfway, as a user's kill -9 would.
    if (error == 0 && std::getenv("HATCH_TEST_KILL_AFTER_WRITE") != nullptr) ::raise(SIGKILL);
    struct stat moduleStat {};
    if (moduleFd >= 0 && ::fstat(moduleFd, &moduleStat) == 0) before = static_cast<std::uint64_t>(moduleStat.st_size);
    if (error == 0) error = copyAll(archiveFd, out.get(), keepGoing);
    if (error == 0 && ::fsync(out.get()) != 0) error = errno;
    if (out.ok() && !out.close() && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), place.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        cancel_ = false;
        if (error == ECANCELED) {
            report(kUserCanceled, target); // the user's Cancel: nothing is left of the program
            return false;
        }
        LastError = error;
        reportSystem(errorCode, error, target);
        return false;
    }
    cancel_ = false;
    return true;
}

bool TSevenZip::ConvertToSFX(const std::string& path) {
    cancel_ = false; // a Cancel given before the conversion does not stop it
    const std::string target = changeFileExt(path, ".exe");
    if (!checkArchiveFile(path)) return false;
    Fd module(::open(SFXModule.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!module.ok() || ::fstat(module.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = module.ok() ? EINVAL : errno;
        LastError = error;
        reportSystem(kSfxModuleError, error, SFXModule);
        return false;
    }
    // Read under the archive's lock: no other writer is halfway through it.
    auto lock = lockArchive(path);
    if (!lock) return false;
    removeStaleTemporaries(target); // a killed conversion's half program
    if (!confirmReplace(target)) return false;
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.ok()) {
        reportSystem(kCouldNotOpenFile, errno, path);
        return false;
    }
    return writeProgram(target, module.get(), in.get(), 0777, kCouldNotCreateSfx);
}

bool TSevenZip::ConvertSFXTo7z(const std::string& path) {
    cancel_ = false;
    const std::string target = changeFileExt(path, ".7z");
    if (!checkArchiveFile(path)) return false;
    auto lock = lockArchive(path);
    if (!lock) return false;
    removeStaleTemporaries(target);
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.ok() || ::lseek(in.get(), static_cast<off_t>(SFXOffset), SEEK_SET) < 0) {
        reportSystem(kCouldNotOpenFile, errno, path);
        return false;
    }
    // The program itself may be the target (x.7z made from x.7z): that is no file to ask about.
    struct stat source {}, existing {};
    const bool same = ::fstat(in.get(), &source) == 0 && ::stat(target.c_str(), &existing) == 0 &&
                      source.st_dev == existing.st_dev && source.st_ino == existing.st_ino;
    if (!same && !confirmReplace(target)) return false;
    return writeProgram(target, -1, in.get(), 0666, kCouldNotWriteFile);
}

} // namespace hatch
