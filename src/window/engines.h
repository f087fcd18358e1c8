#pragma once
// The window's view of the engines it drives. Every command picks one of these by the kind text
// `TF`; the bridge (engine_bridge.cpp) routes each call to the formats, readers and rar layers.
// Tests substitute recording fakes where a real archive is not the point.
#include "common/interaction.h"
#include "common/window_model.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace window {

/// What a new-archive dialog hands to the creation engine.
struct CreateRequest {
    bool dun = false;
    std::vector<std::string> files;  // `lstFile`: full paths, in archive order
    std::vector<std::string> bases;  // `lstDir`: base folder (with trailing separator) per file
    std::string archivePath;
    std::string compression = "Standard"; // text of `cbComp`
    std::string password;                  // `txtPass`; fewer than two characters means none
    std::string comment;                   // `txtDest`
    bool convertToVav = false;             // DUN `ckConv`
};

/// One own-format engine (`ModKEL2ND` or `ModBinder`).
class OwnEngine {
public:
    virtual ~OwnEngine() = default;
    virtual void OpenArchive(common::WindowModel& model, const std::string& path, common::Interaction& ui) = 0;
    virtual void ExtractAll(common::WindowModel& model, const std::string& archive, const std::string& target,
                            common::Interaction& ui) = 0;
    /// True when the entry was written.
    virtual bool ExtractEntry(common::WindowModel& model, const std::string& entry, const std::string& outputName,
                              const std::string& folder, bool ask, common::Interaction& ui) = 0;
    virtual void OpenEntry(common::WindowModel& model, const std::string& entry, common::Interaction& ui) = 0;
    virtual void ViewEntry(common::WindowModel& model, const std::string& entry, common::Interaction& ui) = 0;
    virtual void EditEntryInNotepad(common::WindowModel& model, const std::string& entry,
                                    common::Interaction& ui) = 0;
    virtual void AddFileToArchive(common::WindowModel& model, const std::string& file, const std::string& archive,
                                  int level, common::Interaction& ui) = 0;
    virtual void DeleteEntry(common::WindowModel& model, const std::string& entry, const std::string& archive,
                             common::Interaction& ui) = 0;
    /// The files added in one rewrite: all of them or none; each under `names[i]` when names are
    /// given, else under its file name.
    virtual void AddFilesToArchive(common::WindowModel& model, const std::vector<std::string>& files,
                                   const std::string& archive, int level, common::Interaction& ui,
                                   const std::vector<std::string>& names = {}) = 0;
    /// The entries removed in one rewrite: all of them or none.
    virtual void DeleteEntries(common::WindowModel& model, const std::vector<std::string>& entries,
                               const std::string& archive, common::Interaction& ui) = 0;
    /// The archive removed (its last entry deleted); false after saying what failed.
    virtual bool DeleteArchive(common::WindowModel& model, const std::string& archive, common::Interaction& ui) = 0;
    virtual void CreateArchive(common::WindowModel& model, const CreateRequest& request, common::Interaction& ui) = 0;
};

class Engines {
public:
    virtual ~Engines() = default;
    /// "DUN" selects the DUN engine, every other kind the KEL engine.
    virtual OwnEngine& own(std::string_view kind) = 0;

    virtual void ListForeignArchive(common::WindowModel& model, const std::string& path, common::Interaction& ui) = 0;
    /// False when no reader knew the file listed last by `ListForeignArchive`.
    virtual bool ForeignArchiveKnown() const { return true; }
    /// The kind of the foreign archive listed last ("ZIP", "TAR", "TAR+GZIP", "7Z", "ISO9660" ...),
    /// empty when none is known.
    virtual std::string ForeignKindName() const { return {}; }
    virtual void ExtractForeignArchive(common::WindowModel& model, const std::string& destination,
                                       common::Interaction& ui) = 0;
    /// The selected rows of an extractable foreign archive.
    virtual void ExtractForeignSelection(common::WindowModel& model, const std::string& destination,
                                         common::Interaction& ui) = 0;

    virtual void ListRar(common::WindowModel& model, const std::string& path, common::Interaction& ui) = 0;
    virtual void ExtractRar(common::WindowModel& model, const std::string& path, const std::string& destination,
                            common::Interaction& ui) = 0;
    virtual void TestRar(common::WindowModel& model, const std::string& path, common::Interaction& ui) = 0;

    /// "Convert Archive": "DUN" makes the VAV self-extractor, any other kind the KEL installer folder;
    /// asks and reports through `ui`.
    virtual void ConvertArchive(common::WindowModel& model, std::string_view kind, const std::string& archive,
                                common::Interaction& ui) = 0;
    /// "Test Archive" of the own formats: true when the trailer matches and every entry unpacks to its size and CRC.
    /// The busy window in `ui` counts the entries; its Cancel stops the check (then false, no word).
    virtual bool CheckCrcTrailer(const std::string& archive, common::Interaction& ui) = 0;
    /// "Test Archive" of a foreign archive listed last: every entry decoded into nothing, reported
    /// through `ui`.
    virtual void TestForeignArchive(common::WindowModel& model, common::Interaction& ui) = 0;
    /// Copies the installer program into `folder` as "Setup.exe" (KEL installer folder).
    virtual void InstallInstallerProgram(const std::string& folder) = 0;
};

/// The engines of this build.
std::unique_ptr<Engines> makeEngines();

} // namespace window
