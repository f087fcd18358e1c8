#pragma once
// `QIKxwv`: the RAR library wrapper. Three methods (list, test, extract) over the UnRAR interface,
// reporting through events; no display, no dialogs. Every call opens the archive, works through
// it and closes it again.
//
// Extraction never lets the library write: it tests each entry and takes the unpacked data from
// the UCM_PROCESSDATA callback, writing it below the destination through platform::SafeFolder, so
// a symbolic link already in the destination (or made by an earlier entry) is never followed.
#include "platform/safe_write.h"
#include "rar/unrar.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rar {

/// The library's callback; `userData` is the `QIKxwv` instance.
int RarLibraryCallback(unsigned msg, LPARAM userData, LPARAM p1, LPARAM p2); // NOLINT(readability-identifier-naming)

/// Modes of the core loop; any other number is refused with "Unknown extracion mode" (5002).
enum RarMode : int { kRarList = 0, kRarTest = 1, kRarExtract = 2 };

class QIKxwv { // NOLINT(readability-identifier-naming): fixed name
public:
    explicit QIKxwv(const UnrarLibrary& library = unrarLibrary());
    ~QIKxwv();
    QIKxwv(const QIKxwv&) = delete;
    QIKxwv& operator=(const QIKxwv&) = delete;

    // ---- events, in their order ----
    std::function<void(const std::string& archivePath, const std::string& message, int number)> OpenError;
    std::function<void(const std::string& entryName, const std::string& message, int number)> ProcessError;
    std::function<void(const std::string& archivePath, const std::string& message, int number)> CommentError;
    std::function<void(const std::string& comment, const std::string& archivePath)> CommentFound;
    /// `fileTime`: the entry's modification time (seconds since 1970, UTC); `attributes`: Windows
    /// attribute bits (1 read-only, 2 hidden, 4 system, 16 folder, 32 archive), converted from the
    /// Unix mode for archives made on Unix.
    std::function<void(const std::string& name, double fileSize, std::time_t fileTime, int majorVersion,
                       int minorVersion, int packingMethod, std::uint32_t fileAttributes)>
        ProcessingFile;
    std::function<void(bool& continueOn, const std::string& nextVolume)> NextVolumne; // NOLINT: fixed spelling
    std::function<void(std::string& newName, const std::string& missingVolume)> MissingFile;
    std::function<void(std::string& newPassword)> MissingPassword;
    /// An encrypted entry failed with the password given to the call (and with every other one given
    /// since): the password of its own to try, asked by its name; empty names it as failed and the
    /// work goes on with the next entry.
    std::function<std::string(const std::string& entryName)> EntryPassword;
    std::function<void(double fileSize, double bytesExtracted)> Progress;
    /// Asked as data comes: true stops the call (the user's Cancel); `stopped` then tells.
    std::function<bool()> StopRequested;
    bool stopped() const { return stopped_; }
    /// A file (or link) lies at the place of the entry being extracted: true replaces it, false
    /// keeps it and passes the entry over. Without a handler the file is replaced. Asked once per
    /// place until `forgetPlaces`: a second pass (with a password) neither asks about the files the
    /// first one made nor replaces those the user kept.
    std::function<bool(const std::string& path, std::uint64_t oldBytes, std::uint64_t newBytes)> ReplaceFile;
    void forgetPlaces() { decided_.clear(); }
    /// When set, only the entries it answers true for are extracted or tested; the others are
    /// passed over without a word (a selection of names).
    std::function<bool(const std::string& name)> Selected;
    /// Of the last extraction: the files (and links) met, and those kept at the user's word.
    int filesMet() const { return filesMet_; }
    int filesKept() const { return filesKept_; }

    // ---- members ----
    bool RequiredPassword() const { return requiredPassword_; }          // NOLINT: fixed name
    int intProgressSteps = 4;                                           // NOLINT: fixed name
    const std::string& strLastErrorMsg() const { return lastErrorMsg_; } // NOLINT: fixed name
    /// Number, entry and detail ("a symbolic link is in its path (docs)", "No space left on
    /// device"; may be empty) of the last reported error.
    int lastErrorNumber() const { return lastErrorNumber_; }
    const std::string& lastErrorEntry() const { return lastErrorEntry_; }
    const std::string& lastErrorDetail() const { return lastErrorDetail_; }
    /// Whether the last failure may come from a missing or wrong password (so asking for one helps).
    bool failureMayBePassword() const;

