#pragma once
// Path splitting of `Module1`: works on entry names ("docs\a.txt") and native paths alike;
// "\" and "/" both separate components.
#include <string>
#include <string_view>

namespace common {

inline bool isSeparator(char c) { return c == '\\' || c == '/'; }

/// Text after the last separator (the whole text when it has none).
std::string FileNamePart(std::string_view path);
/// Text up to and including the last separator (empty when it has none).
std::string FolderPart(std::string_view path);
/// FileNamePart up to its first "." ("report.final.txt" gives "report").
std::string BaseNamePart(std::string_view path);
/// From the last nine characters, the text after the last "."; "folder" when they hold none.
std::string ExtensionPart(std::string_view name);
/// The type column: extension + " file" ("txt file", "folder file").
std::string TypeText(std::string_view extension);
/// Adds a trailing "/" to a native path when missing (the native form of WithBackslash).
std::string WithSeparator(std::string_view path);
/// Entry name with "\" between folders to a relative native path with "/".
std::string entryToNative(std::string_view entryName);
/// Native relative path to an entry name with "\".
std::string nativeToEntry(std::string_view nativePath);

} // namespace common
