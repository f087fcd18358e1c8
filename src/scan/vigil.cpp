#include "scan/vigil.h"

#include "common/bytes.h"
#include "platform/libcrypto.h"
#include "scan/pieces.h"

#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <span>

namespace scan {

namespace {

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
        auto symbol = [](auto& into, const char* name) {
            into = platform::libcryptoFunction<std::remove_reference_t<decltype(into)>>(name);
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

// The Alman rule over any source of the file's bytes: up to `n` bytes at an offset, fewer at the end.
int almanVerdict(const std::function<std::string(std::uint64_t offset, std::size_t n)>& readAt) {
    const std::string dos = readAt(0, 64);
    if (dos.size() < 64 || dos[0] != 'M' || dos[1] != 'Z') return 0;
    const auto* dosBytes = reinterpret_cast<const std::uint8_t*>(dos.data());
    const std::uint32_t peOffset = common::le32(dosBytes + kLfanewOffset);
    const std::string head = readAt(peOffset, 4 + kCoffHeaderBytes);
    if (head.size() < 4 + kCoffHeaderBytes || head.compare(0, 4, std::string_view("PE\0\0", 4)) != 0) return 0;
    const auto* coff = reinterpret_cast<const std::uint8_t*>(head.data()) + 4;
    const std::size_t sections = common::le16(coff + kSectionCountOffset);
    const std::size_t optionalBytes = common::le16(coff + kOptionalSizeOffset);
    if (sections == 0 || sections > kMaxSections || optionalBytes < kSizeOfImageOffset + 4) return 0;

    const std::uint64_t optionalAt = std::uint64_t{peOffset} + 4 + kCoffHeaderBytes;
    const std::string optional = readAt(optionalAt, optionalBytes);
    if (optional.size() < optionalBytes) return 0;
    const auto* opt = reinterpret_cast<const std::uint8_t*>(optional.data());
    const std::uint32_t entryPoint = common::le32(opt + kEntryPointOffset);
    const std::uint32_t sizeOfImage = common::le32(opt + kSizeOfImageOffset);
    if (entryPoint == 0) return 0; // a library without an entry point
    if (entryPoint >= sizeOfImage) return -1;

    const std::string table = readAt(optionalAt + optionalBytes, sections * kSectionHeaderBytes);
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

// The bytes the Alman rule reads, kept as the content goes by: the DOS header, and from the offset
// it names as much as a PE header, the largest optional header and the section table can take.
class PeCapture {
public:
    void feed(std::string_view piece) {
        take(dos_, position_, piece);
        if (pe_.limit == 0 && dos_.bytes.size() == 64 && dos_.bytes[0] == 'M' && dos_.bytes[1] == 'Z') {
            pe_.start = common::le32(reinterpret_cast<const std::uint8_t*>(dos_.bytes.data()) + kLfanewOffset);
            pe_.limit = 4 + kCoffHeaderBytes + 0xFFFF + kMaxSections * kSectionHeaderBytes;
            take(pe_, 0, dos_.bytes); // a PE header that starts inside the DOS header
        }
        take(pe_, position_, piece);
        position_ += piece.size();
    }
    std::string readAt(std::uint64_t offset, std::size_t n) const {
        // The PE window first: from its start on it holds everything, also inside the DOS header.
        for (const Window* w : {&pe_, &dos_}) {
            if (offset < w->start || offset - w->start >= w->limit) continue;
            const auto from = static_cast<std::size_t>(offset - w->start);
            return from < w->bytes.size() ? w->bytes.substr(from, n) : std::string();
        }
        return {};
    }

private:
    struct Window {
        std::uint64_t start = 0;
        std::size_t limit = 0;
        std::string bytes;
    };
    // Appends what `piece` (at `at` in the content) holds of the window's next bytes.
    static void take(Window& w, std::uint64_t at, std::string_view piece) {
        const std::uint64_t next = w.start + w.bytes.size();
        if (w.bytes.size() >= w.limit || next < at || next - at >= piece.size()) return;
        const auto from = static_cast<std::size_t>(next - at);
        w.bytes.append(piece.substr(from, std::min(piece.size() - from, w.limit - w.bytes.size())));
    }

    Window dos_{0, 64, {}}, pe_;
    std::uint64_t position_ = 0;
};

// The script rule as the content goes by.
class ScriptRule {
public:
    // Copies of searches prepared once: preparing one costs more than searching a small file.
    ScriptRule() : creates_(prepared().creates), constructs_(prepared().constructs) {}
    void feed(std::string_view piece, bool whole) {
        if (binary_) return;
        // Text only: no NUL byte in the first 4 KiB.
        if (seen_ < kTextProbe) {
            const std::string_view probe = piece.substr(0, static_cast<std::size_t>(kTextProbe - seen_));
            if (probe.find('\0') != std::string_view::npos) {
                binary_ = true;
                return;
            }
        }
        seen_ += piece.size();
        if (creates_.foundCount() == 0) creates_.feed(piece);
        // Only text that creates objects can do harm. Given whole, the constructs are looked for
        // there alone; else from the start, as the creation may come later.
        if (!whole || creates_.foundCount() > 0) constructs_.feed(piece);
    }
    bool decided() const { return binary_ || constructs_.allFound(); }
    int verdict() const {
        if (binary_ || seen_ == 0 || creates_.foundCount() == 0 || constructs_.foundCount() < 2) return 0;
        return static_cast<int>(constructs_.foundCount());
    }

private:
    struct Searches {
        StreamSearch creates{{"createobject", "getobject", "activexobject"}, asciiFold()};
        StreamSearch constructs{std::vector<std::string>(std::begin(kScriptConstructs), std::end(kScriptConstructs)),
                                asciiFold()};
    };
    static const Searches& prepared() {
        static const Searches searches;
        return searches;
    }
    static constexpr std::uint64_t kTextProbe = 4096;
    StreamSearch creates_, constructs_;
    std::uint64_t seen_ = 0;
    bool binary_ = false;
};

// SHA-256 through libcrypto, a piece at a time; the fingerprint is its first 16 hex digits.
class Sha256 {
public:
    Sha256() {
        const Digest& d = digest();
        if (!d.ready()) return;
        ctx_ = d.ctxNew();
        ok_ = ctx_ && d.init(ctx_, d.sha256, nullptr) == 1;
    }
    ~Sha256() {
        if (ctx_) digest().ctxFree(ctx_);
    }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view piece) { ok_ = ok_ && digest().update(ctx_, piece.data(), piece.size()) == 1; }
    std::optional<std::string> fingerprint() {
        if (!text_ && ok_) {
            unsigned char hash[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            ok_ = digest().final(ctx_, hash, &length) == 1 && length >= 8;
            static constexpr char kHex[] = "0123456789ABCDEF";
            std::string text;
            for (std::size_t i = 0; ok_ && i < 8; ++i) {
                text += kHex[hash[i] >> 4];
                text += kHex[hash[i] & 15];
            }
            if (ok_) text_ = std::move(text);
            ok_ = false; // finished
        }
        return text_;
    }

private:
    EVP_MD_CTX* ctx_ = nullptr;
    bool ok_ = false;
    std::optional<std::string> text_;
};

class VigilContent final : public ContentChecks {
public:
    explicit VigilContent(ContentWanted wanted) : wanted_(wanted) {
        if (wanted_.fingerprint) sha_.emplace();
    }
    void feed(std::string_view piece, bool whole) override {
        if (sha_) sha_->update(piece);
        if (wanted_.alman) pe_.feed(piece);
        if (wanted_.script) script_.feed(piece, whole);
    }
    std::optional<std::string> fingerprint(int method) override {
        if (method != kFingerprintMethod || !sha_) return std::nullopt;
        return sha_->fingerprint();
    }
    int checkAlman() override {
        return almanVerdict([this](std::uint64_t offset, std::size_t n) { return pe_.readAt(offset, n); });
    }
    int checkScript() override { return script_.verdict(); }
    bool scriptDecided() const { return script_.decided(); }

private:
    ContentWanted wanted_;
    std::optional<Sha256> sha_;
    PeCapture pe_;
    ScriptRule script_;
};

} // namespace

bool Vigil::fingerprintAvailable() { return digest().ready(); }

std::unique_ptr<ContentChecks> Vigil::watchContent(ContentWanted wanted) { return std::make_unique<VigilContent>(wanted); }

std::optional<std::string> Vigil::fingerprint(const std::filesystem::path& file, int method) {
    if (method != kFingerprintMethod) return std::nullopt;
    VigilContent content({true, false, false});
    if (!forEachPiece(file, [&](std::string_view piece) {
            content.feed(piece, false);
            return true;
        }))
        return std::nullopt;
    return content.fingerprint(method);
}

int Vigil::checkAlman(const std::filesystem::path& file) {
    return almanVerdict([&file](std::uint64_t offset, std::size_t n) { return readAt(file, offset, n); });
}

int Vigil::checkScript(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    VigilContent content({false, false, true});
    std::uint64_t at = 0;
    forEachPiece(file, [&](std::string_view piece) {
        content.feed(piece, !ec && at == 0 && piece.size() == size);
        at += piece.size();
        return !content.scriptDecided();
    });
    return content.checkScript();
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