    // ---- methods ----
    bool ListRarFiles(const std::string& archivePath, std::vector<std::string>& names, // NOLINT: fixed name
                      const std::string& password);
    bool TestRarFiles(const std::string& archivePath, const std::string& password);   // NOLINT: fixed name
    bool ExtractRarFiles(const std::string& archivePath, const std::string& destination, // NOLINT: fixed name
                         const std::string& password);
    static double LongToUnsigned(std::int32_t value);                                  // NOLINT: fixed name

    /// The core of the three methods; `mode` is a `RarMode` (anything else fails with 5002).
    bool processArchive(int mode, const std::string& archivePath, const std::string& destination,
                        const std::string& password, std::vector<std::string>* names);

    /// The header of the entry being processed (valid during the events of that entry), for fronts
    /// that show more than the events carry (packed size, CRC, flags).
    const RARHeaderDataEx* currentHeader() const { return header_; }
    /// Where the library entry points came from ("libarchive" or the libunrar file).
    const std::string& libraryOrigin() const { return library_->origin; }

private:
    friend int RarLibraryCallback(unsigned msg, LPARAM userData, LPARAM p1, LPARAM p2);
    struct Output;
    struct EntryStatus {
        int number = ERAR_SUCCESS;
        std::string name, detail;
    };
    int onChangeVolume(char* name, long mode);
    int onProcessData(const char* data, long bytes);
    std::string passwordAnswer();
    // Extraction: make the entry's place before the library tests it, finish it after.
    platform::SafePathError prepareEntry(const RARHeaderDataEx& header, const std::string& name);
    platform::SafePathError finishLink(const RARHeaderDataEx& header, const std::string& name,
                                       const wchar_t* redirName);
    platform::SafePathError copyEntry(const RARHeaderDataEx& header, const std::string& name, const wchar_t* source);
    EntryStatus finishFile();
    void finishFolders();
    void report(const std::function<void(const std::string&, const std::string&, int)>& event,
                const std::string& subject, const std::string& message, int number, std::string detail = {});

    const UnrarLibrary* library_;
    bool requiredPassword_ = false;
    std::string givenPassword_; // during a call: answers the library's question while opening
    std::string lastErrorMsg_, lastErrorEntry_, lastErrorDetail_;
    int lastErrorNumber_ = 0;
    // Of the last call: whether its failing entry was encrypted, the headers were, a password was
    // given or asked for, an entry was reached.
    bool lastEntryEncrypted_ = false, encryptedHeaders_ = false, passwordInvolved_ = false, entryReached_ = false;
    std::unique_ptr<Output> output_; // during an extraction
    std::map<std::string, bool> decided_; // entry name: made or replaced (true), kept (false)
    int filesMet_ = 0, filesKept_ = 0;
    bool stopped_ = false;
    double currentFileSize_ = 0;
    double bytesDone_ = 0;
    int lastPercent_ = 0;
    const RARHeaderDataEx* header_ = nullptr;
};

/// Message texts of the library's error numbers, by where they arose.
std::string openErrorText(int number);
std::string commentErrorText(int number);
std::string processErrorText(int number, bool requiredPassword);
/// What the libarchive implementation says of encrypted archives (ERAR_CANNOT_DECRYPT).
inline constexpr std::string_view kCannotDecryptText =
    "The RAR support in use (libarchive) cannot decrypt encrypted RAR archives; the UnRAR library "
    "(Debian package libunrar5) can.";
/// "the UnRAR library (libunrar.so.5)" or "libarchive (cannot decrypt)": what --version and the
/// about window name.
std::string rarLibraryDescription(const UnrarLibrary& library = unrarLibrary());

/// The targets of an archive's symbolic links by entry number (from 0, parts in later volumes not
/// counted) as our own implementation reads them: RAR 4 keeps a target as the entry's data, which
/// the library neither lists nor gives out.
std::map<std::size_t, std::string> builtinLinkTargets(const std::string& archivePath);
/// Windows attribute bits of a header's FileAttr (Unix mode when HostOS is Unix).
std::uint32_t windowsAttributes(unsigned hostOs, unsigned fileAttr);
/// Modification time of a header: its exact time when the library gives one, else its DOS time.
std::time_t headerTime(const RARHeaderDataEx& header);
/// The same with its fraction (100 ns steps; none for a DOS time).
platform::FileTime headerFileTime(const RARHeaderDataEx& header);
/// What an extracted entry gets: the stored mode of an archive made on Unix, and the time.
platform::FileMeta headerMeta(const RARHeaderDataEx& header);

} // namespace rar
