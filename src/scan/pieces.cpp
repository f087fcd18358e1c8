/*
 * Reads files piece by piece and searches the stream for several texts at once. forEachPiece hands
 * out views, and a StreamSearch takes them through feed in file order. Its constructor picks an
 * anchor byte for each needle, search jumps between the places where that byte occurs, and feed
 * carries the tail of the text over to the next piece. A search keeps only a reference to its fold
 * table, so the table must outlive it; the two tables built here are static.
 */
#include "scan/pieces.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scan {

namespace {
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
constexpr std::uint64_t kMapBytes = std::uint64_t{64} << 10;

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

// Also returns true when the callback stops the reading, so callers must take the outcome from
// their own state. The views end with the callback and must not be kept.
bool forEachPiece(const std::filesystem::path& file, const std::function<bool(std::string_view)>& piece) {
    Descriptor d(file);
    if (d.fd < 0) return false;
    // Larger files are mapped: the checks then read the page cache in place instead of copying it.
    struct stat st {};
    // Small files and those that are not regular go through read below. So does a file whose
    // mapping fails, from its start, since nothing has been read from the descriptor yet.
    if (::fstat(d.fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= kMapBytes) {
        const auto size = static_cast<std::size_t>(st.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, d.fd, 0);
        if (map != MAP_FAILED) {
            const auto* bytes = static_cast<const char*>(map);
            for (std::size_t at = 0; at < size; at += kPieceBytes)
                if (!piece(std::string_view(bytes + at, std::min(kPieceBytes, size - at)))) break;
            ::munmap(map, size);
            return true;
        }
    }
    // One buffer per thread, reused between calls: a callback that itself called forEachPiece
    // could overwrite the piece it is looking at.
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
    // pread may return less than asked for, so the loop goes on until n bytes are there, the file
    // ends or an error occurs.
    while (d.fd >= 0 && have < n) {
        ssize_t got = ::pread(d.fd, out.data() + have, n - have, static_cast<off_t>(offset + have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    out.resize(have);
    return out;
}

namespace {
// How often a byte is expected in text (letters by their frequency in English, per mille); the
// needle's byte with the lowest figure is the one memchr looks for.
int expectedPerMille(unsigned char folded) {
    static constexpr int kLetters[26] = {82, 15, 28, 43, 127, 22, 20, 61, 70, 2, 8, 40, 24,
                                         67, 75, 19, 1,  60, 63, 91, 28, 10, 24, 2,  20, 1};
    if (folded >= 'a' && folded <= 'z') return kLetters[folded - 'a'];
    if (folded == ' ' || folded == '\n' || folded == '\r' || folded == '\t') return 150;
    return 5;
}
} // namespace

StreamSearch::StreamSearch(std::vector<std::string> needles, const std::array<unsigned char, 256>& fold)
    : needles_(std::move(needles)), fold_(fold), found_(needles_.size(), false) {
    for (std::size_t k = 0; k < needles_.size(); ++k) {
        const std::string& n = needles_[k];
        keep_ = std::max(keep_, n.size());
        // An empty needle counts as found at once and gets no anchor.
        if (n.empty()) {
            found_[k] = true;
            ++foundCount_;
            continue;
        }
        std::size_t best = 0;
        int bestCount = 1 << 20;
        for (std::size_t i = 0; i < n.size(); ++i) {
            const auto folded = static_cast<unsigned char>(n[i]);
            int variants = 0;
            // Raw bytes that fold to one value add up, so a letter with two cases costs double.
            // For word.document.8 under windows1252Fold, w costs 24 * 2 = 48 and the point 5 * 1 =
            // 5. The anchor is the point at offset 4; the final 8 only ties and does not displace
            // it.
            for (unsigned c = 0; c < 256; ++c) variants += fold_[c] == folded ? 1 : 0;
            const int cost = expectedPerMille(folded) * variants;
            if (cost < bestCount) {
                bestCount = cost;
                best = i;
            }
        }
        // memchr sees unfolded text, so each raw byte that folds to the chosen one needs its own
        // anchor.
        for (unsigned c = 0; c < 256; ++c)
            if (fold_[c] == static_cast<unsigned char>(n[best]))
                anchors_.push_back({static_cast<unsigned char>(c), k, best});
    }
    if (keep_ > 0) --keep_;
}

void StreamSearch::search(std::string_view text) {
    for (const Anchor& a : anchors_) {
        if (found_[a.needle]) continue;
        const std::string& needle = needles_[a.needle];
        const char* at = text.data();
        const char* end = text.data() + text.size();
        while (at < end) {
            const auto* hit = static_cast<const char*>(std::memchr(at, a.byte, static_cast<std::size_t>(end - at)));
            if (!hit) break;
            at = hit + 1;
            const auto pos = static_cast<std::size_t>(hit - text.data());
            // The first test also keeps the unsigned subtraction from wrapping; both drop places
            // where the needle would stick out of the text.
            if (pos < a.offset || pos - a.offset + needle.size() > text.size()) continue;
            const char* start = hit - a.offset;
            std::size_t i = 0;
            while (i < needle.size() && fold_[static_cast<unsigned char>(start[i])] == static_cast<unsigned char>(needle[i])) ++i;
            if (i == needle.size()) {
                found_[a.needle] = true;
                ++foundCount_;
                break;
            }
        }
    }
}

void StreamSearch::feed(std::string_view piece) {
    if (allFound() || piece.empty()) return;
    // Needles that cross from the text before into this piece: the carried bytes and the first
    // bytes of the piece, searched together; then the piece by itself.
    if (!carry_.empty()) {
        joined_.assign(carry_);
        // keep_ bytes on each side suffice, because a crossing needle has at least one byte on the
        // other side.
        joined_.append(piece.substr(0, std::min(piece.size(), keep_)));
        search(joined_);
    }
    search(piece);
    if (piece.size() >= keep_) {
        carry_.assign(piece.substr(piece.size() - keep_));
    } else {
        carry_.append(piece);
        // Short pieces pile up in the carry, so a needle spread over three or more pieces is still
        // found.
        if (carry_.size() > keep_) carry_.erase(0, carry_.size() - keep_);
    }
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
        // The range ends at DE because DF, the sharp s, has no capital in this code page; D7 is
        // the multiplication sign.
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
