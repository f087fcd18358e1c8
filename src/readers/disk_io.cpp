#include "readers/disk_io.h"

#include "common/crc32.h"
#include "common/names.h"
#include "common/text.h"
#include "platform/platform.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace readers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTitle = "Bramble";
constexpr std::string_view kSetupMessage = "Error While Attempting to Create Directories on Destination Drive.";

std::string normalised(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

bool isRealFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec)) || fs::is_directory(p, ec);
}

/// Steps into `name` under `folder`, making it when missing. With `anyCase`, an existing folder
/// whose name differs only in case is taken (the entry's folders are upper-cased, as on a file
/// system that ignores case). Empty result: a file stands in the way or the folder cannot be made.
std::optional<fs::path> stepInto(const fs::path& folder, const std::string& name, bool anyCase) {
    fs::path exact = folder / name;
    std::error_code ec;
    // Inside the destination (the entry's own folders) a symbolic link is never followed.
    auto usable = [&](const fs::path& p) { return anyCase ? fs::is_directory(fs::symlink_status(p, ec)) : isRealFolder(p); };
    if (usable(exact)) return exact;
    if (anyCase) {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (common::iequals(it->path().filename().string(), name) && usable(it->path())) return it->path();
        }
    }
    if (fs::exists(fs::symlink_status(exact, ec))) return std::nullopt;
    if (::mkdir(exact.c_str(), 0777) != 0 && errno != EEXIST) return std::nullopt;
    if (!isRealFolder(exact)) return std::nullopt;
    return exact;
}

/// Makes the chain `base` (exact names) then `upperParts` (any case); the folder reached, or
/// nullopt after the "SETUP" warning.
std::optional<fs::path> makeChain(const std::string& base, const std::vector<std::string>& upperParts,
                                  common::Interaction& ui) {
    std::error_code ec;
    fs::path start = fs::absolute(fs::path(normalised(base)), ec);
    std::optional<fs::path> at;
    if (!ec) {
        if (isRealFolder(start)) {
            at = start;
        } else {
            at = fs::path("/");
            for (const auto& part : components(start.string())) {
                if (part == "..") {
                    at = at->parent_path();
                    continue;
                }
                at = stepInto(*at, part, false);
                if (!at) break;
            }
        }
        for (std::size_t i = 0; at && i < upperParts.size(); ++i) at = stepInto(*at, upperParts[i], true);
    }
    if (!at) ui.showMessage(common::MessageKind::Warning, "SETUP", kSetupMessage);
    return at;
}

int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        auto n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

/// Everything of WriteEntryFile before the bytes: name rule, folders, replacing. The path to
/// create, or nullopt.
std::optional<fs::path> prepareTarget(std::string_view name, std::string& destination, common::Interaction& ui) {
    if (!isSafeEntryName(name)) return std::nullopt;
    if (destination.empty() || !common::isSeparator(destination.back())) destination += PathSeparator();
    std::string entry = normalised(name);
    std::string fileName = common::FileNamePart(entry);
    if (fileName.empty() || fileName == "." ) return std::nullopt;
    std::string folder = common::toUpperAscii(common::FolderPart(entry));
    // Entries of one folder usually follow each other: the folder found last is reused while it
    // still exists. A folder that cannot be made is reported by makeChain; the write then fails.
    static std::pair<std::string, fs::path> lastChain;
    std::error_code ec;
    std::string key = destination + '\n' + folder;
    std::optional<fs::path> at;
    if (lastChain.first == key && fs::is_directory(fs::symlink_status(lastChain.second, ec))) at = lastChain.second;
    else at = makeChain(destination, components(folder), ui);
    if (!at) return std::nullopt; // the file cannot be made where its folder is missing
    lastChain = {key, *at};
    fs::path target = *at / fileName;
    auto st = fs::symlink_status(target, ec);
    if (fs::exists(st)) {
        if (fs::is_directory(st)) return std::nullopt;
        if (!fs::remove(target, ec)) return std::nullopt;
    }
    return target;
}

int finishFile(FileDescriptor& fd, const fs::path& target, bool written, std::uint16_t dosDate,
               std::uint16_t dosTime) {
    bool closed = fd.close();
    if (!written || !closed) {
        std::error_code ec;
        fs::remove(target, ec);
        return 1;
    }
    if (dosDate != 0 || dosTime != 0) SetEntryTimes(target.string(), dosDate, dosTime);
    return 0;
}

} // namespace

std::string dateTimeText(const DateTime& v) {
    if (!v.valid) return {};
    char buf[40];
    if (v.hour == 0 && v.minute == 0 && v.second == 0)
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", v.day, v.month, v.year);
    else
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", v.day, v.month, v.year, v.hour, v.minute,
                      v.second);
    return buf;
}

