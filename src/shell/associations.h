#pragma once
// Bramble as the handler of its own archive types and, on request, of ZIP, GZ, TGZ, TAR and RAR
// files, kept in the registry store as the file-type keys, open commands and context-menu entries.
#include "platform/registry_store.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

/// The program that the registered commands start: `bramble` in the program's folder.
std::filesystem::path programFile();

/// The registered command for switch `letter`: the program's path in quotation marks, " /",
/// the letter and " %1" ("/usr/bin/bramble" /U %1).
std::string commandLine(const std::filesystem::path& program, char letter);

/// The five optional associations, as the boxes of the Configuration window show them.
enum class Foreign { Zip, Rar, Gz, Tgz, Tar };
inline constexpr std::size_t kForeignCount = 5;

struct ForeignType {
    Foreign id;
    std::string_view box;     // caption of the check box
    std::string_view typeKey; // empty for RAR (it borrows "WinRAR")
    std::string_view extension;
    char letter;              // switch of the open command
};
/// In the order the associations are applied: ZIP, RAR, GZ, TGZ, TAR.
extern const std::array<ForeignType, kForeignCount> kForeignTypes;

struct AssociationState {
    std::array<bool, kForeignCount> checked{}; // indexed by Foreign
    bool& operator[](Foreign f) { return checked[static_cast<std::size_t>(f)]; }
    bool operator[](Foreign f) const { return checked[static_cast<std::size_t>(f)]; }
    bool operator==(const AssociationState&) const = default;
};

inline constexpr std::string_view kRarCommandKey = "WinRAR\\shell\\Open\\command";

// NOLINTBEGIN(readability-identifier-naming): fixed names
/// The own types, the folder menus and the extract menus, in the order of every start.
void RegisterOwnTypes(platform::RegistryStore& store, const std::filesystem::path& program);
/// Which of the five types are associated with the program now.
AssociationState ReadAssociationState(const platform::RegistryStore& store, const std::filesystem::path& program);
/// Registers or removes each type by its box; of RAR only our own command is ever removed.
void ApplyAssociations(platform::RegistryStore& store, const std::filesystem::path& program,
                       const AssociationState& boxes);
// NOLINTEND(readability-identifier-naming)

} // namespace shell
