#pragma once
// The state and rules of the new-archive dialogs `frArchive2` (KEL) and `frArchive` (DUN),
// without widgets: the three lists, the save path, compression, password, comment and the
// installer options. The Qt dialog shows this and forwards its controls here.
#include "common/interaction.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace window {

/// A kind of archive the dialogs make: the dialog's own (KEL or DUN), or one other programs read.
struct ArchiveKind {
    std::string label;                 // as the kind list shows it
    std::vector<std::string> suffixes; // the first is given to a name typed without one
    bool level = true, password = false, comment = false, volumes = false;
};

struct NewArchiveModel {
    explicit NewArchiveModel(bool isDun) : dun(isDun) {}

    bool dun = false;
    int kind = 0;                     // index in kinds(); 0 is the dialog's own format
    std::vector<std::string> picked;  // every file and folder added, full paths, in order

    std::vector<std::string> lstFile;   // full path of every file, archive order
    std::vector<std::string> lstDir;    // base folder per file (trailing "/")
    std::vector<std::string> lstDirAdd; // visible list: single file names and folder paths

    std::string txtPath;                 // save path
    std::vector<std::string> pathHistory; // `txtPath`'s drop-down list
    std::string cbComp = "Standard";

    bool addPassword = false; // "Add Password": enables the password frame
    bool showPassword = false;
    std::string txtPass;
    std::string txtDest; // comment
    std::string txtLoad; // path of the loaded comment file

    bool kelx = false;            // KEL: "Convert Archive to KeL Installer"
    std::string installerDataPath; // KEL: folder + "/Data.dat" while `kelx` is set
    std::string installerFolder;
    bool ckConv = false;          // DUN: "Convert Archive to VAV"
    std::int32_t volumeBytes = 0; // 7z: the size of each volume (0: one file)
    bool encryptNames = false;    // 7z with a password: the names encrypted too (headers)

    /// "Single File": asks for a file; false when nothing was added.
    bool addSingleFile(common::Interaction& ui);
    /// The rules of "Single File" for a chosen path.
    bool addSingleFilePath(const std::string& path, common::Interaction& ui);
    /// "By Folder": asks for a folder.
    bool addByFolder(common::Interaction& ui);
    /// Adds a folder like "By Folder", without the duplicate-folder test and without asking.
    void AddFolderToList(const std::string& folder, common::Interaction& ui); // NOLINT: fixed name
    /// "Reset": empties the three lists.
    void reset();

    /// Save-path "Browse"; false when cancelled. A name typed without an extension gets the format's.
    bool browseSavePath(common::Interaction& ui);
    /// The save path "Add to" gives for `folder`: beside it, named after it, with the format's extension
    /// (a trailing separator does not put it inside the folder).
    void saveBesideFolder(const std::string& folder);
    /// ".kel" or ".dun", else the chosen kind's suffix.
    std::string_view extension() const {
        if (kind == 0) return dun ? ".dun" : ".kel";
        return currentKind().suffixes[0];
    }
    /// The dialog's own format first, then the kinds other programs read.
    const std::vector<ArchiveKind>& kinds() const;
    const ArchiveKind& currentKind() const { return kinds()[static_cast<std::size_t>(kind)]; }
    /// True while the kind listed as `label` ("ZIP", "7z" ...) is chosen.
    bool isKind(std::string_view label) const { return currentKind().label == label; }
    /// Chooses the kind listed as `label`; false when the dialog offers none of that name.
    bool setKindNamed(std::string_view label);
    bool ownKind() const { return kind == 0; }
    /// Whether "Encrypt file names" applies: 7z, a password being given.
    bool namesEncryptable() const { return isKind("7z") && addPassword; }
    /// Chooses a kind; a save path with the old kind's suffix gets the new one's.
    void setKind(int index);
    /// Comment "Browse": loads a text file into the comment.
    bool loadComment(common::Interaction& ui);
    /// Checking or unchecking `kelx` (asks for the installer folder when checked).
    void setKelx(bool checked, common::Interaction& ui);
    /// "Add Password" unchecked empties the password.
    void setAddPassword(bool checked);
    /// Typed text in the compression box: only the five list values stand, anything else is "Standard".
    void setCompressionText(const std::string& text);

    /// `lblStat` for the current password.
    std::string strengthText() const;
    /// The tool tip of `lstDirAdd` after a click on `line`.
    static std::string toolTipFor(const std::string& line);
    static const std::vector<std::string>& compressionChoices();
};

/// `lblStat` for a password of `length` characters.
std::string passwordStrength(std::size_t length);

} // namespace window
