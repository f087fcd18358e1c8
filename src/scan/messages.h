/*
 * Fixed texts for the scan windows, the options panel and the message boxes, held as compile-time
 * constants. kNone also takes part in the logic: markRow turns a row red when its result differs
 * from it. The two progress texts are halves that progressText joins around a number.
 */
#pragma once
// Every text the scanner and its windows show, byte for byte (odd spacing kept).
#include <string_view>

namespace scan::msg {

// Menu checks of the main window.
inline constexpr std::string_view kTitleNotSupport = "Not Support";
inline constexpr std::string_view kOwnFormatsOnly = "This feature for KeL or DuN Archive only!!!";
inline constexpr std::string_view kTitleOpenFirst = "Open First";
inline constexpr std::string_view kOpenFirstScan = "Please Open Archive First....!!!";
// Differs from kOpenFirstScan only in upper and lower case; menuCheck picks one of the two by its
// external argument.
inline constexpr std::string_view kOpenFirstExternal = "Please open archive first....!!!";

// The built-in scan window.
inline constexpr std::string_view kScanCaption = "Bramble AntiVirus (Powered By Vigil)";
inline constexpr std::string_view kTitleBramble = "Bramble";
inline constexpr std::string_view kNoArchive = "Please open DuN archive first to be scanned !";
inline constexpr std::string_view kScanFinished = "Scan Finished , Please View in Right ListView ";
inline constexpr std::string_view kProgressHead = "Progress . . [ ";
inline constexpr std::string_view kProgressTail = " % ]";
// The column's heading; the unqualified kVirusColumn in scanner.cpp is its index.
inline constexpr std::string_view kVirusColumn = "Virus";
inline constexpr std::string_view kNone = "None";

// Options (check boxes of the Config panel).
inline constexpr std::string_view kOptionSizeFilter = "Enable filtering file  [<10mb]";
// This option gates the last two checks of runChain, the script check and the double extension.
inline constexpr std::string_view kOptionUnknown = "Enable suspect unknown virus";
inline constexpr std::string_view kOptionDoc = "Enable suspect infected *.doc";
inline constexpr std::string_view kOptionExe = "Enable suspect infected *.exe";
inline constexpr std::string_view kOptionExternal = "Read external database";

// Names the heuristic checks give.
inline constexpr std::string_view kAlman = "Infected By Alman.A/B";
inline constexpr std::string_view kDoc8 = "Infected Doc8";
inline constexpr std::string_view kMalscript = "VBS Malscript";
inline constexpr std::string_view kDoubleExtension = "Double Extension";

// The external-scan window.
inline constexpr std::string_view kExternalCaption = "Scan Archive";
inline constexpr std::string_view kSelectAntivirusTitle = "Select Antivirus";
// splitArguments strips the quotes and leaves the single argument %f, which the folder then
// replaces.
inline constexpr std::string_view kDefaultParameter = "\"%f\"";
inline constexpr std::string_view kNotAProgramTail = " is not a program that can be run.";
inline constexpr std::string_view kBadParameter = "The parameter text has an unmatched quote.";

} // namespace scan::msg
