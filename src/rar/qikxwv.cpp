#include "rar/qikxwv.h"

#include "rar/rar_headers.h"
#include "rar/unrar_text.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace rar {
namespace {

constexpr unsigned kCommentBufferSize = 16384;
constexpr int kUnknownModeNumber = 5002;

std::string headerName(const RARHeaderDataEx& h) {
    // The wide name is exact; the narrow one depends on the library's locale.
    if (h.FileNameW[0] != L'\0') {
        std::size_t n = 0;
        while (n < 1024 && h.FileNameW[n] != L'\0') ++n;
        return wideToUtf8(std::wstring_view(h.FileNameW, n));
    }
    return std::string(h.FileName, strnlen(h.FileName, sizeof h.FileName));
}

/// Password bytes never outlive the call that used them.
void wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

} // namespace

std::string openErrorText(int number) {
    switch (number) {
    case ERAR_NO_MEMORY: return "Not enough memory";
    case ERAR_BAD_DATA: return "Archive header broken";
    case ERAR_BAD_ARCHIVE: return "File is not RAR archive";
    case ERAR_EOPEN: return "Cannot open file";
    default: return "Unknown error";
    }
}

std::string commentErrorText(int number) {
    switch (number) {
    case ERAR_NO_MEMORY: return "Not enough memory";
    case ERAR_BAD_DATA: return "Broken comment";
    case ERAR_UNKNOWN_FORMAT: return "Unknown comment format";
    case ERAR_SMALL_BUF: return "Buffer too small, comments not completely read";
    default: return "Unknown error";
    }
}

std::string processErrorText(int number, bool requiredPassword) {
    switch (number) {
    case ERAR_BAD_DATA: return requiredPassword ? "CRC error - Wrong password?" : "CRC error";
    case ERAR_BAD_ARCHIVE: return "Bad volume";
    case ERAR_UNKNOWN_FORMAT: return "Unknown archive format";
    case ERAR_EOPEN: return "Volume open error";
    case ERAR_ECREATE: return "File create error";
    case ERAR_ECLOSE: return "File close error";
    case ERAR_EREAD: return "Read error";
    case ERAR_EWRITE: return "Write error";
    default: return "Unknown error";
    }
}

std::uint32_t windowsAttributes(unsigned hostOs, unsigned fileAttr) {
    if (hostOs != kHostUnix) return fileAttr;
    if (S_ISDIR(fileAttr)) return 16;
    return (fileAttr & S_IWUSR) ? 32u : 33u;
}

std::time_t headerTime(const RARHeaderDataEx& h) {
    std::uint64_t ft = std::uint64_t(h.MtimeHigh) << 32 | h.MtimeLow;
    if (ft != 0) return static_cast<std::time_t>(static_cast<std::int64_t>(ft / 10000000) - 11644473600LL);
    return fromDosTime(h.FileTime);
}

QIKxwv::QIKxwv(const UnrarLibrary& library) : library_(&library) {}

double QIKxwv::LongToUnsigned(std::int32_t value) {
    return value < 0 ? static_cast<double>(value) + 4294967296.0 : static_cast<double>(value);
}

bool QIKxwv::ListRarFiles(const std::string& archivePath, std::vector<std::string>& names,
                          const std::string& password) {
    return processArchive(kRarList, archivePath, "", password, &names);
}

bool QIKxwv::TestRarFiles(const std::string& archivePath, const std::string& password) {
    return processArchive(kRarTest, archivePath, "", password, nullptr);
}

bool QIKxwv::ExtractRarFiles(const std::string& archivePath, const std::string& destination,
                             const std::string& password) {
    return processArchive(kRarExtract, archivePath, destination, password, nullptr);
}

void QIKxwv::report(const std::function<void(const std::string&, const std::string&, int)>& event,
                    const std::string& subject, const std::string& message, int number) {
    lastErrorMsg_ = message;
    if (event) event(subject, message, number);
}

