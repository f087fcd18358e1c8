#include "scan/vigil.h"

#include "common/bytes.h"
#include "scan/pieces.h"

#include <openssl/evp.h>

#include <algorithm>
#include <dlfcn.h>
#include <span>

namespace scan {

namespace {

// libcrypto is loaded on first use, so the programs do not map it at every start.
struct Digest {
    decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    const EVP_MD* sha256 = nullptr; // looked up once: each lookup costs a fetch from the provider
    bool ready() const { return ctxNew && ctxFree && init && update && final && sha256; }
};

const Digest& digest() {
    static const Digest loaded = [] {
        Digest d;
        void* library = nullptr;
        for (const char* name : {"libcrypto.so.3", "libcrypto.so"})
            if ((library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
        if (!library) return d;
        auto symbol = [library](auto& into, const char* name) {
            into = reinterpret_cast<std::remove_reference_t<decltype(into)>>(::dlsym(library, name));
        };
        symbol(d.ctxNew, "EVP_MD_CTX_new");
        symbol(d.ctxFree, "EVP_MD_CTX_free");
        symbol(d.init, "EVP_DigestInit_ex");
        symbol(d.update, "EVP_DigestUpdate");
        symbol(d.final, "EVP_DigestFinal_ex");
        // A fetched digest spares every initialisation a lookup of its own (OpenSSL 3).
        decltype(&EVP_MD_fetch) fetch = nullptr;
        symbol(fetch, "EVP_MD_fetch");
        if (fetch) d.sha256 = fetch(nullptr, "SHA256", nullptr);
        decltype(&EVP_sha256) sha256 = nullptr;
        symbol(sha256, "EVP_sha256");
        if (!d.sha256 && sha256) d.sha256 = sha256();
        return d;
    }();
    return loaded;
}

// PE layout (Microsoft PE/COFF specification): offsets inside the headers.
constexpr std::size_t kLfanewOffset = 0x3C;
constexpr std::size_t kCoffHeaderBytes = 20;      // after "PE\0\0"
constexpr std::size_t kSectionCountOffset = 2;    // in the COFF header
constexpr std::size_t kOptionalSizeOffset = 16;   // in the COFF header
constexpr std::size_t kEntryPointOffset = 16;     // in the optional header (PE32 and PE32+)
constexpr std::size_t kSizeOfImageOffset = 56;    // in the optional header (PE32 and PE32+)
constexpr std::size_t kSectionHeaderBytes = 40;
constexpr std::size_t kSectionVirtualSize = 8, kSectionVirtualAddress = 12, kSectionRawSize = 16,
                      kSectionCharacteristics = 36;
constexpr std::uint32_t kSectionCode = 0x20, kSectionExecute = 0x20000000, kSectionWrite = 0x80000000;
constexpr std::size_t kMaxSections = 96; // the loader's own limit

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(asciiFold()[static_cast<unsigned char>(c)]);
    return out;
}

bool listed(std::string_view extension, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), extension) != list.end();
}

} // namespace

bool Vigil::fingerprintAvailable() { return digest().ready(); }

std::optional<std::string> Vigil::fingerprint(const std::filesystem::path& file, int method) {
    if (method != kFingerprintMethod) return std::nullopt;
    const Digest& d = digest();
    if (!d.ready()) return std::nullopt;
    EVP_MD_CTX* ctx = d.ctxNew();
    if (!ctx) return std::nullopt;
    bool ok = d.init(ctx, d.sha256, nullptr) == 1;
    ok = ok && forEachPiece(file, [&](std::string_view piece) {
             return d.update(ctx, piece.data(), piece.size()) == 1;
         });
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && d.final(ctx, hash, &length) == 1 && length >= 8;
    d.ctxFree(ctx);
    if (!ok) return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
        text += kHex[hash[i] >> 4];
        text += kHex[hash[i] & 15];
    }
    return text;
}

