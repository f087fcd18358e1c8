// 7z archives in the main window, through the 7-Zip library binding Hatch uses: list, test and
// extract, passwords (encrypted names too) and volume sets (NAME.7z.001 ...); and squashfs images,
// which libarchive does not read, through the library's SquashFS handler.
#include "readers/library/cls_sevenzip.h"

#include "readers/input_file.h"
#include "readers/table_reader.h"

#include "common/names.h"
#include "common/text.h"
#include "sevenzip/library.h"
#include "sevenzip/sevenzip.h"

#include <array>
#include <filesystem>
#include <cstring>
#include <thread>

namespace readers {

namespace {

constexpr std::string_view kTitle = "Bramble";
constexpr std::array<std::uint8_t, 6> kSignature = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::array<std::uint8_t, 4> kSquashFsSignature = {'h', 's', 'q', 's'}; // little-endian images
constexpr std::uint32_t kAttribFolder = 0x10;
constexpr std::uint32_t kAttribUnixExtension = 0x8000;

/// The library's local day count back to DOS words for the list's date column.
void dateToDos(hatch::TDateTime value, std::uint16_t& dosDate, std::uint16_t& dosTime) {
    dosDate = dosTime = 0;
    if (value <= 0) return;
    // Days since 1899-12-30; 25569 of them lie before 1970-01-01.
    const auto seconds = static_cast<std::int64_t>((value - 25569.0) * 86400.0 + 0.5);
    unixToDos(seconds, dosDate, dosTime);
}

class SevenZipReader final : public TableReader {
public:
    SevenZipReader(CurrentArchive& archive, bool squashFs) : TableReader(archive), squashFs_(squashFs) {}

    std::int16_t Get_Contents(const std::string& path, common::Interaction& ui) override {
        beginRead(path);
        zip_.reset();
        if (path.empty()) return -1;
        try {
            zip_ = std::make_unique<hatch::TSevenZip>(&ui);
        } catch (const hatch::LibraryLoadError&) {
            ui.showMessage(common::MessageKind::Critical, kTitle,
                           path + ": " + (squashFs_ ? "squashfs images" : "7z archives") +
                               " need the 7-Zip library; install the package p7zip-full (7zip on Debian 13)");
            endRead(false, kKindLibrary);
            return 0;
        }
        if (squashFs_ && !zip_->UseReadFormat(hatch::abi::kFormatSquashFs)) {
            ui.showMessage(common::MessageKind::Critical, kTitle,
                           path + ": the 7-Zip library here has no SquashFS handler");
            zip_.reset();
            endRead(false, kKindLibrary);
            return 0;
        }
        zip_->SZFileName = path;
        std::string problem;
        zip_->OnMessage = [&problem](hatch::TSevenZip&, int, const std::string& text, const std::string&) {
            if (problem.empty()) problem = text;
        };
        zip_->OnListfile = [this](hatch::TSevenZip&, const std::string& name, std::int64_t, std::int64_t size,
                                  std::int64_t packed, std::int64_t attributes, std::int64_t crc,
                                  const std::string& method, hatch::TDateTime time) {
            ListedEntry e;
            const auto attrib = static_cast<std::uint32_t>(attributes);
            e.isDir = (attrib & kAttribFolder) != 0;
            e.name = e.isDir && !common::endsWith(name, "/") ? name + "/" : name;
            e.sizeBytes = static_cast<std::uint64_t>(size);
            e.packedBytes = static_cast<std::uint64_t>(packed);
            e.crc = static_cast<std::uint32_t>(crc);
            e.method = method;
            dateToDos(time, e.dosDate, e.dosTime);
            e.attributes = (attrib & kAttribUnixExtension) ? (attrib >> 16) & 07777 : attrib & 0xFF;
            if (attrib & kAttribUnixExtension) e.unixMode = attrib >> 16;
            e.systemMadeBy = (attrib & kAttribUnixExtension) ? "UNIX" : "UnKnown";
            entries_.push_back(std::move(e));
        };
        const int count = zip_->List();
        zip_->Files.Clear(); // the names the library gave are in the table; extracting lists its own
        zip_->OnListfile = nullptr;
        zip_->OnMessage = nullptr;
        if (count < 0) {
            ui.showMessage(common::MessageKind::Warning, kTitle,
                           path + ": " + (problem.empty() ? std::string("the archive cannot be read") : problem));
            zip_.reset();
            entries_.clear();
        }
        // A 7z archive that could not be opened is still of its kind: the message above says why.
        endRead(true, kKindLibrary);
        return 0;
    }

