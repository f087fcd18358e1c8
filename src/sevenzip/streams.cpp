#include "sevenzip/streams.h"

#include "common/text.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <random>

namespace hatch {

namespace fs = std::filesystem;
using namespace abi;

namespace {

constexpr std::size_t kWriteBufferBytes = std::size_t{4} << 20;
constexpr std::size_t kDirectWriteBytes = std::size_t{64} << 10;

bool isDecimal(const std::string& s) {
    return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Text after the last "." of the file name part ("" when none).
std::string extensionOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

std::uint64_t fileSizeOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

/// Opens a file to read without blocking on a FIFO or a device, which are refused (-1, errno set).
int openRegularForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/// Test hook: the process kills itself (SIGKILL) right after the first bytes of a new archive reach
/// the disk, as a user's kill -9 in the middle of an Add would.
bool killAfterFirstWrite() {
    static const bool set = std::getenv("HATCH_TEST_KILL_AFTER_WRITE") != nullptr;
    return set;
}

constexpr std::string_view kTemporaryTag = ".hatch-";

bool allDigits(std::string_view s) {
    return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// The process id in a temporary name of `base` ("BASE[.NNN].hatch-PID-RANDOM"), or 0.
pid_t temporaryOwner(std::string_view name, std::string_view base) {
    if (name.substr(0, base.size()) != base) return 0;
    std::string_view rest = name.substr(base.size());
    const auto tag = rest.find(kTemporaryTag);
    if (tag == std::string_view::npos) return 0;
    const std::string_view volume = rest.substr(0, tag);
    if (!volume.empty() && (volume[0] != '.' || !allDigits(volume.substr(1)))) return 0;
    rest = rest.substr(tag + kTemporaryTag.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash)) || !allDigits(rest.substr(dash + 1))) return 0;
    const long long pid = std::stoll(std::string(rest.substr(0, dash)));
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

std::string volumeFilter(const std::string& name) {
    const std::string stem = fs::path(changeFileExt(name, "")).filename().string();
    return stem + "-volumes (" + stem + ".*)";
}

} // namespace

std::string volumeNumber(std::uint64_t k) {
    std::string s = std::to_string(k);
    if (s.size() < 3) s.insert(0, 3 - s.size(), '0');
    return s;
}

mode_t processUmask() { return platform::fileCreationMask(); }

std::string temporaryName(const std::string& finalName) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return finalName + std::string(kTemporaryTag) + std::to_string(::getpid()) + "-" +
           std::to_string(random() % 1000000000u);
}

void removeStaleTemporaries(const std::string& archive) {
    const fs::path path(archive);
    const std::string base = path.filename().string();
    if (base.empty()) return;
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const pid_t pid = temporaryOwner(name, base);
        if (pid == 0 || pid == ::getpid()) continue;
        // A live process (ours or anyone's of that id) may still be writing it.
        if (!platform::processGone(pid)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        ::unlink(it->path().c_str());
    }
}

bool isRemovablePath(const std::string& path) {
    std::error_code ec;
    const std::string folder = fs::absolute(path, ec).parent_path().string();
    return common::startsWith(folder, "/media/") || common::startsWith(folder, "/run/media/");
}

// ============================== reader ==============================

TMyStreamReader::TMyStreamReader(TSevenZip* owner, bool archiveMode, std::string fileName)
    : owner_(owner), fileName_(std::move(fileName)), archiveMode_(archiveMode) {
    if (owner_) onOpenVolume_ = owner_->OnOpenVolume;
    if (archiveMode_ && owner_ && owner_->IsSFX) position_ = static_cast<std::uint64_t>(owner_->SFXOffset);
    TFiles first;
    first.name = fileName_;
    first.removable = isRemovablePath(fileName_);
    first.handle = openRegularForReading(fileName_);
    if (first.handle < 0) {
        lastError_ = errno;
    } else {
        first.size = fileSizeOf(first.handle);
        if (!archiveMode_) totalSize_ = first.size;
    }
    volumes_.push_back(std::move(first));
}

TMyStreamReader::~TMyStreamReader() {
    if (lastError_ != 0 && owner_) owner_->LastError = lastError_;
    for (auto& v : volumes_)
        if (v.handle >= 0) ::close(v.handle);
}

HRESULT TMyStreamReader::QueryInterface(const GUID& iid, void** out) {
    if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream)
        return answer(static_cast<IInStream*>(this), out);
    if (iid == IID_IStreamGetSize) return answer(static_cast<IStreamGetSize*>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

std::string TMyStreamReader::volumeName(std::size_t k) const {
    if (k <= 1) return fileName_;
    if (owner_ && owner_->IsSFX) return fileName_ + "." + volumeNumber(k);
    return changeFileExt(fileName_, "") + "." + volumeNumber(k);
}

void TMyStreamReader::closeVolume(std::size_t k) {
    auto& v = volumes_[k - 1];
    if (v.handle >= 0) ::close(v.handle);
    v.handle = -1;
}

bool TMyStreamReader::openVolume(std::size_t k) {
    if (volumes_.size() < k) volumes_.resize(k);
    auto& v = volumes_[k - 1];
    if (v.handle >= 0) return true;
    if (v.name.empty()) v.name = volumeName(k);
    const bool removable = volumes_[0].removable;
    for (;;) {
        int fd = openRegularForReading(v.name);
        if (fd >= 0) {
            const std::uint64_t size = fileSizeOf(fd);
            if (size > 0) {
                v.handle = fd;
                v.size = size;
                return true;
            }
            ::close(fd); // an empty volume counts as missing
        } else {
            lastError_ = errno;
        }
        if (owner_ && owner_->cancelled()) break;
        if (onOpenVolume_) {
            bool cancel = false;
            std::string name = v.name;
            owner_->raise(onOpenVolume_, name, removable, cancel);
            if (cancel) break;
            v.name = name;
            continue;
        }
        auto* ui = owner_ ? owner_->interaction() : nullptr;
        if (!ui) break;
        auto chosen = ui->chooseFile("Select volume", volumeFilter(v.name), false);
        if (!chosen) break;
        v.name = chosen->string();
    }
    v.name.clear();
    return false;
}

std::string TMyStreamReader::probeLastVolume() const {
    std::string candidate;
    if (owner_ && owner_->IsSFX) {
        // The volumes of a self-extracting archive follow its program: x.exe.002, x.exe.003 ...
        for (std::uint64_t n = 2; exists(fileName_ + "." + volumeNumber(n)); ++n) candidate = fileName_ + "." + volumeNumber(n);
        return candidate;
    }
    const std::string ext = extensionOf(fileName_);
    if (!isDecimal(ext)) return {};
    const std::string stem = changeFileExt(fileName_, "");
    for (std::uint64_t n = std::stoull(ext); exists(stem + "." + volumeNumber(n)); ++n) candidate = stem + "." + volumeNumber(n);
    return candidate;
}

bool TMyStreamReader::higherVolumeExists() const {
    const bool sfx = owner_ && owner_->IsSFX;
    const std::string ext = extensionOf(fileName_);
    if (!sfx && !isDecimal(ext)) return false;
    const std::uint64_t first = sfx ? 1 : std::stoull(ext);
    const fs::path own(fileName_);
    const std::string prefix = (sfx ? own.filename().string() : fs::path(changeFileExt(fileName_, "")).filename().string()) + ".";
    std::error_code ec;
    fs::path folder = own.parent_path().empty() ? fs::path(".") : own.parent_path();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!common::startsWith(name, prefix)) continue;
        const std::string rest = name.substr(prefix.size());
        if (isDecimal(rest) && std::stoull(rest) > first) return true;
    }
    return false;
}

