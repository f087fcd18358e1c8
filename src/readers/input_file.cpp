/*
 * Reads a regular file through one 64 KB buffer and a cursor. Sequential reads go through read(),
 * which serves the cursor from the buffer and refills it with fill(); that uses readAt(), which
 * calls pread and touches neither cursor nor buffer. A failed read zeroes what it could not
 * deliver, clears ok_ and parks the cursor at the end, so a caller can decode several fields and
 * test ok() once. Only open() sets ok_ again.
 */
#include "readers/input_file.h"

#include "common/bytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace readers {

namespace {
constexpr std::size_t kBufferBytes = 64 * 1024;
}

InputFile::~InputFile() { close(); }

bool InputFile::open(const std::string& path) {
    // A reused object drops its old descriptor and buffered bytes first, or the new file could be
    // served the old one's data.
    close();
    ok_ = true;
    pos_ = 0;
    size_ = 0;
    bufferLength_ = 0;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        return false;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferBytes);
    return true;
}

void InputFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    bufferLength_ = 0;
}

void InputFile::seek(std::uint64_t pos) {
    // A position equal to size_ is valid; skip() passes size_ + 1 for an overlong step to land in
    // this branch.
    if (pos > size_) {
        ok_ = false;
        pos_ = size_;
    } else {
        pos_ = pos;
    }
}

std::size_t InputFile::readAt(std::uint64_t pos, void* out, std::size_t n) {
    if (fd_ < 0 || pos >= size_) return 0;
    auto* dst = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < n) {
        auto got = ::pread(fd_, dst + done, n - done, static_cast<off_t>(pos + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool InputFile::fill(std::uint64_t pos) {
    bufferStart_ = pos;
    bufferLength_ = readAt(pos, buffer_.get(), kBufferBytes);
    return bufferLength_ > 0;
}

bool InputFile::read(void* out, std::size_t n) {
    if (!ok_ || fd_ < 0 || n > remaining()) {
        ok_ = false;
        pos_ = size_;
        if (n > 0) std::memset(out, 0, n);
        return false;
    }
    auto* dst = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < n) {
        // With bufferLength_ at 0 this holds for every position, so close() only has to clear the
        // length.
        if (pos_ < bufferStart_ || pos_ >= bufferStart_ + bufferLength_) {
            // Large remainders bypass the buffer: with 1000 bytes buffered, a read of 200000
            // copies those and then reads 199000 directly into the caller's memory.
            if (n - done >= kBufferBytes) {
                std::size_t got = readAt(pos_, dst + done, n - done);
                pos_ += got;
                done += got;
                if (done < n) break;
                continue;
            }
            if (!fill(pos_)) break;
        }
        std::size_t offset = static_cast<std::size_t>(pos_ - bufferStart_);
        std::size_t take = std::min(n - done, bufferLength_ - offset);
        std::memcpy(dst + done, buffer_.get() + offset, take);
        done += take;
        pos_ += take;
    }
    if (done < n) {
        std::memset(dst + done, 0, n - done);
        ok_ = false;
        pos_ = size_;
        return false;
    }
    return true;
}

std::uint8_t InputFile::u8() {
    std::uint8_t b = 0;
    read(&b, 1);
    return b;
}

std::uint16_t InputFile::u16() {
    std::uint8_t b[2];
    read(b, 2);
    return common::le16(b);
}

std::uint32_t InputFile::u32() {
    std::uint8_t b[4];
    read(b, 4);
    return common::le32(b);
}

std::string InputFile::text(std::size_t n) {
    // Clamped before the string is allocated, so a damaged length of 4 billion with 100 bytes left
    // allocates only 100.
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining()));
    std::string s(take, '\0');
    if (take > 0) read(s.data(), take);
    if (take < n) {
        ok_ = false;
        pos_ = size_;
    }
    return s;
}

std::string InputFile::zeroText(std::size_t limit) {
    std::string s;
    while (ok_) {
        if (remaining() == 0) {
            ok_ = false;
            break;
        }
        std::uint8_t b = u8();
        if (b == 0) break;
        // Tested after the zero byte, so a text of exactly `limit` bytes still passes.
        if (s.size() >= limit) {
            ok_ = false;
            break;
        }
        s.push_back(static_cast<char>(b));
    }
    return s;
}

} // namespace readers
