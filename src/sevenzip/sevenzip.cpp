/*
 * Implements the component that lists, extracts, adds to and deletes from 7z archives through
 * handler objects of the loaded 7-Zip library. List and Extract go through openArchive, which
 * checks the file, asks for a password when the names are encrypted, and leaves the shared read
 * handler open until closeArchive. Add gathers its items first; Add and Delete both end in
 * rewrite, which locks an existing archive, writes a complete new one and lets it take the old
 * one's place on commit. Failures set ErrCode and raise OnMessage. The operations share
 * SZFileName, Files, Password and the cancel flag, which closeArchive clears, so code that needs
 * the flag must read it before closing.
 */
#include "sevenzip/sevenzip.h"

#include "common/names.h"
#include "common/text.h"
#include "platform/archive_lock.h"
#include "platform/platform.h"
#include "sevenzip/callbacks.h"
#include "sevenzip/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

namespace hatch {

namespace fs = std::filesystem;
using namespace abi;

namespace {

// Seconds from 1601-01-01, where Windows file times start, to 1970-01-01.
constexpr std::int64_t kFileTimeToUnixSeconds = 11644473600LL;
// A file time counts in steps of 100 nanoseconds.
constexpr std::int64_t kTicksPerSecond = 10000000LL;

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is taken to start in March, so a leap day falls at its end and needs no special
    // case; January and February belong to the year before. For 1899-12-30 the result is -25569.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so a negative year is shifted by 399 first to land in the
    // right 400-year era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The cast of -3 wraps around, and adding it to m gives m - 3: March becomes month 0, December
    // 9, while January and February become 10 and 11. The 153/5 term then yields the days before
    // that month.
    const unsigned doy = (153 * (m + (m > 2 ? static_cast<unsigned>(-3) : 9u)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to
    // 1970-01-01.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The limit of nine digits keeps the value within 32 bits and std::stoll from throwing. A longer
// run of digits is treated as a name.
bool isWholeNumber(const std::string& s) {
    return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The last character stays even when it is a separator, so "/" does not turn into an empty path.
std::string withoutTrailingSeparator(std::string s) {
    while (s.size() > 1 && common::isSeparator(s.back())) s.pop_back();
    return s;
}

/// What a file that is neither a regular file nor a folder is, for the message that refuses it.
const char* specialFileKind(mode_t mode) {
    // Expects a mode that is neither a regular file nor a folder; the last text covers whatever
    // the four tests do not recognise.
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file or folder";
}

// Fills `item` from the file system. With `links` set, a symbolic link is described as itself with
// its target; otherwise the link is followed, and one that points nowhere gives false. Nothing is
// reported here, so the caller decides whether a failure matters.
bool statItem(const std::string& path, AddItem& item, bool links = false) {
    struct stat st {};
    if (links && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The spare 256 bytes leave room for a link that was changed since lstat or whose reported
        // size is too small. readlink adds no terminator, so its return value sets the final
        // length.
        std::string target(static_cast<std::size_t>(st.st_size) + 256, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return false;
        target.resize(static_cast<std::size_t>(n));
        item.mode = st.st_mode;
        item.path = path;
        // The link type travels in the high word: mode 0120777 is 0xA1FF, which gives attributes
        // 0xA1FF8020.
        item.attributes = 0x20 /* archive */ | kAttribUnixExtension | (static_cast<std::uint32_t>(st.st_mode & 0xFFFFu) << 16);
        // A link's data is its target text, so that length is what counts in the totals.
        item.size = target.size();
        item.writeTime = unixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        item.linkTarget = std::move(target);
        return true;
    }
    if (::stat(path.c_str(), &st) != 0) return false;
    item.mode = st.st_mode;
    item.path = path;
    // The Unix mode rides in the high word, as 7z stores it on Linux: the files come out runnable.
    item.attributes = platform::fileAttributes(path) | kAttribUnixExtension |
                      (static_cast<std::uint32_t>(st.st_mode & 0xFFFFu) << 16);
    // The size the file system gives for a folder is not data to pack and would inflate the
    // progress total.
    item.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    item.writeTime = unixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return true;
}

// `offset` is where the archive starts, which is past the program part in a self-extracting file.
// A file that cannot be opened or is too short to hold the signature answers false.
bool startsWith7zSignature(const std::string& path, std::int64_t offset) {
    static constexpr char kSignature[] = {'7', 'z', '\xBC', '\xAF', '\x27', '\x1C'};
    char head[sizeof kSignature] = {};
    // O_NONBLOCK keeps the open from waiting for a writer should the path be a FIFO by now.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const ssize_t got = ::pread(fd, head, sizeof head, static_cast<off_t>(offset));
    ::close(fd);
    return got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kSignature, sizeof head) == 0;
}

PROPVARIANT ui4(std::uint32_t value) {
    PROPVARIANT v{};
    v.vt = VT_UI4;
    v.ulVal = value;
    return v;
}

// The string is allocated here and belongs to whoever receives the value; rewrite releases it with
// clearVariant after the properties are set.
PROPVARIANT text(std::string_view value) {
    PROPVARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = allocBstr(utf8ToUtf16(value));
    return v;
}

} // namespace

// The table is indexed by the error code, so its order must follow the constants.
const char* errorText(int code) {
    static constexpr const char* kTexts[] = {"Success",
                                             "File not found",
                                             "Data Error",
                                             "CRC Error",
                                             "Unsupported Method",
                                             "Index out of Range",
                                             "User canceled operation",
                                             "File is not an 7z SFX archive",
                                             "SFXModule error ( Not found )",
                                             "Could not create SFX",
                                             "No files to add",
                                             "Could not create file",
                                             "Wrong password",
                                             "Password required",
                                             "Could not write file",
                                             "Not a 7z archive",
                                             "Could not open file",
                                             "Is a folder",
                                             "Not a regular file",
                                             "Archive is in use",
                                             "Entry not found",
                                             "File exists"};
    // Catches a code added without a text, or the reverse, but not two texts in the wrong order.
    static_assert(std::size(kTexts) == kFileExists + 1);
    // Codes outside the table, such as a negative one, give an empty text instead of reading past
    // it.
    if (code < 0 || code > kFileExists) return "";
    return kTexts[code];
}

// A module beside the program wins. The fallback path is returned without a check, so SetSFXCreate
// has to cope with a module that is not there.
fs::path defaultSfxModule() {
    fs::path beside = platform::programFolder() / "7z.sfx";
    if (platform::isFile(beside)) return beside;
    return "/usr/lib/p7zip/7zCon.sfx";
}

// A dot counts only when no separator follows it: "dir/a.7z" becomes "dir/a.exe", while "dir.x/a"
// has no extension and becomes "dir.x/a.exe".
std::string changeFileExt(const std::string& path, const std::string& extension) {
    const auto last = path.find_last_of(".\\/:");
    if (last != std::string::npos && path[last] == '.') return path.substr(0, last) + extension;
    return path + extension;
}

// The result counts days from 1899-12-30 in local time, with the time of day as the fraction: noon
// on 1970-01-01 gives 25569.5. An unset or unconvertible time gives 0, which dateTimeText shows as
// an empty text. Before 1899-12-30 the days are negative but the fraction still counts forward.
TDateTime fileTimeToDateTime(std::uint64_t fileTime) {
    std::int64_t seconds = 0, nanos = 0;
    if (!fileTimeToUnix(fileTime, seconds, nanos)) return 0;
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!::localtime_r(&t, &local)) return 0;
    const std::int64_t days = daysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                            static_cast<unsigned>(local.tm_mday)) -
                              daysFromCivil(1899, 12, 30);
    const double secondsOfDay = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + static_cast<double>(nanos) / 1e9;
    return static_cast<double>(days) + secondsOfDay / 86400.0;
}

std::uint64_t unixToFileTime(std::int64_t seconds, std::int64_t nanoseconds) {
    // Times before 1601 would be negative and become 0, the value fileTimeToUnix reads as "no
    // time". Unix second 0 becomes 116444736000000000; anything below 100 nanoseconds is dropped.
    const std::int64_t ticks = (seconds + kFileTimeToUnixSeconds) * kTicksPerSecond + nanoseconds / 100;
    return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

bool fileTimeToUnix(std::uint64_t fileTime, std::int64_t& seconds, std::int64_t& nanoseconds) {
    // Zero means the entry has no time; the two outputs are then left untouched.
    if (fileTime == 0) return false;
    seconds = static_cast<std::int64_t>(fileTime / kTicksPerSecond) - kFileTimeToUnixSeconds;
    // The remainder is taken before the epoch is shifted, so the nanoseconds stay between 0 and
    // 999999900 even when `seconds` is negative.
    nanoseconds = static_cast<std::int64_t>(fileTime % kTicksPerSecond) * 100;
    return true;
}

std::string dateTimeText(TDateTime value) {
    if (value == 0) return {};
    // Half a millisecond is added because a day fraction is seldom exact in binary: a time stored
    // a hair below 12:00:00 would otherwise print as 11:59:59. floor, not a cast, keeps values
    // before 1899-12-30 in the right second.
    auto seconds = static_cast<std::int64_t>(std::floor(value * 86400.0 + 0.0005));
    std::int64_t days = seconds / 86400 + daysFromCivil(1899, 12, 30);
    std::int64_t rest = seconds % 86400;
    // The remainder of a negative count is negative, so a day is borrowed: -0.25 gives -21600
    // seconds, which becomes 64800 on the day before, or 1899-12-29 18:00:00.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01.
    days += 719468;
    // Reverses daysFromCivil, again with years that start in March and a floor division for
    // negative days.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters only for day 146096,
    // the leap day that ends the era, which would otherwise land in year 400. For 1970-01-01 the
    // day of the era is 135080 and the year of the era 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    // Month 0 is March, so 10 and 11 are January and February and belong to the next calendar
    // year, which the following line adds back.
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(year), month, day,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return text;
}

// ============================== component ==============================

TSevenZip::TSevenZip(common::Interaction* ui) : SFXModule(defaultSfxModule().string()), ui_(ui) {
    processUmask(); // read once, before the library starts threads of its own
    // Throws LibraryLoadError when no library can be loaded, and the component is then not
    // constructed.
    library_ = std::make_unique<SevenZipLibrary>();
    void* in = nullptr;
    void* out = nullptr;
    // The results of both calls are ignored because createObject sets the pointer to null first;
    // the null check below catches either failure.
    library_->createObject(CLSID_Format7z, IID_IInArchive, &in);
    library_->createObject(CLSID_Format7z, IID_IOutArchive, &out);
    inArchive_ = ComPtr<IInArchive>::adopt(static_cast<IInArchive*>(in));
    outArchive_ = ComPtr<IOutArchive>::adopt(static_cast<IOutArchive*>(out));
    if (!inArchive_ || !outArchive_) throw LibraryLoadError();
    // The library gives ISetProperties only through the handler object, not through CreateObject.
    void* setter = nullptr;
    // A handler without this interface leaves setProperties_ null, and rewrite then writes with
    // the library's default settings.
    if (outArchive_->QueryInterface(IID_ISetProperties, &setter) == S_OK)
        setProperties_ = ComPtr<ISetProperties>::adopt(static_cast<ISetProperties*>(setter));
}

// Swaps the read handler only after the new one exists, so a failure leaves the old one in use.
// The write handler stays 7z, but an update of an existing archive asks the read handler for its
// writing interface, and rewrite refuses one that has none.
bool TSevenZip::UseReadFormat(std::uint8_t formatId) {
    void* in = nullptr;
    const GUID id = formatClassId(formatId);
    if (library_->createObject(id, IID_IInArchive, &in) != S_OK || in == nullptr) return false;
    if (inArchive_) inArchive_->Close();
    inArchive_ = ComPtr<IInArchive>::adopt(static_cast<IInArchive*>(in));
    return true;
}

TSevenZip::~TSevenZip() {
    CreatedVolumes.clear();
    // The library's objects are released here, in the body, because their code lives in the loaded
    // library: library_ is still alive now, and unloading it first would make Release jump into
    // unmapped code.
    if (inArchive_) inArchive_->Close();
    setProperties_.reset();
    outArchive_.reset();
    inArchive_.reset();
    std::fill(Password.begin(), Password.end(), '\0');
}

// True only for a regular file, reached directly or through a link. Each other outcome is reported
// here, so callers just return.
bool TSevenZip::checkArchiveFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // errno is saved at once, since the calls made while reporting may overwrite it.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) report(kFileNotFound, path);
        else reportSystem(kCouldNotOpenFile, error, path);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        report(kIsAFolder, path);
        return false;
    }
    // A FIFO or a device would block or never end: refused before a byte of it is read.
    if (!S_ISREG(st.st_mode)) {
        reportReason(kNotARegularFile, specialFileKind(st.st_mode), path);
        return false;
    }
    return true;
}

bool TSevenZip::refuseSpecialItem(const AddItem& item) {
    // A link that is stored as a link carries a target and is accepted whatever it points to. True
    // means refused and already reported; the callers note it and go on, so one Add can name
    // several such files.
    if (S_ISREG(item.mode) || S_ISDIR(item.mode) || !item.linkTarget.empty()) return false;
    // Stored, it would be an empty entry (or a read that never ends): the Add fails and names it.
    reportReason(kNotARegularFile, specialFileKind(item.mode), item.path);
    return true;
}

void TSevenZip::report(int code, const std::string& fileName) {
    // ErrCode is set before the event is raised, so a handler can read it. rewrite also looks at
    // it to avoid a second message after a cancel.
    ErrCode = code;
    raise(OnMessage, code, std::string(errorText(code)), fileName);
}

void TSevenZip::reportSystem(int code, int error, const std::string& fileName) {
    // An error number of 0 means the system gave no reason, and strerror would add a misleading
    // "Success".
    if (error == 0) report(code, fileName);
    else reportReason(code, std::strerror(error), fileName);
}

void TSevenZip::reportReason(int code, const std::string& reason, const std::string& fileName) {
    ErrCode = code;
    // Gives texts such as "Could not open file (Permission denied)".
    raise(OnMessage, code, std::string(errorText(code)) + " (" + reason + ")", fileName);
}

bool TSevenZip::askPassword(bool retry) {
    // Without a user interface, or with an empty answer, there is no password and the result is
    // false. A real answer replaces Password, which the next round of openArchive and the later
    // callbacks pick up.
    if (!ui_) return false;
    const std::string name = fs::path(SZFileName).filename().string();
    const std::string text = (retry ? "Wrong password. " : "") + std::string("Enter the password of ") + name;
    std::string answer = ui_->askPassword("Bramble 7zip plugin", text);
    if (answer.empty()) return false;
    Password = std::move(answer);
    return true;
}

void TSevenZip::SetVolumeSize(std::int32_t value) {
    // The program module has to fit into the first volume. With a module of 200000 bytes, a
    // requested size of 100000 becomes 200007; 0 or a negative value is stored as given.
    if (sfxCreate_ && value > 0 && value < SFXOffset) volumeSize_ = static_cast<std::int32_t>(SFXOffset + 7);
    else volumeSize_ = value;
}

void TSevenZip::SetSFXCreate(bool value) {
    // Creation stays off, without a message, when the module is missing, empty or not a regular
    // file, so SFXModule must be set before this call. Otherwise its size becomes SFXOffset, and a
    // volume size that is too small is raised: a module of 150000 bytes turns 100000 into 150007.
    sfxCreate_ = false;
    if (!value) return;
    struct stat st {};
    const std::int64_t size = ::stat(SFXModule.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
    if (size == 0) return;
    if (volumeSize_ > 0 && volumeSize_ < size + 7) volumeSize_ = static_cast<std::int32_t>(size + 7);
    SFXOffset = size;
    sfxCreate_ = true;
}

// ---- opening (List, Extract) ----

int TSevenZip::openArchive(ComPtr<IInArchive>& archive, int notArchiveCode) {
    // Opens SZFileName in the shared read handler and returns the number of entries, or -1 after
    // reporting the failure. On success the archive stays open and the caller must end with
    // closeArchive; the failing exits have done so already. `notArchiveCode` is the code for a
    // file that is no archive at all.
    headersEncrypted_ = false;
    if (!checkArchiveFile(SZFileName)) {
        closeArchive();
        return -1;
    }
    removeStaleTemporaries(SZFileName);
    // The extension alone, in upper or lower case, decides whether an archive is searched for
    // inside the file. For other names IsSFX is cleared, so an SFXOffset from an earlier file is
    // not used in the signature check below.
    if (common::toUpperAscii(fs::path(SZFileName).extension().string()) == ".EXE") {
        if (!Search(SZFileName)) {
            report(kNotSfxArchive, SZFileName);
            closeArchive();
            return -1;
        }
    } else {
        IsSFX = false;
    }
    // Each round makes a new reader and a new callback: the callback takes its own copy of
    // Password, and its passwordAsked answer must speak for this attempt alone.
    for (bool retry = false;; retry = true) {
        ComPtr<TMyStreamReader> reader(new TMyStreamReader(this, true, SZFileName));
        inArchive_->Close();
        if (!reader->opened()) {
            const int error = reader->lastError();
            if (error == ENOENT) report(kFileNotFound, SZFileName);
            else reportSystem(kCouldNotOpenFile, error, SZFileName);
            closeArchive();
            return -1;
        }
        ComPtr<TMyArchiveOpenCallback> callback(new TMyArchiveOpenCallback(this, Password));
        const std::uint64_t* noLimit = nullptr;
        if (inArchive_->Open(reader.get(), noLimit, callback.get()) == S_OK) {
            // Remembered so that Delete can encrypt the names again when it rewrites the archive.
            headersEncrypted_ = callback->passwordAsked();
            break;
        }
        // The library asks for a password only for encrypted names: then the password, not the
        // file, is what failed.
        if (!callback->passwordAsked()) {
            // A file that begins as a 7z archive and does not open is damaged, not of another kind.
            report(startsWith7zSignature(SZFileName, IsSFX ? SFXOffset : 0) ? kDataError : notArchiveCode,
                   SZFileName);
            closeArchive();
            return -1;
        }
        // With no password set, the first prompt is plain, and dismissing it reports "Password
        // required". Once one has been tried, the prompt starts with "Wrong password", and
        // dismissing it reports kWrongPassword.
        const bool hadPassword = !Password.empty();
        if (!askPassword(retry || hadPassword)) {
            report(hadPassword ? kWrongPassword : kPasswordRequired, SZFileName);
            closeArchive();
            return -1;
        }
    }
    // This is a second reference to the same handler, not a separate archive: closeArchive closes
    // it for both holders.
    archive = inArchive_;
    std::uint32_t count = 0;
    archive->GetNumberOfItems(&count);
    // The count is capped at the largest int, because a negative result means failure to the
    // callers.
    return static_cast<int>(std::min<std::uint32_t>(count, 0x7FFFFFFF));
}

void TSevenZip::closeArchive() {
    // The handler object itself is kept for the next archive. Clearing the flag here keeps a
    // cancel from reaching into the next operation.
    inArchive_->Close();
    cancel_ = false;
}

int TSevenZip::List() {
    // Files turns from input into output: the selection it held is lost and replaced by the
    // entries found. NumberOfFiles stays -1 when the archive does not open.
    Files.Clear();
    NumberOfFiles = -1;
    ComPtr<IInArchive> archive;
    const int opened = openArchive(archive);
    if (opened < 0) return -1;
    const auto count = static_cast<std::uint32_t>(opened);
    NumberOfFiles = opened;
    for (std::uint32_t i = 0; i < count; ++i) {
        try {
            const std::string path = itemText(archive.get(), i, kpidPath);
            const std::uint64_t size = itemNumber(archive.get(), i, kpidSize);
            const std::uint64_t packed = itemNumber(archive.get(), i, kpidPackSize);
            const std::uint64_t attributes = itemAttributes(archive.get(), i);
            const std::uint64_t crc = itemNumber(archive.get(), i, kpidCRC);
            std::string method = itemText(archive.get(), i, kpidMethod);
            const std::uint64_t writeTime = itemNumber(archive.get(), i, kpidMTime);
            // Handlers differ in how they mark a folder, so either the attribute bit or the folder
            // property is enough.
            const bool folder = (attributes & kAttribFolder) != 0 || itemNumber(archive.get(), i, kpidIsDir) != 0;
            if (size == 0 || folder) method = "None";
            // The trailing "/" tells folders from files in Files; findIndex removes it again. An
            // entry that throws before this line is missing from Files, so the index in the event,
            // not the position in Files, identifies an entry.
            Files.Add(folder ? path + "/" : path);
            raise(OnListfile, path, static_cast<std::int64_t>(i), static_cast<std::int64_t>(size),
                  static_cast<std::int64_t>(packed), static_cast<std::int64_t>(attributes & ~std::uint64_t{0x2000}),
                  static_cast<std::int64_t>(crc), method, fileTimeToDateTime(writeTime));
        } catch (...) {
            // One broken entry does not end the listing.
        }
    }
    closeArchive();
    return static_cast<int>(count);
}

int TSevenZip::findIndex(IInArchive* archive, const std::string& path) {
    // Returns the first entry whose path matches without regard to ASCII case, or -1: with both
    // "Readme" and "README" present, the lower index wins.
    std::uint32_t count = 0;
    archive->GetNumberOfItems(&count);
    // Folder paths from List carry a trailing separator; the library's do not.
    const std::string wanted = common::toUpperAscii(withoutTrailingSeparator(path));
    for (std::uint32_t i = 0; i < count; ++i)
        if (common::toUpperAscii(itemText(archive, i, kpidPath)) == wanted) return static_cast<int>(i);
    return -1;
}

int TSevenZip::GetIndexByFilename(const std::string& path) {
    // Opens the archive on its own, without a callback, so there is no password prompt and no
    // message: -1 stands for an archive that did not open as well as for a missing entry. Whatever
    // the read handler had open before is closed.
    ComPtr<TMyStreamReader> reader(new TMyStreamReader(this, true, SZFileName));
    inArchive_->Close();
    int index = -1;
    if (reader->opened() && inArchive_->Open(reader.get(), nullptr, nullptr) == S_OK)
        index = findIndex(inArchive_.get(), path);
    inArchive_->Close();
    return index;
}

int TSevenZip::Extract(bool test) {
    // Extracts the entries named in Files, or the whole archive when it is empty; with `test` the
    // library checks the data only. Returns 0, the library's result code, or -1 when it failed
    // before extraction began.
    ComPtr<IInArchive> archive;
    const int opened = openArchive(archive);
    if (opened < 0) return -1;
    const auto count = static_cast<std::uint32_t>(opened);
    std::vector<std::uint32_t> indices;
    std::uint64_t total = 0;
    for (const auto& entry : Files) {
        // Digits are taken as an index first: "12" means entry 12 even if a file of that name
        // exists. Delete decides the other way round.
        const std::int64_t index = isWholeNumber(entry) ? std::stoll(entry) : findIndex(archive.get(), entry);
        // One bad entry stops the whole call while nothing has been written yet. A name that was
        // not found arrives here as -1.
        if (index < 0 || index >= static_cast<std::int64_t>(count)) {
            report(kIndexOutOfRange, "");
            closeArchive();
            return -1;
        }
        indices.push_back(static_cast<std::uint32_t>(index));
        total += itemNumber(archive.get(), static_cast<std::uint32_t>(index), kpidSize);
    }
    // Without a selection the total is still 0, and the event is not raised from here.
    if (total > 0) raise(OnPreProgress, static_cast<std::int64_t>(total));
    // The library expects ascending indices without repeats. The callback also counts the
    // requested entries down to know when to stop: {5, 2, 5} becomes {2, 5} with a count of 2, and
    // a repeat would make it wait for an entry that never comes.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());

    ComPtr<TMyArchiveExtractCallback> callback(
        new TMyArchiveExtractCallback(this, archive.get(), ExtrBaseDir, indices.size(), Password));
    // A null list with the count 0xFFFFFFFF is the library's way of asking for all entries.
    const HRESULT result = indices.empty()
                               ? archive->Extract(nullptr, 0xFFFFFFFFu, test ? 1 : 0, callback.get())
                               : archive->Extract(indices.data(), static_cast<std::uint32_t>(indices.size()),
                                                  test ? 1 : 0, callback.get());
    // A file the library left unfinished (an abort, a cancel) is incomplete: it goes.
    callback->finish();
    // Read before closeArchive clears it, because a cancel and a normal early stop both can end in
    // S_FALSE.
    const bool cancelled = cancel_;
    closeArchive();
    // Stopping the library after the last requested entry is how a selection ends, not a failure.
    if (result == S_FALSE && callback->stoppedAfterLast() && !cancelled) return 0;
    return result;
}

// ---- Add ----

void TSevenZip::enumerateFolder(const std::string& folder, const std::string& mask, std::vector<AddItem>& items) {
    // The entries are collected before recursion starts, so no folder handle stays open for each
    // level. A folder that cannot be read, or fails part-way, ends its own listing without a
    // message.
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    // The file system returns names in no defined order; sorting gives the same archive order on
    // each run.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
        if (cancel_) return;
        const std::string path = entry.path().string();
        std::error_code sec;
        const auto link = entry.symlink_status(sec);
        const bool isLink = fs::is_symlink(link);
        // With StoreLinks a link to a folder falls through to the file branch and is stored as a
        // link. Without it, the folder entry is added but its contents are not.
        if (!(StoreLinks && isLink) && entry.is_directory(sec)) {
            AddItem item;
            // Folder entries make no sense when the paths are cut from the names, so they are left
            // out then. The folder goes in before its contents.
            if ((AddOptions & AddStoreOnlyFilename) == 0 && statItem(path, item, StoreLinks)) items.push_back(item);
            // Linked folders are not entered: a link loop would never end.
            if ((AddOptions & AddRecurseDirs) != 0 && !isLink) enumerateFolder(path + "/", mask, items);
            continue;
        }
        const std::string name = entry.path().filename().string();
        const auto dot = name.find_last_of('.');
        const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
        AddItem item;
        // The extension runs from the last dot and is compared with case: "a.tar.gz" matches ".gz"
        // but not ".tar.gz". The mask ".*" also takes names without a dot. A file that vanished
        // since the listing is skipped.
        if ((extension == mask || mask == ".*") && statItem(path, item, StoreLinks)) {
            if (refuseSpecialItem(item)) refused_ = true;
            else items.push_back(item);
        }
    }
}

void TSevenZip::gatherMask(const std::string& entry, std::size_t star, std::vector<AddItem>& items) {
    std::string folder = entry.substr(0, star);
    if (!folder.empty() && !common::isSeparator(folder.back())) folder += '/';
    const std::string mask = entry.substr(star + 1, 8);
    const std::string folderItem = withoutTrailingSeparator(folder.empty() ? "." : folder);
    AddItem item;
    // The folder named in the mask gets its own entry ahead of its contents; a bare "*.txt" names
    // none.
    if (!folder.empty() && platform::isFolder(folderItem) && statItem(folderItem, item)) items.push_back(item);
    enumerateFolder(folder.empty() ? "./" : folder, mask, items);
}

bool TSevenZip::gatherItems(std::vector<AddItem>& items) {
    // Goes on after a missing or refused entry so that each is reported, then returns false.
    // refused_ carries the same verdict out of enumerateFolder, which has no result of its own.
    bool allFound = true;
    refused_ = false;
    for (const auto& entry : Files) {
        if (cancel_) break;
        const auto star = entry.find('*');
        if (star != std::string::npos) {
            gatherMask(entry, star, items);
            continue;
        }
        AddItem item;
        // A folder named without a mask adds only its own entry, not its contents. The separator
        // is removed because "link/" would make the system follow the link.
        if (statItem(withoutTrailingSeparator(entry), item, StoreLinks)) {
            if (refuseSpecialItem(item)) allFound = false;
            else items.push_back(item);
        } else {
            // A file the user named and that is not there is an error, not something to skip.
            report(kFileNotFound, entry);
            allFound = false;
        }
    }
    return allFound && !refused_;
}

std::string TSevenZip::storedName(std::uint32_t index, const std::string& sourcePath, const std::string& rootUpper) {
    // The order of the steps matters: the root is cut first, the event then sees that shorter
    // name, and the drive, folder and leading-separator rules run last.
    std::string name = sourcePath;
    // `rootUpper` ends in a separator, so root "/home/u" turns "/home/u/docs/a" into "docs/a" but
    // leaves "/home/u2/a" alone. Upper-casing changes no lengths, so the root's size fits the
    // original name.
    if (!rootUpper.empty() && common::startsWith(common::toUpperAscii(name), rootUpper))
        name.erase(0, rootUpper.size());
    raise(OnSetAddName, index, name);
    const bool drive = name.size() >= 3 && name[1] == ':' && common::isSeparator(name[2]) &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (drive) {
        // "C:/x/a" becomes "C/x/a" with the drive option and "x/a" without it.
        if ((AddOptions & AddIncludeDriveLetter) != 0) name.erase(1, 1);
        else name.erase(0, 3);
    }
    if ((AddOptions & AddStoreOnlyFilename) != 0) name = common::FileNamePart(name);
    // Stored names are relative: an absolute source outside the root loses its leading "/".
    const auto first = name.find_first_not_of("/\\");
    // A name made of separators alone ends up empty.
    name.erase(0, first == std::string::npos ? name.size() : first);
    return name;
}

std::vector<std::pair<std::wstring, PROPVARIANT>> TSevenZip::compressionProperties() const {
    // An LZMALevel from 0 to 9 wins; any other value falls back to the level for the named
    // strength, which indexes this table and so must not exceed 4. The text values in the result
    // are owned by the caller, who has to release them.
    static constexpr std::uint32_t kLevels[] = {0, 3, 5, 7, 9};
    const std::uint32_t level = LZMALevel >= 0 && LZMALevel <= 9 ? static_cast<std::uint32_t>(LZMALevel)
                                                                 : kLevels[static_cast<int>(LZMACompressStrength)];
    std::vector<std::pair<std::wstring, PROPVARIANT>> props;
    if (LZMACompressType == TCompressType::LZMA) {
        props.emplace_back(L"X", ui4(level));
        props.emplace_back(L"s", text((AddOptions & AddSolid) != 0 ? "on" : "off"));
        // A size of 0 is not passed on, which leaves the choice to the library.
        if (LZMAStrength > 0) props.emplace_back(L"d", ui4(LZMAStrength));
    } else {
        props.emplace_back(L"0", text("PPMd"));
        props.emplace_back(L"X", ui4(level));
        if (LPPMDsize > 0) props.emplace_back(L"o", ui4(LPPMDsize));
        if (LPPMDmem > 0) props.emplace_back(L"mem", ui4(LPPMDmem));
    }
    // Hiding the names needs a password, so without one the option has no effect.
    if (!Password.empty() && (AddOptions & AddEncryptFilename) != 0) props.emplace_back(L"he", text("on"));
    return props;
}

std::vector<std::uint32_t> TSevenZip::keptEntries(IInArchive* archive, const std::vector<AddItem>& items) {
    // Keeps the entries that no new item replaces. Names are compared with case, unlike in
    // findIndex, and without trailing separators: adding "b.txt" to an archive of a.txt, b.txt and
    // c.txt keeps 0 and 2. A new folder entry replaces only the folder's own entry, not the files
    // below it.
    std::set<std::string> replaced;
    for (const auto& item : items) replaced.insert(withoutTrailingSeparator(item.storedName));
    std::uint32_t count = 0;
    archive->GetNumberOfItems(&count);
    std::vector<std::uint32_t> kept;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!replaced.count(withoutTrailingSeparator(itemText(archive, i, kpidPath)))) kept.push_back(i);
    return kept;
}