bool TMyStreamReader::acceptLastCandidate(const std::string& candidate) const {
    const std::string ext = extensionOf(candidate);
    if (!isDecimal(ext) || std::stoull(ext) < 2) return false;
    const std::string first = common::toUpperAscii(fileName_);
    if (owner_ && owner_->IsSFX) return common::toUpperAscii(changeFileExt(candidate, "")) == first;
    return common::toUpperAscii(changeFileExt(candidate, "." + extensionOf(fileName_))) == first;
}

bool TMyStreamReader::findLastVolume() {
    std::string candidate = probeLastVolume();
    auto* ui = owner_ ? owner_->interaction() : nullptr;
    for (;;) {
        if (!candidate.empty() && acceptLastCandidate(candidate)) {
            const auto k = static_cast<std::size_t>(std::stoull(extensionOf(candidate)));
            if (volumes_.size() < k) volumes_.resize(k);
            if (volumes_[k - 1].handle < 0) volumes_[k - 1].name = candidate;
            return openVolume(k);
        }
        if (!ui || (owner_ && owner_->cancelled())) return false;
        auto chosen = ui->chooseFile("Select last volume", volumeFilter(fileName_), false);
        if (!chosen) return false;
        candidate = chosen->string();
    }
}

bool TMyStreamReader::determineTotalSize() {
    if (!opened()) return false;
    const std::string candidate = probeLastVolume();
    if ((candidate.empty() || candidate == fileName_) && !higherVolumeExists()) {
        totalSize_ = volumes_[0].size;
        volumeSetKnown_ = true;
        return true;
    }
    if (!findLastVolume()) return false;
    std::uint64_t total = 0;
    for (std::size_t k = 1; k <= volumes_.size(); ++k) {
        if (volumes_[k - 1].size == 0) {
            if (!openVolume(k)) return false;
            if (k > 1 && k < volumes_.size()) closeVolume(k);
        }
        total += volumes_[k - 1].size;
    }
    totalSize_ = total;
    volumeSetKnown_ = true;
    spanning_ = volumes_.size() >= 2;
    return true;
}

