#pragma once
// The antivirus control the scanner asks: a fingerprint of a file and three checks. `Vigil` is the
// engine of this program; the scanner works with any `AntivirusControl`, or with none.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scan {

/// One file's content shown to a control piece by piece, as an archive entry is unpacked (no copy
/// on disk), then asked about: the answers of the control's calls of the same names.
class ContentChecks {
public:
    virtual ~ContentChecks() = default;
    /// The next piece; `whole` when this single piece is the entire content.
    virtual void feed(std::string_view piece, bool whole) = 0;
    virtual std::optional<std::string> fingerprint(int method) = 0;
    virtual int checkAlman() = 0;
    virtual int checkScript() = 0;
};

/// The content checks a caller will ask for; the others need not be worked out.
struct ContentWanted {
    bool fingerprint = true;
    bool alman = true;
    bool script = true;
};

/// The four calls of the control, each with the path of the extracted copy.
class AntivirusControl {
public:
    virtual ~AntivirusControl() = default;
    /// The fingerprint text (upper-case hex, 7 to 16 digits); nullopt when the file cannot be read.
    virtual std::optional<std::string> fingerprint(const std::filesystem::path& file, int method) = 0;
    /// -1 when the file is a Windows program infected by an appending file infector (the Alman family).
    virtual int checkAlman(const std::filesystem::path& file) = 0;
    /// Non-zero when the file is a self-copying or mass-mailing script.
    virtual int checkScript(const std::filesystem::path& file) = 0;
    /// -1 when the file name hides a program behind a document, picture or archive extension.
    virtual int checkDoubleExtension(const std::filesystem::path& file) = 0;
    /// Checks of content fed as it is unpacked; nullptr when the control reads only files (the
    /// scanner then extracts a copy for it).
    virtual std::unique_ptr<ContentChecks> watchContent(ContentWanted) { return nullptr; }
};

/// The method number the scanner passes with every fingerprint request.
inline constexpr int kFingerprintMethod = 202;

/// Our engine. Every rule reads the file in pieces, or watches the content go by; nothing is loaded
/// whole and the content is read once for all rules.
///
/// Fingerprint (method 202): the first 16 hex digits, upper case, of the SHA-256 of the whole
///   content (through libcrypto, loaded on first use). Any other method number gives no fingerprint.
/// Alman: a PE program ("MZ", then "PE\0\0" at the offset in 0x3C) whose entry point lies in the
///   last section of its section table while that section is both writable and executable, or
///   whose entry point lies at or past the end of the image (SizeOfImage). Appending infectors
///   grow the last section and move the entry point into it.
/// Script: text content (no NUL byte in its first 4 KiB) that creates objects (CreateObject,
///   GetObject or ActiveXObject) and holds at least two of the constructs of `kScriptConstructs`
///   (compared without regard to case). The answer is the number of constructs found.
/// Double extension: the file name ends in an executable extension and the rest of the name,
///   with trailing blanks and dots removed, ends in a document, picture or archive extension
///   ("photo.jpg.exe", "readme.txt      .scr").
class Vigil final : public AntivirusControl {
public:
    std::optional<std::string> fingerprint(const std::filesystem::path& file, int method) override;
    int checkAlman(const std::filesystem::path& file) override;
    int checkScript(const std::filesystem::path& file) override;
    int checkDoubleExtension(const std::filesystem::path& file) override;
    std::unique_ptr<ContentChecks> watchContent(ContentWanted wanted) override;

    /// True when libcrypto could be loaded (without it there is no fingerprint).
    static bool fingerprintAvailable();
};

/// The script constructs, lower case: self-copying (the script's own path, file copies, the
/// startup registry), and mass-mailing (Outlook, its address books, attachments).
inline constexpr std::string_view kScriptConstructs[] = {
    "scripting.filesystemobject", // file access
    "wscript.scriptfullname",     // the script's own path
    "copyfile",                   // copying a file (itself)
    "regwrite",                   // writing the registry (start with Windows)
    "outlook.application",        // driving the mail program
    "getnamespace(\"mapi\")",     // its message store
    "addresslists",               // its address books
    "attachments.add",            // a mail attachment
};

/// The extension lists of the double-extension rule (lower case, without the dot).
inline constexpr std::string_view kExecutableExtensions[] = {"exe", "pif", "scr", "com", "bat", "cmd", "vbs", "js"};
inline constexpr std::string_view kDocumentExtensions[] = {
    "txt", "doc", "docx", "rtf", "pdf", "xls", "xlsx", "ppt", "pptx", "htm", "html", "odt",
    "jpg", "jpeg", "gif", "png", "bmp", "tif", "tiff", "ico",
    "zip", "rar", "7z", "gz", "tar", "kel", "dun", "mp3", "avi", "mpg", "wav"};

} // namespace scan
