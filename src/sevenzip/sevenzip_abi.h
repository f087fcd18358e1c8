#pragma once
// The binary interface of the 7-Zip library (7z.so) as installed here: COM-style objects with
// three IUnknown slots and no virtual destructor, 32-bit HRESULTs, 4-byte wchar_t whose values
// are UTF-16 code units, BSTRs with a 4-byte byte-length prefix.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace hatch::abi {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using PROPID = std::uint32_t;
using VARTYPE = std::uint16_t;
using BSTR = wchar_t*;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2, Data3;
    std::uint8_t Data4[8];
    bool operator==(const GUID& o) const { return std::memcmp(this, &o, sizeof(GUID)) == 0; }
};
static_assert(sizeof(GUID) == 16);

/// {23170F69-40C1-278A-0000-00GG00SS0000}
constexpr GUID interfaceId(std::uint8_t group, std::uint8_t sub) {
    return GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, sub, 0, 0}};
}

inline constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IProgress = interfaceId(0x00, 0x05);
inline constexpr GUID IID_ISequentialInStream = interfaceId(0x03, 0x01);
inline constexpr GUID IID_ISequentialOutStream = interfaceId(0x03, 0x02);
inline constexpr GUID IID_IInStream = interfaceId(0x03, 0x03);
inline constexpr GUID IID_IOutStream = interfaceId(0x03, 0x04);
inline constexpr GUID IID_IStreamGetSize = interfaceId(0x03, 0x06);
inline constexpr GUID IID_ICryptoGetTextPassword = interfaceId(0x05, 0x10);
inline constexpr GUID IID_ICryptoGetTextPassword2 = interfaceId(0x05, 0x11);
inline constexpr GUID IID_ISetProperties = interfaceId(0x06, 0x03);
inline constexpr GUID IID_IArchiveOpenCallback = interfaceId(0x06, 0x10);
inline constexpr GUID IID_IArchiveExtractCallback = interfaceId(0x06, 0x20);
inline constexpr GUID IID_IInArchive = interfaceId(0x06, 0x60);
inline constexpr GUID IID_IArchiveUpdateCallback = interfaceId(0x06, 0x80);
inline constexpr GUID IID_IOutArchive = interfaceId(0x06, 0xA0);
/// The 7z format handler {23170F69-40C1-278A-1000-000110070000}.
inline constexpr GUID CLSID_Format7z{0x23170F69, 0x40C1, 0x278A, {0x10, 0, 0, 0x01, 0x10, 0x07, 0, 0}};
/// The class of the library's handler with format id `id` (7z is 0x07, SquashFS 0xD2).
constexpr GUID formatClassId(std::uint8_t id) { return GUID{0x23170F69, 0x40C1, 0x278A, {0x10, 0, 0, 0x01, 0x10, id, 0, 0}}; }
inline constexpr std::uint8_t kFormatSquashFs = 0xD2;

inline constexpr VARTYPE VT_EMPTY = 0, VT_BSTR = 8, VT_BOOL = 11, VT_UI4 = 19, VT_UI8 = 21, VT_FILETIME = 64;

inline constexpr PROPID kpidPath = 3, kpidIsDir = 6, kpidSize = 7, kpidPackSize = 8, kpidAttrib = 9,
                        kpidCTime = 10, kpidATime = 11, kpidMTime = 12, kpidCRC = 19, kpidIsAnti = 21,
                        kpidMethod = 22, kpidEncrypted = 15, kpidPosixAttrib = 53;

struct FILETIME {
    std::uint32_t dwLowDateTime, dwHighDateTime;
};

struct PROPVARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1, wReserved2, wReserved3;
    union {
        std::uint32_t ulVal;
        std::uint64_t uhVal;
        std::int16_t boolVal;
        FILETIME filetime;
        BSTR bstrVal;
    };
};
static_assert(sizeof(PROPVARIANT) == 16);

// Interfaces: pure virtual methods in slot order, deliberately no virtual destructor anywhere.
struct IUnknown {
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

struct ISequentialInStream : IUnknown {
    virtual HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processed) = 0;
};
struct IInStream : ISequentialInStream {
    virtual HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) = 0;
};
struct IStreamGetSize : IUnknown {
    virtual HRESULT GetSize(std::uint64_t* size) = 0;
};
struct ISequentialOutStream : IUnknown {
    virtual HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processed) = 0;
};
struct IOutStream : ISequentialOutStream {
    virtual HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) = 0;
    virtual HRESULT SetSize(std::uint64_t newSize) = 0;
};