std::uint64_t TMyStreamReader::readFrom(std::size_t k, std::uint64_t offset, std::uint8_t* out, std::uint64_t count,
                                        bool& failed) {
    std::uint64_t done = 0;
    const int fd = volumes_[k - 1].handle;
    while (done < count) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, 1u << 30));
        const ssize_t n = ::pread(fd, out + done, chunk, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            lastError_ = errno;
            failed = true;
            return 0;
        }
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

HRESULT TMyStreamReader::Read(void* data, std::uint32_t size, std::uint32_t* processed) {
    if (processed) *processed = 0;
    if (size == 0) return S_OK;
    auto* out = static_cast<std::uint8_t*>(data);
    if (archiveMode_ && !spanning_ && !volumeSetKnown_ && volumes_.size() < 2 && opened() &&
        position_ + size > volumes_[0].size) {
        if (totalSize_ == 0) totalSize_ = position_ + size;
        if (!findLastVolume()) return S_FALSE;
        spanning_ = true;
    }
    if (!spanning_) {
        if (!opened()) return S_OK;
        bool failed = false;
        const std::uint64_t got = readFrom(1, position_, out, size, failed);
        position_ += got;
        if (processed) *processed = static_cast<std::uint32_t>(got);
        // A file being added that fails to read would be stored cut short: the Add fails instead.
        return failed && !archiveMode_ ? E_FAIL : S_OK;
    }
    // Across volumes: find the volume holding the position, then read on into the following ones.
    std::uint64_t start = 0;
    std::size_t k = 1;
    for (;; ++k) {
        if (k > volumes_.size() && volumeSetKnown_) return S_OK; // past the last volume: nothing more
        if ((k > volumes_.size() || volumes_[k - 1].size == 0) && !openVolume(k)) return S_FALSE;
        if (start + volumes_[k - 1].size > position_) break;
        start += volumes_[k - 1].size;
    }
    std::uint64_t total = 0;
    bool failed = false;
    while (total < size) {
        if (!openVolume(k)) {
            failed = true;
            break;
        }
        const std::uint64_t offset = position_ + total - start;
        const std::uint64_t want = std::min<std::uint64_t>(size - total, volumes_[k - 1].size - offset);
        total += readFrom(k, offset, out + total, want, failed);
        if (failed || total >= size) break;
        start += volumes_[k - 1].size;
        if (k > 1) closeVolume(k);
        ++k;
        if (k > volumes_.size() && volumeSetKnown_) break;
    }
    position_ += total;
    if (processed) *processed = static_cast<std::uint32_t>(total);
    return failed ? S_FALSE : S_OK;
}

HRESULT TMyStreamReader::Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) {
    std::int64_t base = 0;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<std::int64_t>(position_); break;
    case 2:
        // The library asks for the end to learn the archive's size; a volume set is measured whole.
        if (totalSize_ == 0 && (!archiveMode_ || !determineTotalSize())) return S_FALSE;
        base = static_cast<std::int64_t>(totalSize_);
        break;
    default: return E_INVALIDARG;
    }
    const std::int64_t target = base + offset;
    if (target < 0) return E_INVALIDARG;
    position_ = static_cast<std::uint64_t>(target);
    if (newPosition) *newPosition = position_;
    return S_OK;
}

HRESULT TMyStreamReader::GetSize(std::uint64_t* size) {
    if (totalSize_ == 0) return S_FALSE;
    *size = totalSize_;
    return S_OK;
}

// ============================== writer ==============================

TMyStreamWriter::TMyStreamWriter(std::atomic<int>* lastError, std::string fileName, std::uint64_t fileTime,
                                 std::uint32_t attributes, std::int32_t volumeSize, bool append, bool transactional,
                                 std::string appendTo)
    : ownerLastError_(lastError), fileName_(std::move(fileName)), fileTime_(fileTime), attributes_(attributes),
      volumeSize_(std::max(volumeSize, 0)), append_(append), transactional_(transactional),
      appendTo_(std::move(appendTo)) {
    openNewVolume();
}

