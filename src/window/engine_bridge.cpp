// Routes the window's engine calls to the formats, readers and rar layers.
#include "window/engines.h"

#include "formats/convert.h"
#include "formats/create.h"
#include "formats/edit.h"
#include "formats/engine.h"
#include "formats/helpers.h"
#include "readers/get_file_type.h"
#include "readers/window_front.h"
#include "rar/rar_window.h"

#include <filesystem>

namespace window {

namespace {

// Adapter that puts one formats::Engine behind the window's OwnEngine interface. It keeps no state
// besides the engine reference, so two instances differ only through the engine they were built
// with. The model, or just its engineLog, is handed on where the engine takes it and dropped
// otherwise.
class OwnFormatEngine final : public OwnEngine {
public:
    explicit OwnFormatEngine(formats::Engine& engine) : engine_(engine) {}

    void OpenArchive(common::WindowModel& model, const std::string& path, common::Interaction& ui) override {
        engine_.OpenArchive(path, model, ui);
    }
    void ExtractAll(common::WindowModel& model, const std::string& archive, const std::string& target,
                    common::Interaction& ui) override {
        engine_.ExtractAll(archive, target, ui, model.engineLog, true, true);
    }
    bool ExtractEntry(common::WindowModel&, const std::string& entry, const std::string& outputName,
                      const std::string& folder, bool ask, common::Interaction& ui) override {
        return engine_.ExtractEntry(entry, outputName, folder, ask, ui);
    }
    void OpenEntry(common::WindowModel&, const std::string& entry, common::Interaction& ui) override {
        engine_.OpenEntry(entry, ui);
    }
    void ViewEntry(common::WindowModel& model, const std::string& entry, common::Interaction& ui) override {
        engine_.ViewEntry(entry, model, ui);
    }
    void EditEntryInNotepad(common::WindowModel&, const std::string& entry, common::Interaction& ui) override {
        engine_.EditEntryInNotepad(entry, ui);
    }
    void AddFileToArchive(common::WindowModel& model, const std::string& file, const std::string& archive, int level,
                          common::Interaction& ui) override {
        engine_.AddFileToArchive(file, archive, level, false, ui);
    }
    void DeleteEntry(common::WindowModel& model, const std::string& entry, const std::string& archive,
                     common::Interaction& ui) override {
        engine_.DeleteEntry(entry, archive, false, ui);
    }
    void AddFilesToArchive(common::WindowModel&, const std::vector<std::string>& files, const std::string& archive,
                           int level, common::Interaction& ui, const std::vector<std::string>& names) override {
        // The strings become paths in the same order and number, which matters because names is
        // matched to files by index: with files {a, b} and names {x, y}, b is stored as y.
        engine_.AddFilesToArchive(std::vector<std::filesystem::path>(files.begin(), files.end()), archive, level, false,
                                  ui, names);
    }
    void DeleteEntries(common::WindowModel&, const std::vector<std::string>& entries, const std::string& archive,
                       common::Interaction& ui) override {
        engine_.DeleteEntries(entries, archive, false, ui);
    }
    bool DeleteArchive(common::WindowModel&, const std::string& archive, common::Interaction& ui) override {
        return engine_.DeleteArchive(archive, ui);
    }
    void CreateArchive(common::WindowModel& model, const CreateRequest& request, common::Interaction& ui) override {
        // The request is copied field by field, so a field added to CreateRequest reaches the
        // engine only when it gets a line here. request.dun has no line: the format follows from
        // the engine this adapter holds, so the caller must have picked the adapter through own()
        // with the matching kind.
        formats::NewArchiveRequest r;
        r.files = request.files;
        r.bases = request.bases;
        r.archivePath = request.archivePath;
        r.compression = request.compression;
        r.password = request.password;
        r.comment = request.comment;
        r.convertToVav = request.convertToVav;
        engine_.CreateArchive(r, ui, model.engineLog);
    }

private:
    formats::Engine& engine_;
};

class BrambleEngines final : public Engines {
public:
    // The adapters store references only, so the engines returned by ModKEL2ND() and ModBinder()
    // must stay alive as long as this object.
    BrambleEngines() : kel_(formats::ModKEL2ND()), dun_(formats::ModBinder()) {}