int TSevenZip::Add() {
    // Gathers and names the items, then hands them to rewrite. Nothing is written if one named
    // file is missing, even when the others were found.
    cancel_ = false;
    // The property itself is changed to upper case, as storedName compares without case.
    AddRootDir = common::toUpperAscii(AddRootDir);
    std::vector<AddItem> items;
    // Gathered before any output exists: an Add with nothing (or something missing) to add leaves
    // an existing archive alone.
    const bool allFound = gatherItems(items);
    if (!allFound || items.empty()) {
        // When items were found but something else was missing or refused, that has been reported
        // already, and a second message would hide its code in ErrCode.
        if (items.empty()) report(kNoFilesToAdd, "");
        cancel_ = false;
        return -1;
    }
    // The separator ends the root at a whole folder name.
    std::string root = AddRootDir;
    if (!root.empty() && !common::isSeparator(root.back())) root += '/';
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i].storedName = storedName(static_cast<std::uint32_t>(i), items[i].path, root);
    std::uint64_t total = 0;
    for (const auto& item : items) total += item.size;
    raise(OnPreProgress, static_cast<std::int64_t>(total));

    // A new archive that another writer made meanwhile is added to on a second round.
    int result = rewrite(items, {});
    // The items are passed by copy, so the second round still has them. It finds the other
    // writer's archive in place, takes its lock and keeps its entries. There is no third round.
    if (result == kRetryAsUpdate) result = rewrite(items, {});
    return result;
}

