/*
 * Holds the window's fixed texts as compile-time views of string literals, shared by every source
 * file that includes them. Some are whole messages; others are pieces that the caller joins with a
 * path or name, so their leading and trailing spaces and open brackets count. Dialog filters put a
 * label before the bar and the patterns after it. Odd spelling and punctuation belong to the texts
 * and must survive edits.
 */
#pragma once
// Texts the window shows itself, byte for byte as the program has always shown them.
#include <string_view>

namespace window::msg {

inline constexpr std::string_view kTitle = "Bramble";
inline constexpr std::string_view kCaptionPrefix = "Bramble >>>> ";
inline constexpr std::string_view kNewCaptionPrefix = "Bramble - [";

// This text and the next two differ only in capitals and closing punctuation, so merging them
// would change what some commands show.
inline constexpr std::string_view kOpenFirst = "Please Open Archive First...";
inline constexpr std::string_view kOpenFirstBeside = "Please Open Archive First!!!";
inline constexpr std::string_view kOpenFirstBesideAll = "Please open archive first!!!";
inline constexpr std::string_view kEmptyTitle = "EMPTY";

inline constexpr std::string_view kOpenTitle = "Open Archive";
// Patterns are parted by semicolons. A split archive needs its full ending here, since "*.zip"
// does not match "a.zip.001".
inline constexpr std::string_view kOpenFilter =
    "All Archive|*.kel;*.dun;*.rar;*.zip;*.z01;*.zip.001;*.gz;*.tgz;*.tar;*.arc;*.arj;*.cab;*.lzh;*.lha";
inline constexpr std::string_view kPathOneFile = "Select path to extract file !";
inline constexpr std::string_view kPathAllFiles = "Select path to extract file(s) !";
inline constexpr std::string_view kSelectLocation = "Select Location :";
inline constexpr std::string_view kNotAnArchive = "not an archive of a known kind";
inline constexpr std::string_view kUnknownOrDamaged = "The Archive Is Either In Unkown Format or Damaged";

inline constexpr std::string_view kCommentNotFound = "Comment Not Found!!";
inline constexpr std::string_view kCommentNotFoundPane = "Comment Not Found..";
inline constexpr std::string_view kCommentCaption = "Comment >>>> ";

inline constexpr std::string_view kAddFilesFilter = "All file|*.*";
inline constexpr std::string_view kDeleteQuestionKel = "Are you sure to delete ?";
inline constexpr std::string_view kDeleteQuestionDun = "Are You Sure To Delete?";
inline constexpr std::string_view kDeleteLastEntry =
    "Archive Contain one file . If You Delete File , Archive will deleted";
inline constexpr std::string_view kTestOk = "No error found in archive !";
inline constexpr std::string_view kTestFailed = "Archive format is error !, maybe some data is corrupted.";

inline constexpr std::string_view kConvertVavQuestion = "Are you sure to convert archive to VAV?";
inline constexpr std::string_view kConvertVavDone = "Converting to  VAV sucessfully !";
inline constexpr std::string_view kConvertKelQuestion = "Are you sure to convert archive to KEL INSTALLER?";
inline constexpr std::string_view kConvertKelDone = "Converting to KEL INSTALLER sucessfully !";
inline constexpr std::string_view kConverting = "Converting!";

inline constexpr std::string_view kPictureCaption = "Bramble Picture Viewer - [";
// Upper-case endings of three letters, without dots and parted by single spaces. "PEG" is what the
// last three letters of "JPEG" give, so an added ending has to keep to three letters as well.
inline constexpr std::string_view kPictureExtensions = "JPG BMP GIF PEG TIF WMF ICO";

// New-archive dialogs.
inline constexpr std::string_view kAddFilesFirst = "Please Add Files To Archive!!";
// Unlike kAddFilesFilter this one has spaces around the bar, so splitting it there leaves a
// pattern with a leading space.
inline constexpr std::string_view kSingleFileFilter = "All Files | *.*";
// The tail of a message: the caller puts the opening bracket and the folder in front of it.
inline constexpr std::string_view kFolderAdded = " ] has been added !";
inline constexpr std::string_view kCaution = "Caution";
inline constexpr std::string_view kEnumerateError = "Error while enumerating path !";
inline constexpr std::string_view kEnumerateTitle = "Bramble Archiver";
inline constexpr std::string_view kKelFilter = "KEL Archive|*.kel";
inline constexpr std::string_view kDunFilter = "DUN Archive|*.dun";
inline constexpr std::string_view kTextFilter = "Text File|*.txt";
inline constexpr std::string_view kInstallerLabel = "Location KeL Installer :";

inline constexpr std::string_view kIdleStatus = "Oakhurst";
inline constexpr std::string_view kCredit = "Bramble >>> Simple Archiver by Oakhurst";

} // namespace window::msg
