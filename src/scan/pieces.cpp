#include "scan/pieces.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace scan {

namespace {
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

struct Descriptor {
    int fd;
    explicit Descriptor(const std::filesystem::path& file) : fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};
} // namespace

bool forEachPiece(const std::filesystem::path& file, const std::function<bool(std::string_view)>& piece) {
    Descriptor d(file);
    if (d.fd < 0) return false;
    thread_local std::vector<char> buffer(kPieceBytes);
    for (;;) {
        ssize_t got = ::read(d.fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!piece(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return true;
    }
}

std::string readAt(const std::filesystem::path& file, std::uint64_t offset, std::size_t n) {
    Descriptor d(file);
    std::string out(n, '\0');
    std::size_t have = 0;
    while (d.fd >= 0 && have < n) {
        ssize_t got = ::pread(d.fd, out.data() + have, n - have, static_cast<off_t>(offset + have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    out.resize(have);
    return out;
}

StreamSearch::StreamSearch(std::vector<std::string> needles, const std::array<unsigned char, 256>& fold)
    : needles_(std::move(needles)), fold_(fold), found_(needles_.size(), false) {
    for (const auto& n : needles_) keep_ = std::max(keep_, n.size());
    if (keep_ > 0) --keep_;
}

void StreamSearch::feed(std::string_view piece) {
    if (allFound()) return;
    const std::size_t carried = window_.size();
    window_.resize(carried + piece.size());
    auto* out = reinterpret_cast<unsigned char*>(window_.data()) + carried;
    for (std::size_t i = 0; i < piece.size(); ++i) out[i] = fold_[static_cast<unsigned char>(piece[i])];
    for (std::size_t k = 0; k < needles_.size(); ++k)
        if (!found_[k] && ::memmem(window_.data(), window_.size(), needles_[k].data(), needles_[k].size()))
            found_[k] = true;
    if (window_.size() > keep_) window_.erase(0, window_.size() - keep_);
}

std::size_t StreamSearch::foundCount() const {
    std::size_t n = 0;
    for (bool f : found_) n += f ? 1 : 0;
    return n;
}

const std::array<unsigned char, 256>& asciiFold() {
    static const auto table = [] {
        std::array<unsigned char, 256> t{};
        for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return t;
    }();
    return table;
}

const std::array<unsigned char, 256>& windows1252Fold() {
    static const auto table = [] {
        std::array<unsigned char, 256> t = asciiFold();
        for (unsigned c = 0xC0; c <= 0xDE; ++c)
            if (c != 0xD7) t[c] = static_cast<unsigned char>(c + 0x20);
        t[0x8A] = 0x9A; // Š
        t[0x8C] = 0x9C; // Œ
        t[0x8E] = 0x9E; // Ž
        t[0x9F] = 0xFF; // Ÿ
        return t;
    }();
    return table;
}

} // namespace scan