std::string isoDateTimeText(const DateTime& v) {
    if (!v.valid) return {};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day, v.hour, v.minute,
                  v.second);
    return buf;
}

void unixToDos(std::int64_t seconds, std::uint16_t& dosDate, std::uint16_t& dosTime) {
    dosDate = 0;
    dosTime = 0;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return;
    int year = tm.tm_year + 1900;
    if (year < 1980 || year > 2107) return;
    dosDate = static_cast<std::uint16_t>((year - 1980) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday);
    dosTime = static_cast<std::uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
}

std::string PathSeparator() { return "/"; }

bool isSafeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    return platform::safeJoin("/", name).has_value();
}

std::string JoinEntryPath(std::string_view toPath, std::string_view name) {
    std::string out(toPath);
    if (out.empty() || !common::isSeparator(out.back())) out += PathSeparator();
    out += name;
    return out;
}

bool MakeDirectories(const std::string& path, common::Interaction& ui) {
    std::string p = normalised(path);
    if (p.empty() || p.back() != '/') p += '/';
    if (isRealFolder(fs::path(p.substr(0, p.size() - 1)))) return true;
    return makeChain(p, {}, ui).has_value();
}

std::string FolderOfPath(std::string& path) {
    path = normalised(path);
    std::string folder;
    auto last = path.rfind('/');
    if (last != std::string::npos) {
        folder = path.substr(0, last + 1);
    } else {
        std::error_code ec;
        folder = fs::current_path(ec).string();
    }
    if (folder.empty() || folder.back() != '/') folder += '/';
    return common::toUpperAscii(folder);
}

int WriteEntryFile(std::string_view name, std::string& destination, std::span<const std::uint8_t> data,
                   std::uint16_t dosDate, std::uint16_t dosTime, common::Interaction& ui) {
    auto target = prepareTarget(name, destination, ui);
    if (!target) return 1;
    FileDescriptor fd(::open(target->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) return 1;
    bool written = writeAll(fd.get(), data.data(), data.size());
    return finishFile(fd, *target, written, dosDate, dosTime);
}

int WriteEntryStream(std::string_view name, std::string& destination, const ChunkSource& produce,
                     std::uint16_t dosDate, std::uint16_t dosTime, common::Interaction& ui) {
    auto target = prepareTarget(name, destination, ui);
    if (!target) return 1;
    FileDescriptor fd(::open(target->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) return 1;
    constexpr std::size_t kChunkBytes = 256 * 1024;
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkBytes);
    bool written = true;
    for (;;) {
        long long n = produce(buffer.get(), kChunkBytes);
        if (n == 0) break;
        if (n < 0 || !writeAll(fd.get(), buffer.get(), static_cast<std::size_t>(n))) {
            written = false;
            break;
        }
    }
    return finishFile(fd, *target, written, dosDate, dosTime);
}

DateTime DosToDate(std::uint16_t dosDate, std::uint16_t dosTime) {
    DateTime v;
    v.year = 1980 + (dosDate >> 9);
    v.month = (dosDate >> 5) & 15;
    v.day = dosDate & 31;
    v.hour = dosTime >> 11;
    v.minute = (dosTime >> 5) & 63;
    v.second = (dosTime & 31) * 2;
    v.valid = v.month >= 1 && v.month <= 12 && v.day >= 1 && v.day <= daysInMonth(v.year, v.month) && v.hour < 24 &&
              v.minute < 60 && v.second < 60;
    return v;
}

bool SetEntryTimes(const std::string& path, std::uint16_t dosDate, std::uint16_t dosTime) {
    DateTime v = DosToDate(dosDate, dosTime);
    if (!v.valid) return false;
    std::tm tm{};
    tm.tm_year = v.year - 1900;
    tm.tm_mon = v.month - 1;
    tm.tm_mday = v.day;
    tm.tm_hour = v.hour;
    tm.tm_min = v.minute;
    tm.tm_sec = v.second;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

void CheckAndWrite(std::string_view name, std::string& toPath, std::span<const std::uint8_t> data,
                   std::uint32_t expectedCrc, std::uint64_t expectedSize, std::uint16_t dosDate,
                   std::uint16_t dosTime, common::Interaction& ui) {
    if (!data.empty() && common::crc32(data) != expectedCrc)
        ui.showMessage(common::MessageKind::Plain, kTitle, "CRC calculation failed");
    else if (data.empty() && expectedCrc != 0)
        ui.showMessage(common::MessageKind::Plain, kTitle, "CRC error");
    if (data.size() != expectedSize) ui.showMessage(common::MessageKind::Plain, kTitle, "Error in decompressed size");
    if (WriteEntryFile(name, toPath, data, dosDate, dosTime, ui) != 0)
        ui.showMessage(common::MessageKind::Plain, kTitle, "error writing file");
}

} // namespace readers