int TSevenZip::Delete() {
    cancel_ = false;
    std::vector<std::string> names;
    for (const auto& entry : Files) names.push_back(entry);
    // rewrite recognises a deletion by a list that is not empty; an empty one would make it write
    // an archive without entries.
    if (names.empty()) {
        report(kEntryNotFound, "");
        return -1;
    }
    if (!checkArchiveFile(SZFileName)) return -1;
    return rewrite({}, names);
}

std::unique_ptr<platform::ArchiveLock> TSevenZip::lockArchive(const std::string& path) {
    // The two failures are told apart by a phrase in the lock's error text, so that phrase must
    // stay the same here and in ArchiveLock. Returns null after reporting.
    std::string error;
    auto lock = platform::ArchiveLock::acquire(path, error);
    // Busy is one failure; a file that cannot even be opened is another.
    if (!lock)
        reportReason(error.find("being changed by another program") != std::string::npos ? kArchiveInUse
                                                                                         : kCouldNotOpenFile,
                     error, path);
    return lock;
}

int TSevenZip::rewrite(std::vector<AddItem> items, const std::vector<std::string>& removed) {
    // Serves Add (`items` filled) and Delete (`removed` filled). It locks and opens the archive if
    // there is one, picks the entries to keep, writes everything through TMyStreamWriter, and only
    // commit puts the result in place. Returns 0, -1, the library's result code, or kRetryAsUpdate
    // when another writer created the archive first.
    const bool deleting = !removed.empty();
    ComPtr<IOutArchive> out = outArchive_;
    ComPtr<ISetProperties> setter = setProperties_;
    ComPtr<IInArchive> existing;
    std::vector<std::uint32_t> kept;
    std::string target = SZFileName;
    // Written as volumes, the archive that exists is the volume set NAME.001, NAME.002 ...
    const std::string archiveName = SZFileName;
    std::string existingName = SZFileName;
    if (volumeSize_ > 0 && !platform::isFile(existingName) && platform::isFile(existingName + ".001"))
        existingName += ".001";
    // Every writer of an existing archive holds its lock from before it reads it until the new file
    // has replaced it: a second writer waits and then works on the first one's result.
    std::unique_ptr<platform::ArchiveLock> lock;
    struct stat existingStat {};
    // A new self-extracting program never updates an existing file; its own check further down
    // refuses a name that is taken.
    const bool present = !sfxCreate_ && ::stat(existingName.c_str(), &existingStat) == 0;
    // A folder, FIFO or device of the archive's name is not replaced by one.
    if (present && !S_ISREG(existingStat.st_mode)) {
        checkArchiveFile(existingName);
        cancel_ = false;
        return -1;
    }
    if (present) {
        // Waiting for the lock may take until another writer has replaced the file, so the file is
        // examined again afterwards: the mode copied to the new archive must be the current one.
        lock = lockArchive(existingName);
        if (!lock) {
            cancel_ = false;
            return -1;
        }
        ::stat(existingName.c_str(), &existingStat);
    }
    removeStaleTemporaries(SZFileName);
    // Without keepExistingEntries an Add still takes the lock but starts from an empty list of
    // kept entries.
    const bool update = (keepExistingEntries || deleting) && lock != nullptr;
    // Reached when the archive vanished after Delete checked it, or when sfxCreate_ is on and the
    // existing file was not considered.
    if (deleting && !update) {
        report(kFileNotFound, SZFileName);
        return -1;
    }
    if (update) {
        // openArchive works on SZFileName, so the first volume's name is put there for the call
        // and the caller's name restored before any exit.
        SZFileName = existingName;
        const int opened = openArchive(existing, kNotA7zArchive);
        SZFileName = archiveName;
        if (opened < 0) return -1;
        void* handler = nullptr;
        // The handler that holds the opened archive must also do the writing, since it copies the
        // kept entries from its own data. A self-extracting file is refused because the program in
        // front of the archive would be lost.
        if (IsSFX || existing->QueryInterface(IID_IOutArchive, &handler) != S_OK) {
            report(kNotA7zArchive, SZFileName);
            closeArchive();
            return -1;
        }
        out = ComPtr<IOutArchive>::adopt(static_cast<IOutArchive*>(handler));
        // The settings must reach the handler that writes; the one held in setProperties_ belongs
        // to a different object.
        setter.reset();
        void* props = nullptr;
        if (out->QueryInterface(IID_ISetProperties, &props) == S_OK)
            setter = ComPtr<ISetProperties>::adopt(static_cast<ISetProperties*>(props));
        if (deleting) {
            std::string missing;
            kept = entriesWithout(existing.get(), removed, missing);
            if (!missing.empty()) {
                // Nothing changes when one of the names is not there.
                report(kEntryNotFound, missing);
                closeArchive();
                return -1;
            }
        } else {
            kept = keptEntries(existing.get(), items);
        }
    }
    // An archive reached through a link is rewritten where the link points, replaced or updated.
    if (present && volumeSize_ == 0) target = platform::rewriteTarget(SZFileName).string();

    bool append = false;
    std::string moduleCopy;
    if (sfxCreate_ && platform::isFile(SFXModule)) {
        SZFileName = changeFileExt(SZFileName, ".exe");
        target = SZFileName;
        removeStaleTemporaries(SZFileName);
        // The program is put together under a temporary name and appears only when complete.
        struct stat st {};
        // lstat also finds a link that points nowhere, so such a name counts as taken too.
        if (::lstat(SZFileName.c_str(), &st) == 0) {
            LastError = EEXIST;
            reportSystem(kCouldNotCreateSfx, EEXIST, SZFileName);
            cancel_ = false;
            return -1;
        }
        moduleCopy = temporaryName(SZFileName);
        // The result is 0 on success and otherwise an error number, which goes into the message.
        const auto moduleBytes = copyFileExclusive(SFXModule, moduleCopy);
        if (moduleBytes != 0) {
            LastError = moduleBytes;
            reportSystem(kCouldNotCreateSfx, moduleBytes, SZFileName);
            cancel_ = false;
            return -1;
        }
        // The writer continues behind the module's bytes in the temporary copy.
        append = true;
    }
    ComPtr<TMyStreamWriter> writer(new TMyStreamWriter(&LastError, target, 0, platform::kAttrArchive,
                                                       volumeSize_, append, true, moduleCopy));
    if (!writer->opened()) {
        LastError = writer->lastError();
        writer->discard();
        // The copy was made before the writer existed, so this exit removes it itself.
        if (!moduleCopy.empty()) ::unlink(moduleCopy.c_str());
        reportSystem(kCouldNotCreateFile, LastError, SZFileName);
        closeArchive();
        return -1;
    }
    // A new archive never replaces one that another writer made in the meantime.
    const bool fresh = !present && !append;
    // With this set, commit fails with EEXIST instead of replacing a file that appeared meanwhile.
    // For a plain Add that leads to the second round; for a self-extracting program it is an
    // error.
    writer->setNoReplace((fresh && keepExistingEntries) || append);
    // The new archive is as private as the one it replaces.
    if (present) writer->setMode(existingStat.st_mode & 07777);
    if (setter) {
        // A deletion passes no compression settings, as it has no new data to pack.
        auto props = deleting ? std::vector<std::pair<std::wstring, PROPVARIANT>>{} : compressionProperties();
        // Names that were hidden stay hidden.
        if (deleting && headersEncrypted_ && !Password.empty()) props.emplace_back(L"he", text("on"));
        std::vector<const wchar_t*> names;
        std::vector<PROPVARIANT> values;
        for (auto& [name, value] : props) {
            // The names point into the strings of `props`, which must therefore outlive
            // SetProperties. The values are released once, through `values`, and those in `props`
            // must not be used after that.
            names.push_back(name.c_str());
            values.push_back(value);
        }
        if (!values.empty())
            setter->SetProperties(names.data(), values.data(), static_cast<std::uint32_t>(values.size()));
        for (auto& value : values) clearVariant(value);
    }
    // Counted before `kept` and `items` are moved away. With 3 kept entries and 2 new ones the
    // library sees 0 to 2 as kept and 3 to 4 as new.
    const auto count = static_cast<std::uint32_t>(kept.size() + items.size());
    ComPtr<TMyArchiveUpdateCallback> callback(
        new TMyArchiveUpdateCallback(this, existing.get(), std::move(kept), std::move(items), Password));
    int result = out->UpdateItems(writer.get(), count, callback.get());
    if (result == S_OK && cancel_) {
        // Cancel came after the library's last progress call: the new archive is not kept either.
        if (ErrCode != kUserCanceled) report(kUserCanceled, SZFileName);
        result = -1;
    }
    // Read now, because the callback is released on the next line.
    const bool inputFailed = callback->inputFailed();
    callback.reset();
    CreatedVolumes.clear();
    // The lock rides on the new file from the moment it replaces the archive.
    const int newLock = lock ? writer->duplicateFirst() : -1;
    // commit runs only if the library succeeded. The descriptor for the lock was duplicated
    // beforehand, so moveTo can carry the lock over to the new file without a gap.
    if (result == S_OK && writer->commit()) {
        if (lock) lock->moveTo(newLock);
        CreatedVolumes = writer->fileNames();
        // Volumes of an earlier, longer set would read as part of this one.
        if (volumeSize_ > 0 && !append)
            for (std::size_t k = CreatedVolumes.size() + 1;; ++k) {
                // After writing three volumes the search begins with number 4 and stops at the
                // first number that is missing or cannot be removed.
                const std::string stale = SZFileName + "." + volumeNumber(k);
                if (!platform::isFile(stale) || ::unlink(stale.c_str()) != 0) break;
            }
    } else {
        // The lock did not take over this descriptor, so it is closed here.
        if (newLock >= 0) ::close(newLock);
        // Half-written output never stays behind; the failure is reported unless it was a cancel
        // or a file to add (reported by name).
        LastError = writer->lastError();
        // Only a commit that met an existing file counts as a lost race; the library itself must
        // have succeeded.
        const bool raced = fresh && keepExistingEntries && result == S_OK && LastError == EEXIST;
        // A failed input file is grouped with a cancel because both have been reported, and a
        // further message would overwrite the code.
        const bool cancelled = cancel_ || ErrCode == kUserCanceled || inputFailed;
        writer->discard();
        if (raced) {
            // The references go before the archive is closed, so the second round starts with no
            // writer or handler reference left over from this one.
            writer.reset();
            existing.reset();
            out.reset();
            closeArchive();
            return kRetryAsUpdate;
        }
        // An error number of 0 means the writer had no trouble and the library gave up by itself,
        // which gets the other code.
        if (!cancelled) reportSystem(LastError != 0 ? kCouldNotWriteFile : kCouldNotCreateFile, LastError, SZFileName);
        // The library succeeded but commit did not; 0 would tell the caller that the archive was
        // written.
        if (result == S_OK) result = -1;
    }
    writer.reset();
    existing.reset();
    out.reset();
    closeArchive();
    return result;
}