    OwnEngine& own(std::string_view kind) override {
        // The comparison is exact and case-sensitive: "dun", "RAR" and an empty kind all get the
        // KEL engine instead of an error. A caller for which that would be wrong has to check the
        // kind first.
        if (kind == "DUN") return dun_;
        return kel_;
    }

    void ListForeignArchive(common::WindowModel& model, const std::string& path, common::Interaction& ui) override {
        readers::ListForeignArchive(model, path, ui);
    }
    // Asked of the readers' dispatcher at each call and not stored here, so the answer changes as
    // soon as another archive is listed.
    bool ForeignArchiveKnown() const override { return readers::windowDispatcher().current() != nullptr; }
    std::string ForeignKindName() const override { return readers::windowDispatcher().kindName(); }
    void ExtractForeignArchive(common::WindowModel& model, const std::string& destination,
                               common::Interaction& ui) override {
        readers::ExtractForeignArchive(model, destination, ui);
    }
    void ExtractForeignSelection(common::WindowModel& model, const std::string& destination,
                                 common::Interaction& ui) override {
        readers::ExtractForeignSelection(model, destination, ui);
    }

    void ListRar(common::WindowModel& model, const std::string& path, common::Interaction& ui) override {
        rarWindow(model, ui).ListRar(path);
    }
    void ExtractRar(common::WindowModel& model, const std::string& path, const std::string& destination,
                    common::Interaction& ui) override {
        rarWindow(model, ui).ExtractRar(path, destination);
    }
    void TestRar(common::WindowModel& model, const std::string& path, common::Interaction& ui) override {
        rarWindow(model, ui).TestArchive();
    }

    void ConvertArchive(common::WindowModel& model, std::string_view kind, const std::string& archive,
                        common::Interaction& ui) override {
        formats::ConvertArchiveCommand(kind, archive, ui, model.engineLog);
    }
    bool CheckCrcTrailer(const std::string& archive, common::Interaction& ui) override {
        // An empty result counts as passed. Whatever else verifyArchive returns is reduced to
        // false, so the caller cannot learn the reason from the return value.
        return formats::verifyArchive(archive, &ui).empty();
    }
    void TestForeignArchive(common::WindowModel& model, common::Interaction& ui) override {
        readers::TestForeignArchive(model, ui);
    }
    void InstallInstallerProgram(const std::string& folder) override {
        // Joining through a path adds the separator only when it is needed, so "C:\Out" and
        // "C:\Out\" both give "C:\Out\Setup.exe". An empty folder would give a bare "Setup.exe",
        // which means the current directory.
        formats::installInstallerProgram(formats::turStubPath(), std::filesystem::path(folder) / "Setup.exe");
    }

private:
    /// The RAR side is made on first use and kept, bound to the window's model and interaction.
    rar::RarWindow& rarWindow(common::WindowModel& model, common::Interaction& ui) {
        // Only the first call's model and ui reach the RarWindow; later calls get the same object
        // whatever they pass. RAR calls on one Engines object must therefore all come with the
        // same model and ui.
        if (!rar_) rar_ = std::make_unique<rar::RarWindow>(model, ui);
        return *rar_;
    }

    // Null until the first RAR listing, extraction or test, so it is to be reached through
    // rarWindow() and not directly.
    std::unique_ptr<rar::RarWindow> rar_;
    OwnFormatEngine kel_;
    OwnFormatEngine dun_;
};

} // namespace

// Each call builds a separate set with its own RAR window, so callers that need to share that
// state must share the returned object.
std::unique_ptr<Engines> makeEngines() { return std::make_unique<BrambleEngines>(); }

} // namespace window
