#pragma once
// Builders for the ZIP, Deflate and Reduce tests: an LSB-first bit writer, canonical Huffman codes,
// raw Deflate through zlib, and a ZIP writer that can also write damaged archives.
#include "common/bytes.h"
#include "common/crc32.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace zip_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }

/// Writes bits least significant first, as Deflate and Reduce read them.
class BitWriter {
public:
    void bits(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) bit((value >> i) & 1);
    }
    /// A Huffman code: its bits from the most significant one down.
    void code(std::uint32_t value, unsigned length) {
        for (unsigned i = length; i-- > 0;) bit((value >> i) & 1);
    }
    void alignToByte() {
        while (used_ != 0) bit(0);
    }
    void byte(std::uint8_t b) { bits(b, 8); }
    Bytes take() { return std::move(out_); }
    const Bytes& bytes() const { return out_; }

private:
    void bit(std::uint32_t b) {
        if (used_ == 0) out_.push_back(0);
        out_.back() = std::uint8_t(out_.back() | b << used_);
        used_ = (used_ + 1) & 7;
    }
    Bytes out_;
    unsigned used_ = 0;
};

/// Canonical codes (RFC 1951 3.2.2) for a list of code lengths.
inline std::vector<std::uint32_t> canonicalCodes(const std::vector<std::uint8_t>& lens) {
    std::array<std::uint32_t, 17> count{}, next{};
    for (auto l : lens) ++count[l];
    count[0] = 0;
    std::uint32_t code = 0;
    for (unsigned bits = 1; bits <= 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<std::uint32_t> codes(lens.size());
    for (std::size_t s = 0; s < lens.size(); ++s)
        if (lens[s]) codes[s] = next[lens[s]]++;
    return codes;
}

/// Fixed literal/length code of RFC 1951 3.2.6.
inline void fixedSymbol(BitWriter& w, unsigned sym) {
    if (sym < 144) w.code(0x30 + sym, 8);
    else if (sym < 256) w.code(0x190 + sym - 144, 9);
    else if (sym < 280) w.code(sym - 256, 7);
    else w.code(0xC0 + sym - 280, 8);
}

/// Header of a dynamic block whose code lengths are sent with a precode of sixteen 4-bit codes
/// (symbols 0 to 15, no repeats): simple to write for any lengths, complete or not.
inline void dynamicHeader(BitWriter& w, bool final, const std::vector<std::uint8_t>& litlenLens,
                          const std::vector<std::uint8_t>& distLens) {
    w.bits(final ? 1 : 0, 1);
    w.bits(2, 2);
    w.bits(std::uint32_t(litlenLens.size() - 257), 5);
    w.bits(std::uint32_t(distLens.size() - 1), 5);
    w.bits(19 - 4, 4);
    static constexpr std::array<unsigned, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (unsigned sym : kOrder) w.bits(sym < 16 ? 4 : 0, 3);
    for (auto l : litlenLens) w.code(l, 4);
    for (auto l : distLens) w.code(l, 4);
}

/// Raw Deflate (no zlib or gzip wrapper) at `level`.
inline Bytes rawDeflate(std::string_view data, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
    Bytes out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

/// Text with repeats (compresses like prose) or noise (does not compress).
inline std::string sampleText(std::size_t size, unsigned seed = 1) {
    static const char* kWords[] = {"archive ", "bramble ", "entry ", "folder ", "the ", "of ", "and ", "deflate ",
                                   "window ", "header\n", "size ", "0123 ", "zip ", "reader ", "tree ", "a "};
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size + 16);
    while (s.size() < size) s += kWords[rng() % 16];
    s.resize(size);
    return s;
}
inline std::string noise(std::size_t size, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

/// One member of a ZIP written by `buildZip`. `stored` is the entry's data as it stands in the
/// archive (already compressed or encrypted).
struct Member {
    std::string name;
    std::string stored;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint16_t flags = 0;
    std::uint16_t dosTime = 0x6B4A, dosDate = 0x5A2E;
    std::uint16_t madeBy = 0x031E, needed = 20;
    std::string comment;
    bool descriptor = false; // write sizes and CRC after the data (flag bit 3)
    std::string extra;       // the central record's extra field
    std::uint32_t externalAttributes = 0x81A40000u; // a Unix file of mode 0644
};

inline Member storedMember(std::string name, std::string data) {
    Member m;
    m.name = std::move(name);
    m.crc = common::crc32(data);
    m.size = data.size();
    m.stored = std::move(data);
    return m;
}

inline Member deflatedMember(std::string name, const std::string& data, int level = 6) {
    Member m;
    m.name = std::move(name);
    m.method = 8;
    m.crc = common::crc32(data);
    m.size = data.size();
    m.stored = toString(rawDeflate(data, level));
    return m;
}

struct ZipOptions {
    std::string comment;
    bool endRecord = true;
    std::int64_t countOverride = -1; // entry count written in the end record
};

inline std::string buildZip(const std::vector<Member>& members, const ZipOptions& options = {}) {
    common::ByteWriter w;
    std::vector<std::uint32_t> offsets;
    for (const auto& m : members) {
        offsets.push_back(std::uint32_t(w.size()));
        const std::uint16_t flags = std::uint16_t(m.flags | (m.descriptor ? 8 : 0));
        w.u32le(0x04034B50).u16le(m.needed).u16le(flags).u16le(m.method).u16le(m.dosTime).u16le(m.dosDate);
        if (m.descriptor) w.u32le(0).u32le(0).u32le(0);
        else w.u32le(m.crc).u32le(std::uint32_t(m.stored.size())).u32le(std::uint32_t(m.size));
        w.u16le(std::uint16_t(m.name.size())).u16le(0).text(m.name).text(m.stored);
        if (m.descriptor) w.u32le(0x08074B50).u32le(m.crc).u32le(std::uint32_t(m.stored.size())).u32le(std::uint32_t(m.size));
    }
    const auto dirStart = std::uint32_t(w.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& m = members[i];
        const std::uint16_t flags = std::uint16_t(m.flags | (m.descriptor ? 8 : 0));
        w.u32le(0x02014B50).u16le(m.madeBy).u16le(m.needed).u16le(flags).u16le(m.method).u16le(m.dosTime)
            .u16le(m.dosDate).u32le(m.crc).u32le(std::uint32_t(m.stored.size())).u32le(std::uint32_t(m.size))
            .u16le(std::uint16_t(m.name.size())).u16le(std::uint16_t(m.extra.size()))
            .u16le(std::uint16_t(m.comment.size())).u16le(0).u16le(0)
            .u32le(m.externalAttributes).u32le(offsets[i]).text(m.name).text(m.extra).text(m.comment);
    }
    const auto dirSize = std::uint32_t(w.size() - dirStart);
    if (options.endRecord) {
        const auto count = std::uint16_t(options.countOverride >= 0 ? options.countOverride : std::int64_t(members.size()));
        w.u32le(0x06054B50).u16le(0).u16le(0).u16le(count).u16le(count).u32le(dirSize).u32le(dirStart)
            .u16le(std::uint16_t(options.comment.size())).text(options.comment);
    }
    return w.take();
}

} // namespace zip_test