bool QIKxwv::processArchive(int mode, const std::string& archivePath, const std::string& destination,
                            const std::string& password, std::vector<std::string>* names) {
    // Destination names are UTF-8 here, as the library expects on this system.
    std::string dest = destination;
    unsigned openMode = 0;
    int operation = RAR_SKIP;
    switch (mode) {
    case kRarList: openMode = RAR_OM_LIST; operation = RAR_SKIP; break;
    case kRarTest: openMode = RAR_OM_EXTRACT; operation = RAR_TEST; break;
    case kRarExtract: openMode = RAR_OM_EXTRACT; operation = RAR_EXTRACT; break;
    default:
        report(ProcessError, "", "Unknown extracion mode", kUnknownModeNumber);
        return false;
    }
    if (!library_->RAROpenArchive) return false;

    std::string arcName = archivePath;
    std::vector<char> comment(kCommentBufferSize, '\0');
    RAROpenArchiveData open{};
    open.ArcName = arcName.data();
    open.OpenMode = openMode;
    open.CmtBuf = comment.data();
    open.CmtBufSize = kCommentBufferSize;
    RarHandle handle = library_->RAROpenArchive(&open);
    if (!handle || open.OpenResult != ERAR_SUCCESS) {
        int number = handle ? static_cast<int>(open.OpenResult) : (open.OpenResult ? static_cast<int>(open.OpenResult)
                                                                                   : ERAR_UNKNOWN);
        report(OpenError, archivePath, openErrorText(number), number);
        if (handle) library_->RARCloseArchive(handle);
        return false;
    }

    library_->RARSetCallback(handle, RarLibraryCallback, reinterpret_cast<LPARAM>(this));
    if (!password.empty()) {
        std::string copy = password;
        library_->RARSetPassword(handle, copy.data());
        wipe(copy);
        requiredPassword_ = true;
    }
    if (open.CmtState == 1) {
        std::string text(comment.data(), strnlen(comment.data(), comment.size()));
        if (CommentFound) CommentFound(text, archivePath);
    } else if (open.CmtState != 0) {
        report(CommentError, archivePath, commentErrorText(static_cast<int>(open.CmtState)),
               static_cast<int>(open.CmtState));
    }

    currentFileSize_ = 0;
    bytesDone_ = 0;
    lastPercent_ = 0;
    auto header = std::make_unique<RARHeaderDataEx>();
    std::string previousName;
    bool first = true;
    bool success = false, failure = false;
    while (library_->RARReadHeaderEx(handle, header.get()) == ERAR_SUCCESS) {
        header_ = header.get();
        std::string name = headerName(*header);
        if (first || name != previousName) {
            currentFileSize_ = LongToUnsigned(static_cast<std::int32_t>(header->UnpSizeHigh)) * 4294967296.0 +
                               LongToUnsigned(static_cast<std::int32_t>(header->UnpSize));
            bytesDone_ = 0;
            lastPercent_ = 0;
            if (ProcessingFile)
                ProcessingFile(name, currentFileSize_, headerTime(*header), static_cast<int>(header->UnpVer / 10),
                               static_cast<int>(header->UnpVer % 10), static_cast<int>(header->Method),
                               windowsAttributes(header->HostOS, header->FileAttr));
            if (mode == kRarList && names) names->push_back(name);
        }
        first = false;
        previousName = name;
        int result = library_->RARProcessFile(handle, operation, operation == RAR_EXTRACT ? dest.data() : nullptr,
                                              nullptr);
        if (result != ERAR_SUCCESS) {
            report(ProcessError, name, processErrorText(result, requiredPassword_), result);
            failure = true;
            break;
        }
        success = true;
    }
    header_ = nullptr;
    library_->RARCloseArchive(handle);
    return success && !failure;
}

int QIKxwv::onProcessData(long bytes) {
    bytesDone_ += static_cast<double>(bytes);
    if (currentFileSize_ != 0) {
        auto percent = static_cast<int>(std::lround(bytesDone_ / currentFileSize_ * 100.0));
        if (percent > lastPercent_ + intProgressSteps) {
            if (Progress) Progress(currentFileSize_, bytesDone_);
            lastPercent_ += intProgressSteps;
        }
    }
    return 1;
}

int QIKxwv::onNeedPassword(char* buffer, long size) {
    requiredPassword_ = true;
    std::string answer;
    if (MissingPassword) MissingPassword(answer);
    if (answer.empty()) {
        // A password that cannot match, so that the entry ends with a CRC error; never shown.
        answer = "qIkxwv" + std::to_string(std::time(nullptr));
    }
    if (buffer && size > 0) {
        std::size_t n = std::min(answer.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, answer.data(), n);
        buffer[n] = '\0';
    }
    wipe(answer);
    return 0;
}

int QIKxwv::onChangeVolume(char* name, long mode) {
    std::string volume = name ? std::string(name) : std::string();
    if (mode == RAR_VOL_NOTIFY) {
        bool continueOn = false;
        if (NextVolumne) NextVolumne(continueOn, volume);
        return continueOn ? 1 : -1;
    }
    std::string newName;
    if (MissingFile) MissingFile(newName, volume);
    if (newName.size() <= 1) return -1;
    // The library's name buffer holds 2048 characters.
    std::size_t n = std::min<std::size_t>(newName.size(), 2047);
    std::memcpy(name, newName.data(), n);
    name[n] = '\0';
    return 1;
}

int RarLibraryCallback(unsigned msg, LPARAM userData, LPARAM p1, LPARAM p2) {
    auto* self = reinterpret_cast<QIKxwv*>(userData);
    if (!self) return 0;
    switch (msg) {
    case UCM_PROCESSDATA: return self->onProcessData(p2);
    case UCM_NEEDPASSWORD: return self->onNeedPassword(reinterpret_cast<char*>(p1), p2);
    case UCM_CHANGEVOLUME: return self->onChangeVolume(reinterpret_cast<char*>(p1), p2);
    default: return 0;
    }
}

} // namespace rar
