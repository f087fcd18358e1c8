#pragma once
// GZIP files built in code: plain members and members with the encryption extension.
#include "common/bytes.h"
#include "common/crc32.h"
#include "readers/zip_crypto.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace gzip_test {

/// Raw Deflate (no wrapper) at level 9.
inline std::string rawDeflate(const std::string& data) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

/// A one-member GZIP file with a stored name; `size` overrides ISIZE.
inline std::string gzipFile(const std::string& name, const std::string& data,
                            std::optional<std::uint32_t> size = {}) {
    common::ByteWriter w;
    w.u8(0x1F).u8(0x8B).u8(8).u8(8).u32le(1700000000).u8(0).u8(3).text(name).u8(0);
    w.text(rawDeflate(data)).u32le(common::crc32(data)).u32le(size.value_or(static_cast<std::uint32_t>(data.size())));
    return w.take();
}

/// A one-member GZIP file with the encryption extension (flag 32): 12 header bytes encrypted with
/// the traditional ZIP cipher ahead of the encrypted deflated data.
inline std::string encryptedGzipFile(const std::string& name, const std::string& text, const std::string& password) {
    const std::uint32_t crc = common::crc32(text);
    std::string deflated = rawDeflate(text);
    std::array<std::uint8_t, 12> header{};
    header[11] = static_cast<std::uint8_t>(crc >> 24);
    readers::Cls_Encrypt cipher;
    cipher.initKeys(password);
    cipher.encryptArray(header);
    cipher.encryptArray(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(deflated.data()), deflated.size()));
    common::ByteWriter w;
    w.u8(0x1F).u8(0x8B).u8(8).u8(8 | 32).u32le(0).u8(0).u8(3).text(name).u8(0);
    w.text(std::string(reinterpret_cast<const char*>(header.data()), header.size())).text(deflated);
    w.u32le(crc).u32le(static_cast<std::uint32_t>(text.size()));
    return w.take();
}

} // namespace gzip_test