struct IProgress : IUnknown {
    virtual HRESULT SetTotal(std::uint64_t total) = 0;
    virtual HRESULT SetCompleted(const std::uint64_t* completed) = 0;
};
struct IArchiveOpenCallback : IUnknown {
    virtual HRESULT SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) = 0;
    virtual HRESULT SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) = 0;
};
struct IArchiveExtractCallback : IProgress {
    virtual HRESULT GetStream(std::uint32_t index, ISequentialOutStream** out, std::int32_t askMode) = 0;
    virtual HRESULT PrepareOperation(std::int32_t askMode) = 0;
    virtual HRESULT SetOperationResult(std::int32_t result) = 0;
};
struct IArchiveUpdateCallback : IProgress {
    virtual HRESULT GetUpdateItemInfo(std::uint32_t index, std::int32_t* newData, std::int32_t* newProps,
                                      std::uint32_t* indexInArchive) = 0;
    virtual HRESULT GetProperty(std::uint32_t index, PROPID propId, PROPVARIANT* value) = 0;
    virtual HRESULT GetStream(std::uint32_t index, ISequentialInStream** in) = 0;
    virtual HRESULT SetOperationResult(std::int32_t result) = 0;
};
struct ICryptoGetTextPassword : IUnknown {
    virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;
};
struct ICryptoGetTextPassword2 : IUnknown {
    virtual HRESULT CryptoGetTextPassword2(std::int32_t* passwordIsDefined, BSTR* password) = 0;
};

struct IInArchive : IUnknown {
    virtual HRESULT Open(IInStream* stream, const std::uint64_t* maxCheckStartPosition,
                         IArchiveOpenCallback* callback) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetNumberOfItems(std::uint32_t* count) = 0;
    virtual HRESULT GetProperty(std::uint32_t index, PROPID propId, PROPVARIANT* value) = 0;
    virtual HRESULT Extract(const std::uint32_t* indices, std::uint32_t count, std::int32_t testMode,
                            IArchiveExtractCallback* callback) = 0;
    virtual HRESULT GetArchiveProperty(PROPID propId, PROPVARIANT* value) = 0;
    virtual HRESULT GetNumberOfProperties(std::uint32_t* count) = 0;
    virtual HRESULT GetPropertyInfo(std::uint32_t index, BSTR* name, PROPID* propId, VARTYPE* type) = 0;
    virtual HRESULT GetNumberOfArchiveProperties(std::uint32_t* count) = 0;
    virtual HRESULT GetArchivePropertyInfo(std::uint32_t index, BSTR* name, PROPID* propId, VARTYPE* type) = 0;
};
struct IOutArchive : IUnknown {
    virtual HRESULT UpdateItems(ISequentialOutStream* out, std::uint32_t count, IArchiveUpdateCallback* callback) = 0;
    virtual HRESULT GetFileTimeType(std::uint32_t* type) = 0;
};
struct ISetProperties : IUnknown {
    virtual HRESULT SetProperties(const wchar_t* const* names, const PROPVARIANT* values, std::uint32_t count) = 0;
};

// ---- BSTR and text helpers ----

/// A BSTR the library may free: malloc'ed with the exact byte-length prefix. `units` are UTF-16 code units.
BSTR allocBstr(std::u16string_view units);
/// Frees a BSTR that came from allocBstr or from the library.
void freeBstr(BSTR s);
/// UTF-8 to UTF-16 code units (characters above U+FFFF as surrogate pairs); bad bytes become U+FFFD.
std::u16string utf8ToUtf16(std::string_view s);
/// UTF-16 code units (one per wchar_t, as the library hands them) to UTF-8, pairs joined.
std::string utf16ToUtf8(const wchar_t* s);
std::string utf16ToUtf8(std::u16string_view s);
/// The library's wide strings: one UTF-16 code unit per wchar_t, NUL-terminated.
std::wstring toLibraryWide(std::string_view utf8);

/// Releases what a PROPVARIANT owns and resets it to VT_EMPTY.
void clearVariant(PROPVARIANT& v);

} // namespace hatch::abi