std::vector<std::uint32_t> TSevenZip::entriesWithout(IInArchive* archive, const std::vector<std::string>& removed,
                                                     std::string& missing) {
    // Returns the entries that survive the removal. `missing` receives the first name that matched
    // nothing, and the caller then drops the result and changes nothing.
    std::uint32_t count = 0;
    archive->GetNumberOfItems(&count);
    std::vector<std::string> paths;
    for (std::uint32_t i = 0; i < count; ++i) paths.push_back(itemText(archive, i, kpidPath));
    // Marking instead of erasing lets names overlap or repeat, and keeps numeric indices tied to
    // the original archive.
    std::vector<bool> drop(count, false);
    for (const auto& name : removed) {
        const std::string wanted = withoutTrailingSeparator(name);
        bool found = false;
        for (std::uint32_t i = 0; i < count; ++i) {
            // A folder goes with everything below it.
            const std::string& path = paths[i];
            // The character after the match must be a separator: "docs" removes "docs" and
            // "docs/a.txt" but not "docs2/b.txt". Case counts here.
            if (path == wanted || (path.size() > wanted.size() && common::startsWith(path, wanted) &&
                                   common::isSeparator(path[wanted.size()]))) {
                drop[i] = true;
                found = true;
            }
        }
        // A number is tried as an index only when no entry has that name, so with a file called
        // "7" in the archive, "7" removes that file and not entry 7.
        if (!found && isWholeNumber(name) && std::stoll(name) < static_cast<std::int64_t>(count)) {
            drop[static_cast<std::size_t>(std::stoll(name))] = true;
            found = true;
        }
        if (!found && missing.empty()) missing = name;
    }
    std::vector<std::uint32_t> kept;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!drop[i]) kept.push_back(i);
    return kept;
}

} // namespace hatch
