#include "formats/engine.h"

#include "common/interaction.h"
#include "common/names.h"
#include "common/text.h"
#include "common/window_model.h"
#include "formats/archive_file.h"
#include "formats/engine_internal.h"
#include "platform/archive_lock.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace formats {

// ---- data area ----

struct DataArea::Source {
    FileHandle file;   // set for a file-backed area
    std::string bytes; // else the bytes themselves
};

DataArea DataArea::inMemory(std::string bytes) {
    auto source = std::make_shared<Source>();
    source->bytes = std::move(bytes);
    DataArea area;
    // The length has to be taken before the next line moves the source pointer away.
    area.length_ = source->bytes.size();
    area.source_ = std::move(source);
    return area;
}

DataArea DataArea::ofDescriptor(int fd, std::uint64_t offset, std::uint64_t length) {
    auto source = std::make_shared<Source>();
    source->file = FileHandle(fd);
    DataArea area;
    area.source_ = std::move(source);
    area.offset_ = offset;
    area.length_ = length;
    return area;
}

// The copy shares the source and can only shrink: asking for 500 bytes of a 300-byte area gives
// 300.
DataArea DataArea::prefix(std::uint64_t length) const {
    DataArea area = *this;
    area.length_ = std::min(length, length_);
    return area;
}

// Offsets count from the start of the area, not of the file. A read from a file gives the full
// clamped amount or 0, and an area without a source also gives 0.
std::size_t DataArea::read(std::uint64_t offset, char* out, std::size_t n) const {
    if (!source_ || offset >= length_) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, length_ - offset));
    if (source_->file) return readAt(source_->file.get(), offset_ + offset, out, n) ? n : 0;
    std::memcpy(out, source_->bytes.data() + offset_ + offset, n);
    return n;
}

std::optional<std::string> DataArea::bytes(std::uint64_t offset, std::uint64_t length) const {
    // Testing the length against what is left avoids an overflowing sum: in a 100-byte area,
    // offset 90 and length 20 fail because 20 exceeds 10.
    if (offset > length_ || length > length_ - offset) return std::nullopt;
    // An empty range succeeds without a read, even at the very end of the area or when there is no
    // source, where read returns 0.
    if (length == 0) return std::string();
    std::string out(static_cast<std::size_t>(length), '\0');
    if (read(offset, out.data(), out.size()) != out.size()) return std::nullopt;
    return out;
}

// Resets what describes one archive. The working folder stays, as it does not depend on the
// archive.
void EngineState::clear() {
    entries.clear();
    entryCount = 0;
    passwordField.clear();
    passwordFlag.clear();
    split = "0";
    comment.clear();
    lists = {};
    data = {};
    dataWithTrailer = {};
    archivePath.clear();
}

// ---- engines ----

Engine::Engine(Format format) : format_(format) {}
Engine::~Engine() = default;

// The engine is built on the first call and lives until the program ends, so callers may keep the
// reference.
Engine& ModKEL2ND() {
    static Engine engine(Format::Kel);
    return engine;
}

Engine& ModBinder() {
    static Engine engine(Format::Dun);
    return engine;
}

Engine& engineFor(Format format) { return format == Format::Kel ? ModKEL2ND() : ModBinder(); }

Engine& engineForKind(std::string_view kind) { return kind == "DUN" ? ModBinder() : ModKEL2ND(); }

// Stored names are tried over the whole table before displayed ones, so an exact match wins even
// if an earlier row happens to be displayed the same way.
int Engine::findEntry(std::string_view entryName) const {
    for (std::size_t i = 0; i < state_.entries.size(); ++i)
        if (state_.entries[i].name == entryName) return static_cast<int>(i);
    // The window shows names that are not UTF-8 decoded; it hands back what it shows.
    for (std::size_t i = 0; i < state_.entries.size(); ++i)
        if (displayName(state_.entries[i].name) == entryName) return static_cast<int>(i);
    return -1;
}

// With packed sizes 100, 50 and 70, index 2 gives 150. An index past the table gives the sum of
// all rows.
std::uint64_t Engine::entryOffset(std::size_t index) const {
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < index && i < state_.entries.size(); ++i)
        offset += static_cast<std::uint64_t>(state_.entries[i].packed);
    return offset;
}

// ---- column texts ----