TMyStreamWriter::TMyStreamWriter(std::atomic<int>* lastError, platform::SafeFile file, std::uint64_t fileTime,
                                 std::uint32_t attributes)
    : ownerLastError_(lastError), fileName_(file.path().string()), fileTime_(fileTime), attributes_(attributes),
      volumeSize_(0), append_(false), transactional_(false) {
    Volume v;
    v.finalName = fileName_;
    v.handle = file.fd();
    volumes_.push_back(std::move(v));
    safeFile_.emplace(std::move(file));
}

TMyStreamWriter::~TMyStreamWriter() {
    if (!finished_) {
        if (transactional_) discard();
        else commit();
    }
    if (lastError_ != 0 && ownerLastError_) *ownerLastError_ = lastError_;
}

HRESULT TMyStreamWriter::QueryInterface(const GUID& iid, void** out) {
    if (iid == IID_IUnknown || iid == IID_ISequentialOutStream || iid == IID_IOutStream)
        return answer(static_cast<IOutStream*>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

void TMyStreamWriter::recordError(int error) {
    lastError_ = error;
    failed_ = true;
}

std::string TMyStreamWriter::finalName(std::size_t k) const {
    if (volumeSize_ == 0 || (append_ && k == 1)) return fileName_;
    return fileName_ + "." + volumeNumber(k);
}

bool TMyStreamWriter::openNewVolume() {
    Volume v;
    v.finalName = finalName(volumes_.size() + 1);
    if (append_ && volumes_.empty()) {
        // The existing file (the module) stays in front; the archive follows what it holds.
        v.diskName = appendTo_.empty() ? v.finalName : appendTo_;
        v.handle = ::open(v.diskName.c_str(), O_RDWR | O_CLOEXEC);
        if (v.handle >= 0) position_ = highest_ = fileSizeOf(v.handle);
    } else if (transactional_) {
        // A temporary name until commit: a failed Add never leaves a broken archive behind, and an
        // existing archive of the same name survives it.
        for (int attempt = 0; attempt < 100 && v.handle < 0; ++attempt) {
            v.diskName = temporaryName(v.finalName);
            v.handle = ::open(v.diskName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (v.handle < 0 && errno != EEXIST) break;
        }
        // Held while written: the archive's lock moves onto it when it replaces the archive.
        if (v.handle >= 0) ::flock(v.handle, LOCK_EX | LOCK_NB);
    } else {
        v.diskName = v.finalName;
        struct stat st {};
        if (::lstat(v.diskName.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(v.diskName.c_str());
        v.handle = ::open(v.diskName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    if (v.handle < 0) {
        recordError(errno);
        return false;
    }
    volumes_.push_back(std::move(v));
    return true;
}

bool TMyStreamWriter::writeAt(std::uint64_t position, const std::uint8_t* data, std::size_t count) {
    const auto v = static_cast<std::uint64_t>(volumeSize_);
    std::size_t done = 0;
    if (v > 0 && count > 0) {
        const std::uint64_t last = (position + count - 1) / v;
        while (volumes_.size() <= last)
            if (!openNewVolume()) return false;
    }
    while (done < count) {
        std::size_t index = 0;
        std::uint64_t offset = position + done;
        std::size_t chunk = count - done;
        if (v > 0) {
            index = static_cast<std::size_t>((position + done) / v);
            offset = (position + done) % v;
            chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, v - offset));
        }
        if (index >= volumes_.size()) return false;
        const ssize_t n = ::pwrite(volumes_[index].handle, data + done, chunk, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            recordError(n < 0 ? errno : EIO);
            return false;
        }
        if (transactional_ && killAfterFirstWrite()) ::raise(SIGKILL);
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool TMyStreamWriter::flush() {
    if (buffer_.empty()) return !failed_;
    const bool ok = writeAt(bufferStart_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
}

HRESULT TMyStreamWriter::Write(const void* data, std::uint32_t size, std::uint32_t* processed) {
    if (processed) *processed = 0;
    if (failed_ || volumes_.empty()) return S_FALSE;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (!buffer_.empty() && (bufferStart_ + buffer_.size() != position_ || buffer_.size() + size > kWriteBufferBytes))
        if (!flush()) return S_FALSE;
    // An extracted file takes the library's large pieces as they come: copied through a buffer
    // of ours, they would crowd out of the caches the window the decoder reads its matches from.
    const std::size_t direct = safeFile_ ? kDirectWriteBytes : kWriteBufferBytes;
    if (size >= direct) {
        if (!buffer_.empty() && !flush()) return S_FALSE;
        if (!writeAt(position_, bytes, size)) return S_FALSE;
    } else {
        if (buffer_.empty()) {
            if (!safeFile_) buffer_.reserve(kWriteBufferBytes);
            bufferStart_ = position_;
        }
        buffer_.insert(buffer_.end(), bytes, bytes + size);
    }
    position_ += size;
    highest_ = std::max(highest_, position_);
    if (processed) *processed = size;
    return S_OK;
}

HRESULT TMyStreamWriter::Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) {
    std::int64_t base = 0;
    if (origin == 1) base = static_cast<std::int64_t>(position_);
    else if (origin == 2) base = static_cast<std::int64_t>(highest_);
    else if (origin != 0) return E_INVALIDARG;
    if (base + offset < 0) return E_INVALIDARG;
    position_ = static_cast<std::uint64_t>(base + offset);
    highest_ = std::max(highest_, position_);
    if (newPosition) *newPosition = position_;
    return S_OK;
}

HRESULT TMyStreamWriter::SetSize(std::uint64_t) { return S_FALSE; }

void TMyStreamWriter::setMode(mode_t mode) {
    if (!volumes_.empty() && volumes_[0].handle >= 0 && ::fchmod(volumes_[0].handle, mode) != 0) lastError_ = errno;
}

void TMyStreamWriter::closeAll() {
    for (auto& v : volumes_)
        if (v.handle >= 0) {
            if (::close(v.handle) != 0 && !failed_) recordError(errno);
            v.handle = -1;
        }
}

bool TMyStreamWriter::commit() {
    if (finished_) return !failed_;
    flush();
    if (!transactional_ && !failed_ && !volumes_.empty()) {
        // An extracted file: its permissions and time come from the entry.
        const int fd = volumes_[0].handle;
        if ((attributes_ & 0x8000u) != 0)
            ::fchmod(fd, platform::permittedMode(static_cast<mode_t>(attributes_ >> 16)));
        if ((attributes_ & 1u) != 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0) ::fchmod(fd, st.st_mode & ~static_cast<mode_t>(0222));
        }
        std::int64_t seconds = 0, nanos = 0;
        if (fileTime_ != 0 && fileTimeToUnix(fileTime_, seconds, nanos)) {
            timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_sec = static_cast<time_t>(seconds);
            times[1].tv_nsec = static_cast<long>(nanos);
            if (::futimens(fd, times) != 0) lastError_ = errno;
        }
    }
    if (transactional_ && !failed_)
        for (auto& v : volumes_)
            if (::fsync(v.handle) != 0) recordError(errno);
    if (safeFile_) {
        // The safe file closes its descriptor and moves the file to its place (a link there is replaced).
        volumes_[0].handle = -1;
        finished_ = true;
        if (failed_) {
            safeFile_->discard();
            return false;
        }
        const platform::SafePathError placed = safeFile_->commit();
        if (placed) recordError(placed.systemError != 0 ? placed.systemError : EEXIST);
        return !failed_;
    }
    closeAll();
    finished_ = true;
    if (failed_) {
        if (transactional_) {
            finished_ = false;
            discard();
        }
        return false;
    }
    if (transactional_)
        for (auto& v : volumes_)
            if (v.diskName != v.finalName && !moveIntoPlace(v.diskName, v.finalName, &v == &volumes_.front())) {
                recordError(errno);
                finished_ = false;
                discard();
                return false;
            }
    return true;
}

bool TMyStreamWriter::moveIntoPlace(const std::string& from, const std::string& to, bool first) const {
    if (!noReplace_ || !first) return ::rename(from.c_str(), to.c_str()) == 0;
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

int TMyStreamWriter::duplicateFirst() const {
    if (volumes_.empty() || volumes_[0].handle < 0) return -1;
    return ::fcntl(volumes_[0].handle, F_DUPFD_CLOEXEC, 0);
}

void TMyStreamWriter::discard() {
    buffer_.clear();
    if (safeFile_) {
        volumes_[0].handle = -1;
        safeFile_->discard();
        finished_ = true;
        return;
    }
    closeAll();
    for (auto& v : volumes_) ::unlink(v.diskName.c_str());
    finished_ = true;
}

std::vector<std::string> TMyStreamWriter::fileNames() const {
    std::vector<std::string> names;
    for (const auto& v : volumes_) names.push_back(v.finalName);
    return names;
}

} // namespace hatch