int Vigil::checkAlman(const std::filesystem::path& file) {
    const std::string dos = readAt(file, 0, 64);
    if (dos.size() < 64 || dos[0] != 'M' || dos[1] != 'Z') return 0;
    const auto* dosBytes = reinterpret_cast<const std::uint8_t*>(dos.data());
    const std::uint32_t peOffset = common::le32(dosBytes + kLfanewOffset);
    const std::string head = readAt(file, peOffset, 4 + kCoffHeaderBytes);
    if (head.size() < 4 + kCoffHeaderBytes || head.compare(0, 4, std::string_view("PE\0\0", 4)) != 0) return 0;
    const auto* coff = reinterpret_cast<const std::uint8_t*>(head.data()) + 4;
    const std::size_t sections = common::le16(coff + kSectionCountOffset);
    const std::size_t optionalBytes = common::le16(coff + kOptionalSizeOffset);
    if (sections == 0 || sections > kMaxSections || optionalBytes < kSizeOfImageOffset + 4) return 0;

    const std::uint64_t optionalAt = std::uint64_t{peOffset} + 4 + kCoffHeaderBytes;
    const std::string optional = readAt(file, optionalAt, optionalBytes);
    if (optional.size() < optionalBytes) return 0;
    const auto* opt = reinterpret_cast<const std::uint8_t*>(optional.data());
    const std::uint32_t entryPoint = common::le32(opt + kEntryPointOffset);
    const std::uint32_t sizeOfImage = common::le32(opt + kSizeOfImageOffset);
    if (entryPoint == 0) return 0; // a library without an entry point
    if (entryPoint >= sizeOfImage) return -1;

    const std::string table = readAt(file, optionalAt + optionalBytes, sections * kSectionHeaderBytes);
    if (table.size() < sections * kSectionHeaderBytes) return 0;
    const auto* last = reinterpret_cast<const std::uint8_t*>(table.data()) + (sections - 1) * kSectionHeaderBytes;
    const std::uint32_t start = common::le32(last + kSectionVirtualAddress);
    const std::uint32_t extent = std::max(common::le32(last + kSectionVirtualSize), common::le32(last + kSectionRawSize));
    const std::uint32_t flags = common::le32(last + kSectionCharacteristics);
    const bool inLast = entryPoint >= start && std::uint64_t{entryPoint} < std::uint64_t{start} + extent;
    const bool writable = (flags & kSectionWrite) != 0;
    const bool executable = (flags & (kSectionExecute | kSectionCode)) != 0;
    return inLast && writable && executable ? -1 : 0;
}

int Vigil::checkScript(const std::filesystem::path& file) {
    const std::string start = readAt(file, 0, 4096);
    if (start.empty() || start.find('\0') != std::string::npos) return 0;
    // Only text that creates objects can do harm; the constructs are looked for in those alone.
    StreamSearch creates({"createobject", "getobject", "activexobject"}, asciiFold());
    if (!forEachPiece(file, [&](std::string_view piece) {
            creates.feed(piece);
            return creates.foundCount() == 0;
        }) ||
        creates.foundCount() == 0)
        return 0;
    StreamSearch constructs(std::vector<std::string>(std::begin(kScriptConstructs), std::end(kScriptConstructs)),
                            asciiFold());
    if (!forEachPiece(file, [&](std::string_view piece) {
            constructs.feed(piece);
            return !constructs.allFound();
        }))
        return 0;
    return constructs.foundCount() >= 2 ? static_cast<int>(constructs.foundCount()) : 0;
}

int Vigil::checkDoubleExtension(const std::filesystem::path& file) {
    const std::string fileName = file.filename().native();
    std::string_view name = fileName;
    const std::size_t lastDot = name.rfind('.');
    if (lastDot == std::string_view::npos) return 0;
    if (!listed(lowerAscii(name.substr(lastDot + 1)), kExecutableExtensions)) return 0;
    std::string_view rest = name.substr(0, lastDot);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '.' || rest.back() == '\t')) rest.remove_suffix(1);
    const std::size_t innerDot = rest.rfind('.');
    if (innerDot == std::string_view::npos) return 0;
    return listed(lowerAscii(rest.substr(innerDot + 1)), kDocumentExtensions) ? -1 : 0;
}

} // namespace scan