std::string AttributeLetters(std::int16_t attributes) {
    // Whole values are matched, not single bits: 35 is 32 + 2 + 1 and gives "RHA", while a value
    // with no case, such as 3, gives an empty text.
    switch (attributes) {
    case 1: return "R";
    case 2: return "H";
    case 4: return "S";
    case 32: return "A";
    case 33: return "RA";
    case 34: return "HA";
    case 35: return "RHA";
    case 36: return "SA";
    case 38: return "HSA";
    case 39: return "RHSA";
    default: return {};
    }
}

std::string ratioText(std::int64_t size, std::int64_t packed) {
    if (size == 0) return "0 %"; // nothing to save on an empty entry
    // A size of 1000 packed to 250 gives 75 %. Packing that enlarges the entry gives a negative
    // figure, so 100 packed to 120 shows -20 %.
    double saving = static_cast<double>(size - packed) / static_cast<double>(size) * 100.0;
    return std::to_string(common::roundHalfEven(saving)) + " %";
}

std::string displayName(std::string_view storedName) { return common::decodeLegacyText(storedName); }

// ---- shared by opening and extraction ----

std::string_view passwordFieldOf(std::string_view plainHeader) {
    // Takes what lies between the first two colons ahead of the first '*': "a:b:c*d" gives b. The
    // result is a view into the header text, which must outlive it; without a colon it is empty.
    auto star = plainHeader.find('*');
    auto part = plainHeader.substr(0, star);
    auto colon = part.find(':');
    if (colon == std::string_view::npos) return {};
    part.remove_prefix(colon + 1);
    return part.substr(0, part.find(':'));
}

std::string checkDataSizes(const std::vector<EntryRecord>& entries, std::uint64_t dataBytes) {
    std::uint64_t total = 0;
    for (const auto& e : entries) {
        auto packed = static_cast<std::uint64_t>(e.packed);
        // The total never exceeds dataBytes, so the subtraction cannot wrap. With 100 bytes of
        // data, entries of 60 and 50 fail because 50 exceeds the 40 left. A negative packed size
        // becomes a huge unsigned number and fails too.
        if (packed > dataBytes - total) return std::string(msg::kSizesBeyondData);
        total += packed;
    }
    return {};
}

// The count and the list texts are derived from the entries just moved in, so all three agree
// after loading. The record is used up, and callers must read the entries from the state
// afterwards.
void Engine::loadState(HeaderRecord&& record, const std::filesystem::path& archive, DataArea dataWithTrailer) {
    state_.entries = std::move(record.entries);
    state_.entryCount = static_cast<int>(state_.entries.size());
    state_.passwordField = std::move(record.passwordField);
    state_.split = std::move(record.split);
    state_.comment = std::move(record.comment);
    state_.lists = ListTexts::of(state_.entries);
    // The size is needed after this for the trimmed view, which must be made before the area is
    // moved.
    const auto withTrailer = dataWithTrailer.size();
    state_.data = dataWithTrailer.prefix(withTrailer >= kTrailerLength ? withTrailer - kTrailerLength : 0);
    state_.dataWithTrailer = std::move(dataWithTrailer);
    state_.archivePath = archive;
}

bool Engine::passwordAccepted(std::string_view field, common::Interaction& ui) {
    if (!hasPassword(field)) {
        state_.passwordFlag = "No";
        return true;
    }
    // The flag is set before the question, so it tells that the archive is protected, not that the
    // password was right. Its line break ends up in the information window's password text.
    state_.passwordFlag = "Yes\r\n";
    ui.busyHide();
    return checkPassword(field, ui.askPassword(common::kPasswordWindowTitle, common::kPasswordWindowText));
}

// ---- OpenArchive ----

