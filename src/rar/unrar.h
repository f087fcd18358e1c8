#pragma once
// The UnRAR library's C interface (its dll.hpp, Unix flavour: HANDLE is void*, LPARAM is long,
// no calling-convention keywords). The records match the published layout so that a real
// libunrar.so can be handed them unchanged.
//
// unrarLibrary() gives the entry points of libunrar.so when the system has it (dlopen), else
// those of our own implementation on libarchive (unrar_builtin.cpp).
#include <cstddef>
#include <string>

namespace rar {

using RarHandle = void*;
using LPARAM = long; // NOLINT(readability-identifier-naming): the library's name

inline constexpr int ERAR_SUCCESS = 0;
inline constexpr int ERAR_END_ARCHIVE = 10;
inline constexpr int ERAR_NO_MEMORY = 11;
inline constexpr int ERAR_BAD_DATA = 12;
inline constexpr int ERAR_BAD_ARCHIVE = 13;
inline constexpr int ERAR_UNKNOWN_FORMAT = 14;
inline constexpr int ERAR_EOPEN = 15;
inline constexpr int ERAR_ECREATE = 16;
inline constexpr int ERAR_ECLOSE = 17;
inline constexpr int ERAR_EREAD = 18;
inline constexpr int ERAR_EWRITE = 19;
inline constexpr int ERAR_SMALL_BUF = 20;
inline constexpr int ERAR_UNKNOWN = 21;
inline constexpr int ERAR_MISSING_PASSWORD = 22;
inline constexpr int ERAR_EREFERENCE = 23;
inline constexpr int ERAR_BAD_PASSWORD = 24;
/// Ours, never the library's: the libarchive implementation met encrypted data or headers.
inline constexpr int ERAR_CANNOT_DECRYPT = 1000;

inline constexpr unsigned RAR_OM_LIST = 0;
inline constexpr unsigned RAR_OM_EXTRACT = 1;
inline constexpr unsigned RAR_OM_LIST_INCSPLIT = 2;

inline constexpr int RAR_SKIP = 0;
inline constexpr int RAR_TEST = 1;
inline constexpr int RAR_EXTRACT = 2;

inline constexpr long RAR_VOL_ASK = 0;
inline constexpr long RAR_VOL_NOTIFY = 1;

inline constexpr unsigned RAR_HASH_NONE = 0, RAR_HASH_CRC32 = 1, RAR_HASH_BLAKE2 = 2;

// RARHeaderDataEx::RedirType
inline constexpr unsigned REDIR_NONE = 0, REDIR_UNIXSYMLINK = 1, REDIR_WINSYMLINK = 2, REDIR_JUNCTION = 3,
                          REDIR_HARDLINK = 4, REDIR_FILECOPY = 5;

// RARHeaderDataEx::Flags
inline constexpr unsigned RHDF_SPLITBEFORE = 0x01;
inline constexpr unsigned RHDF_SPLITAFTER = 0x02;
inline constexpr unsigned RHDF_ENCRYPTED = 0x04;
inline constexpr unsigned RHDF_SOLID = 0x10;
inline constexpr unsigned RHDF_DIRECTORY = 0x20;

// RAROpenArchiveDataEx::Flags
inline constexpr unsigned ROADF_VOLUME = 0x0001;
inline constexpr unsigned ROADF_COMMENT = 0x0002;
inline constexpr unsigned ROADF_LOCK = 0x0004;
inline constexpr unsigned ROADF_SOLID = 0x0008;
inline constexpr unsigned ROADF_NEWNUMBERING = 0x0010;
inline constexpr unsigned ROADF_SIGNED = 0x0020;
inline constexpr unsigned ROADF_RECOVERY = 0x0040;
inline constexpr unsigned ROADF_ENCHEADERS = 0x0080;
inline constexpr unsigned ROADF_FIRSTVOLUME = 0x0100;

inline constexpr unsigned ROADOF_KEEPBROKEN = 0x0001;

enum UNRARCALLBACK_MESSAGES : unsigned { // NOLINT(readability-identifier-naming)
    UCM_CHANGEVOLUME = 0,
    UCM_PROCESSDATA = 1,
    UCM_NEEDPASSWORD = 2,
    UCM_CHANGEVOLUMEW = 3,
    UCM_NEEDPASSWORDW = 4,
    UCM_LARGEDICT = 5,
};

// Host systems of RARHeaderDataEx::HostOS (RAR 4 numbering; RAR 5 archives report 0 Windows, 1 Unix
// through the library's own conversion to these values).
inline constexpr unsigned kHostMsDos = 0, kHostOs2 = 1, kHostWin32 = 2, kHostUnix = 3;

using UNRARCALLBACK = int (*)(unsigned msg, LPARAM userData, LPARAM p1, LPARAM p2);

// The library declares its records under pack(1): no padding before the pointer fields. The
// records are still allocated 8-aligned so that the wide arrays stay aligned for wchar_t.
#pragma pack(push, 1)

struct alignas(8) RAROpenArchiveData {
    char* ArcName;
    unsigned OpenMode;
    unsigned OpenResult;
    char* CmtBuf;
    unsigned CmtBufSize;
    unsigned CmtSize;
    unsigned CmtState;
};

struct alignas(8) RAROpenArchiveDataEx {
    char* ArcName;
    wchar_t* ArcNameW;
    unsigned OpenMode;
    unsigned OpenResult;
    char* CmtBuf;
    unsigned CmtBufSize;
    unsigned CmtSize;
    unsigned CmtState;
    unsigned Flags;
    UNRARCALLBACK Callback;
    LPARAM UserData;
    unsigned OpFlags;
    wchar_t* CmtBufW;
    unsigned Reserved[25];
};

struct alignas(8) RARHeaderDataEx {
    char ArcName[1024];
    wchar_t ArcNameW[1024];
    char FileName[1024];
    wchar_t FileNameW[1024];
    unsigned Flags;
    unsigned PackSize;
    unsigned PackSizeHigh;
    unsigned UnpSize;
    unsigned UnpSizeHigh;
    unsigned HostOS;
    unsigned FileCRC;
    unsigned FileTime; // DOS date (high word) and time (low word), local time
    unsigned UnpVer;
    unsigned Method;
    unsigned FileAttr;
    char* CmtBuf;
    unsigned CmtBufSize;
    unsigned CmtSize;
    unsigned CmtState;
    unsigned DictSize;
    unsigned HashType;
    char Hash[32];
    unsigned RedirType;
    wchar_t* RedirName;
    unsigned RedirNameSize;
    unsigned DirTarget;
    unsigned MtimeLow; // Windows FILETIME (100 ns since 1601), 0 when unknown
    unsigned MtimeHigh;
    unsigned CtimeLow;
    unsigned CtimeHigh;
    unsigned AtimeLow;
    unsigned AtimeHigh;
    wchar_t* ArcNameEx;
    unsigned ArcNameExSize;
    wchar_t* FileNameEx;
    unsigned FileNameExSize;
    unsigned Reserved[982];
};

#pragma pack(pop)

static_assert(sizeof(RAROpenArchiveData) == 40 && sizeof(RAROpenArchiveDataEx) == 176);
static_assert(offsetof(RARHeaderDataEx, CmtBuf) == 10284 && offsetof(RARHeaderDataEx, MtimeLow) == 10364);
static_assert(sizeof(RARHeaderDataEx) == 14344);

/// The entry points, wherever they come from.
struct UnrarLibrary {
    RarHandle (*RAROpenArchive)(RAROpenArchiveData* data) = nullptr;
    RarHandle (*RAROpenArchiveEx)(RAROpenArchiveDataEx* data) = nullptr;
    int (*RARCloseArchive)(RarHandle handle) = nullptr;
    int (*RARReadHeaderEx)(RarHandle handle, RARHeaderDataEx* header) = nullptr;
    int (*RARProcessFile)(RarHandle handle, int operation, char* destPath, char* destName) = nullptr;
    int (*RARProcessFileW)(RarHandle handle, int operation, wchar_t* destPath, wchar_t* destName) = nullptr;
    void (*RARSetCallback)(RarHandle handle, UNRARCALLBACK callback, LPARAM userData) = nullptr;
    void (*RARSetPassword)(RarHandle handle, char* password) = nullptr;
    /// "libunrar.so..." (the file that was loaded) or "libarchive".
    std::string origin;
};

/// libunrar.so when it loads and has every entry point, else the libarchive implementation.
/// Loaded once; BRAMBLE_UNRAR=builtin skips the system library (tests, benchmarks).
const UnrarLibrary& unrarLibrary();
/// libunrar.so of the system, whatever BRAMBLE_UNRAR says; nullptr when it is not installed.
const UnrarLibrary* systemUnrarLibrary();
/// Our own implementation, whatever the system has.
const UnrarLibrary& builtinUnrarLibrary();

} // namespace rar
