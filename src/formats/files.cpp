#include "formats/files.h"

#include "formats/create.h"
#include "platform/leftovers.h"
#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace formats {

std::optional<std::string> readWholeFileChecked(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        if (done == out.size()) out.resize(out.size() + 65536); // the file grew or st_size was 0 (special files)
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return out;
}

std::string ReadWholeFile(const std::filesystem::path& path) { return readWholeFileChecked(path).value_or(std::string()); }

namespace {
bool writeAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

bool writeWholeFileReplacing(const std::filesystem::path& path, std::string_view data) {
    DeleteFileQuietly(path);
    // Made anew: a link planted at the place after the removal is not written through.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = writeAll(fd, data);
    if (::close(fd) != 0) ok = false;
    return ok;
}

namespace {
bool fallbackCopy(int err) { return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

/// The rest of `from` (from its start) appended at the file position of `to`: in the kernel where it
/// can, else through a buffer.
bool copyAll(int from, int to) {
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(from, &at, to, nullptr, std::size_t{1} << 30, 0);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (!fallbackCopy(errno)) return false;
        break;
    }
    std::vector<char> buf(std::size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::pread(from, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAll(to, {buf.data(), static_cast<std::size_t>(n)})) return false;
        at += n;
    }
}
} // namespace

bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, std::string* error) {
    return writeFileAtomically(path, data, -1, error);
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, int tail, std::string* error) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::string buf;
    int fd = platform::makeTemporaryBeside(path, buf);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0644);
    bool ok = writeAll(fd, data) && (tail < 0 || copyAll(tail, fd)) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok) testing::pauseBeforeReplacing();
    if (ok && ::rename(buf.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(buf.c_str());
        if (error) *error = std::strerror(err);
    }
    return ok;
}

namespace testing {
// Here rather than with the archive writer: the stub programs link this file alone.
void pauseBeforeReplacing() {
    const char* text = std::getenv("BRAMBLE_TEST_PAUSE_BEFORE_REPLACE_MS");
    if (!text || !*text) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(text, nullptr, 10)));
}
} // namespace testing

void DeleteFileQuietly(const std::filesystem::path& path) {
    // Removing needs no write permission on the file itself here; changing its mode first would
    // go through a link at the place (or another name of the file) and change someone else's file.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
}

} // namespace formats