    std::string kindText() const override { return squashFs_ ? "SQUASHFS" : "7Z"; }
    // Also when the archive could not be opened: the kind extracts, this archive did not open.
    bool CanUnpack() const override { return true; }

    std::int16_t unpack(const Marks& marks, const std::string& toPath, common::Interaction& ui) override {
        if (!zip_) return -1;
        if (marks.size() != entries_.size()) return -10;
        archive_.EntryData.clear();
        zip_->Files.Clear();
        for (std::size_t i = 0; i < marks.size(); ++i)
            if (marks[i]) zip_->Files.Add(std::to_string(i));
        if (zip_->Files.Count() == 0) return 0;
        const bool test = DiscardOutput::active();
        zip_->ExtrBaseDir = toPath;
        zip_->ExtractOptions = 0;
        // The busy window's Cancel stops the library at its next piece: the entry being written is
        // not kept, and the stop is no failure to tell.
        const auto caller = std::this_thread::get_id();
        zip_->OnExtractfile = [&ui, caller](hatch::TSevenZip& zip, const std::string&, std::int64_t) {
            if (std::this_thread::get_id() != caller) return;
            ui.busyStep();
            if (ui.cancelRequested()) zip.Cancel();
        };
        zip_->OnProgress = [&ui, caller](hatch::TSevenZip& zip, const std::string&, std::int64_t, std::int64_t) {
            if (std::this_thread::get_id() != caller) return;
            ui.processEvents();
            if (ui.cancelRequested()) zip.Cancel();
        };
        zip_->OnMessage = [&ui](hatch::TSevenZip& zip, int, const std::string& text, const std::string& file) {
            if (zip.cancelled()) return;
            ui.showMessage(common::MessageKind::Plain, kTitle, file.empty() ? text : file + ": " + text);
        };
        zip_->OnExtractOverwrite = [this, &ui, &toPath](hatch::TSevenZip&, const std::string& file, bool& overwrite) {
            std::error_code ec;
            // A folder already there is gone into, as a file manager does: nothing to ask.
            if (std::filesystem::is_directory(std::filesystem::symlink_status(file, ec))) {
                overwrite = true;
                return;
            }
            const auto oldBytes = std::filesystem::file_size(file, ec);
            // The question names the new size as the own formats' does: the entry's, found by its place.
            std::int64_t newBytes = 0;
            const std::string relative =
                std::filesystem::path(file).lexically_relative(std::filesystem::path(toPath)).generic_string();
            for (std::size_t i = 0; i < entries_.size(); ++i)
                if (entries_.name(i) == relative) newBytes = static_cast<std::int64_t>(entries_.row(i).sizeBytes);
            overwrite = ui.ask(common::MessageKind::Critical, kTitle,
                               common::overwriteQuestion(file, ec ? 0 : oldBytes, newBytes),
                               common::Buttons::YesNo) == common::Answer::Yes;
        };
        const int result = zip_->Extract(test);
        zip_->OnMessage = nullptr;
        zip_->OnExtractOverwrite = nullptr;
        zip_->OnExtractfile = nullptr;
        zip_->OnProgress = nullptr;
        if (ui.cancelRequested()) return 0;
        if (result != 0 && zip_->ErrCode == 0)
            ui.showMessage(common::MessageKind::Plain, kTitle, archive_.ArchivePath + ": the archive is damaged");
        return 0;
    }

private:
    std::unique_ptr<hatch::TSevenZip> zip_;
    bool squashFs_;
};

template <std::size_t N>
bool beginsWith(const std::string& path, const std::array<std::uint8_t, N>& signature) {
    std::array<std::uint8_t, N> head{};
    InputFile in(path);
    return in.isOpen() && in.readAt(0, head.data(), head.size()) == head.size() && head == signature;
}

} // namespace

bool isSevenZipArchive(const std::string& path) { return beginsWith(path, kSignature); }
bool isSquashFsImage(const std::string& path) { return beginsWith(path, kSquashFsSignature); }

std::unique_ptr<ForeignReader> makeSevenZipReader(CurrentArchive& archive) {
    return std::make_unique<SevenZipReader>(archive, false);
}
std::unique_ptr<ForeignReader> makeSquashFsReader(CurrentArchive& archive) {
    return std::make_unique<SevenZipReader>(archive, true);
}

} // namespace readers