bool Engine::OpenArchive(const std::filesystem::path& path, common::WindowModel& window, common::Interaction& ui) {
    using common::MessageKind;
    const auto& m = messages();
    platform::ensureWorkingFolder();
    // A failed opening leaves the state of the archive opened before.
    StateGuard guard(state_);
    state_.clear();
    state_.workingFolder = platform::workingFolder();

    ui.busyShow("Please Wait...");
    ui.busyStatus(msg::kGettingInfo);
    ui.busyFile(path.string());
    ui.busyMaximum(100);
    ui.busyProgress(0);

    window.editMenuVisible = true;
    window.rows.clear();
    window.txt = path.string();

    auto fail = [&](std::string_view description) {
        ui.busyHide();
        ui.showMessage(MessageKind::Critical, msg::kTitleBramble, std::string(m.errorPrefix) + std::string(description));
        return false;
    };

    ui.busyProgress(20);
    // One pass: the trailer check reads every byte; the header is kept on the way.
    ArchiveScan scan = scanArchive(path, true);
    if (!scan.file) return fail(scan.error);
    if (!scan.trailerOk) {
        ui.busyHide();
        ui.showMessage(MessageKind::Critical, msg::kTitleCaution, m.notOwnKind);
        return false;
    }
    ui.busyProgress(50);
    if (!scan.separatorAt) return fail(msg::kNoHeader);
    const std::uint64_t dataStart = *scan.separatorAt + kSeparator.size();
    DataArea dataWithTrailer = DataArea::ofDescriptor(scan.file.release(), dataStart, scan.size - dataStart);
    std::string plain = UnscrambleHeader(scan.head);

    std::string field(passwordFieldOf(plain));
    if (!passwordAccepted(field, ui)) {
        if (format_ == Format::Dun) window.engineLog += msg::kWrongPasswordLog;
        ui.busyHide();
        if (!ui.passwordUnavailable()) ui.showMessage(MessageKind::Critical, msg::kTitleCaution, m.invalidPassword);
        return false;
    }

    ui.busyProgress(70);
    ParseResult parsed = parseHeaderText(plain);
    if (!parsed.record) return fail(parsed.error);
    if (auto problem = checkDataSizes(parsed.record->entries,
                                      dataWithTrailer.size() >= kTrailerLength ? dataWithTrailer.size() - kTrailerLength : 0);
        !problem.empty())
        return fail(problem);
    loadState(std::move(*parsed.record), path, std::move(dataWithTrailer));
    guard.keep();

    ui.busyProgress(80);
    window.khususrar(false, formatTraits().kind);
    std::int64_t totalSize = 0;
    for (const auto& e : state_.entries) {
        std::string name = displayName(e.name);
        window.rows.push_back({{name, common::groupDigits(e.size, ","), common::groupDigits(e.packed, ","),
                                ratioText(e.size, e.packed), AttributeLetters(e.attributes),
                                common::TypeText(common::ExtensionPart(name)), e.crc},
                               {},
                               false,
                               false});
        window.AddEntryIcon(name, window.rows.size() - 1);
        if (e.size > std::numeric_limits<std::int64_t>::max() - totalSize) totalSize = std::numeric_limits<std::int64_t>::max();
        else totalSize += e.size;
    }

    const double fileSize = static_cast<double>(scan.size);
    // An archive of empty files saves nothing.
    const double saving = totalSize > 0 ? (static_cast<double>(totalSize) - fileSize) / static_cast<double>(totalSize) : 0.0;
    window.passwordPanelVisible = state_.passwordFlag != "No";
    window.comment = common::decodeLegacyText(state_.comment);
    // The pane follows the user's comment setting for every own archive (a foreign one hid it).
    window.applyCommentMode();

    ui.busyProgress(100);
    ui.busyHide();

    auto& info = window.info;
    info.lbFile = ": " + std::to_string(state_.entryCount) + " file(s)";
    info.lbSize = ": " + std::to_string(totalSize) + " bytes";
    info.lbSizePack = ": " + std::to_string(scan.size) + " bytes";
    info.lbVAV = ": Absent";
    info.lbRatio = ": " + common::formatDecimal(saving * 100.0, 2) + " %";
    info.lbPass = ": " + state_.passwordFlag;
    info.lbCom = std::string(": ") + (state_.comment.empty() ? "No" : "Yes");
    info.lbPer = std::to_string(common::roundHalfEven(saving * 100.0)) + " %";
    info.caption = "Info - [" + common::FileNamePart(path.string()) + "]";
    info.barWidthTwips = static_cast<int>(std::clamp<std::int64_t>(common::roundHalfEven(3600.0 * (1.0 - saving)), -1000000, 1000000));

    window.TF = std::string(formatTraits().kind);
    if (format_ == Format::Dun) window.editMenuVisible = true;
    return true;
}

} // namespace formats
