#pragma once
// Every text the KEL and DUN engines show, byte for byte as the program shows them (odd spellings and
// double spaces included). One row per situation; the two engines differ only where their wording does.
#include "formats/container.h"

#include <string>
#include <string_view>

namespace formats {

/// Wordings that differ between the KEL engine (`ModKEL2ND`) and the DUN engine (`ModBinder`).
struct EngineMessages {
    // Opening.
    std::string_view notOwnKind;      // trailer mismatch
    std::string_view invalidPassword; // wrong password or prompt cancelled
    std::string_view errorPrefix;     // any other opening failure, followed by the description
    // Extraction.
    std::string_view allReadOnlySuffix;   // ExtractAll: target + this
    std::string_view allExtracted;        // ExtractAll done
    std::string_view entryReadOnlySuffix; // ExtractEntry: folder + this
    std::string_view entryExistsHead;     // ExtractEntry: head + path + tail
    std::string_view entryExistsTail;
    // Editing.
    std::string_view nameInArchiveHead; // head + name + tail
    std::string_view nameInArchiveTail;
    std::string_view addedHead; // head + path + tail
    std::string_view addedTail;
    std::string_view deleteQuestion;
};

const EngineMessages& messagesFor(Format format);

namespace msg {

// Titles.
inline constexpr std::string_view kTitleBramble = "Bramble";
inline constexpr std::string_view kTitleCaution = "Caution";
inline constexpr std::string_view kTitleError = "Error";
inline constexpr std::string_view kTitleArchiver = "Bramble Archiver";

// Busy window.
inline constexpr std::string_view kGettingInfo = "Getting Info..";
inline constexpr std::string_view kCompressing = "Compressing";
inline constexpr std::string_view kExtracting = "Extracting";

// Extraction (both engines).
inline constexpr std::string_view kExtractAllPasswordInvalid = "Password Invalid";
inline constexpr std::string_view kFailExtractAll = "Fail to extract -> \r\n"; // + description
inline constexpr std::string_view kNothingExtracted = "No files were extracted.";
inline constexpr std::string_view kSomeNotExtracted = "Some entries were not extracted.";
inline constexpr std::string_view kFailExtractEntryHead = "Fail to extract [";    // + file name
inline constexpr std::string_view kFailExtractEntryTail = "] -> \r\n";            // + description
inline constexpr std::string_view kLastFileSize = "Last file size : ";
inline constexpr std::string_view kNewFileSizeEntry = "New file size : ";
inline constexpr std::string_view kViewerErrorHead = "The following error is  "; // + number + " : " + description
inline constexpr std::string_view kNotepadMissing = "Bramble cant found notepad in your system !";
// Double-click on an entry the desktop has no application for.
inline constexpr std::string_view kNoApplicationHead = "No application on this desktop opens [ ";
inline constexpr std::string_view kNoApplicationTail = " ]. Extract it and open it with a program of your choice.";
inline constexpr std::string_view kWrongPasswordLog = "[Wrong]";

// Entries refused or damaged during extraction (the others are still extracted).
inline constexpr std::string_view kUnsafeNameHead = "Entry [";
inline constexpr std::string_view kUnsafeNameTail =
    "] was not extracted: its name points outside the target folder.";
inline constexpr std::string_view kRefusedMiddle = "] was not extracted: "; // + reason + "."
inline constexpr std::string_view kDamagedHead = "Entry [";
inline constexpr std::string_view kDamagedTail = "] is damaged and was not extracted.";
inline constexpr std::string_view kNoHeader = "The archive has no header";
inline constexpr std::string_view kEntryNotFound = "The entry is not in the archive";
inline constexpr std::string_view kSizesBeyondData = "The header names more data than the archive holds";

// File helpers.
inline constexpr std::string_view kOverwriteHead = "File [";
inline constexpr std::string_view kOverwriteTail = "] is already exist !. Do you want to overwrite ?";
inline constexpr std::string_view kOldFileSize = "Old file size : ";
inline constexpr std::string_view kNewFileSize = "New file size : ";
inline constexpr std::string_view kReplaceArchiveHead = "File : [ ";
inline constexpr std::string_view kReplaceArchiveTail = " ] is already exist !, do you want to overwrite ?";
inline constexpr std::string_view kCancelNewFile = "Cancel to create new file !!";
inline constexpr std::string_view kAlreadyListedHead = "File [ ";
inline constexpr std::string_view kAlreadyListedTail =
    " ] already exist in list ! - two same files  is not allowed in one folder !";
inline constexpr std::string_view kEnumerateError = "Error while enumerating path !";

// Creation and editing (both engines).
inline constexpr std::string_view kCancelCreateLog = "Cancel to create Bramble archive !!";
inline constexpr std::string_view kCreateErrorPrefix = "Error :";
inline constexpr std::string_view kOneEntryLeft = "Archive contain one file !! ";
inline constexpr std::string_view kDeleteLastQuestion =
    "Archive Contain one file . If You Delete File , Archive will deleted";
inline constexpr std::string_view kDeletedHead = "file [";
inline constexpr std::string_view kDeletedTail = "] deleted sucessfully !";

// Test Archive.
inline constexpr std::string_view kTestOk = "No error found in archive !";
inline constexpr std::string_view kTestCorrupt = "Archive format is error !, maybe some data is corrupted.";

} // namespace msg

} // namespace formats
