/*
 * Rewrites an archive to add or drop one entry, and loads an archive's state for such edits.
 * Adding packs the new file first and then writes a fresh header, the old data and the packed
 * bytes; deleting writes a header one row shorter and the data on either side of the removed
 * entry. Both take the old data area from openSource, send it through an ArchiveWriter and change
 * the engine state only after its commit succeeds. The list texts, the entry count and the order
 * of the packed bytes must agree, because an entry's place in the data is just the sum of the
 * packed sizes before it.
 */
#include "formats/edit.h"

#include "common/crc32.h"
#include "common/interaction.h"
#include "common/names.h"
#include "formats/archive_file.h"
#include "formats/create.h"
#include "formats/engine.h"
#include "formats/engine_internal.h"
#include "formats/helpers.h"
#include "platform/platform.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace formats {

namespace {

using common::MessageKind;

/// The archive being rewritten: its data area, and the data area's CRC-32 worked out from the
/// trailer, so the data area is copied without being read.
struct SourceArchive {
    FileHandle file;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataLength = 0;
    std::uint32_t dataCrc = 0;
};

// Reads the trailer as upper-case hexadecimal, most significant digit first: the digits "1A" give
// 1, then 1 * 16 + 10 = 26. A wrong length, a lower-case letter or any other character gives
// nullopt, so a damaged trailer is never taken for a number.
std::optional<std::uint32_t> parseTrailer(std::string_view text) {
    if (text.size() != kTrailerLength) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else return std::nullopt;
    }
    return value;
}

// Finds the data area and derives its CRC without reading it. The trailer covers the magic, the
// header, the separator and the data in that order, so the CRC of the first three is enough to
// split the data's share off the whole.
std::optional<SourceArchive> openSource(const fs::path& path, std::string& error) {
    ArchiveScan scan = scanArchive(path, false);
    if (!scan.file) {
        error = scan.error.empty() ? "cannot read the archive" : scan.error;
        return std::nullopt;
    }
    // The length test also keeps the subtraction for dataLength below from wrapping around when
    // the file ends too soon after the separator.
    if (!scan.separatorAt || scan.size < *scan.separatorAt + kSeparator.size() + kTrailerLength) {
        error = "the archive has no header";
        return std::nullopt;
    }
    SourceArchive source;
    source.dataOffset = *scan.separatorAt + kSeparator.size();
    source.dataLength = scan.size - source.dataOffset - kTrailerLength;
    char magic[4];
    char trailer[kTrailerLength];
    if (!readAt(scan.file.get(), 0, magic, sizeof magic) ||
        !readAt(scan.file.get(), scan.size - kTrailerLength, trailer, sizeof trailer)) {
        error = "cannot read the archive";
        return std::nullopt;
    }
    auto whole = parseTrailer(std::string_view(trailer, sizeof trailer));
    if (!whole) {
        error = "the archive's checksum is damaged";
        return std::nullopt;
    }
    // The three parts must be fed in file order, since a CRC depends on the order of its bytes. A
    // data CRC derived from a wrong trailer is itself wrong.
    std::uint32_t headCrc = common::crc32Update(0, magic, sizeof magic);
    headCrc = common::crc32Update(headCrc, scan.head.data(), scan.head.size());
    headCrc = common::crc32Update(headCrc, kSeparator.data(), kSeparator.size());
    source.dataCrc = crcOfTail(*whole, headCrc, source.dataLength);
    source.file = std::move(scan.file);
    return source;
}

// Accepts plain digits first and falls back to a floating-point reading only when those do not use
// up the whole item. "1.234568E+07" stops the integer parse at the point, then becomes 12345680;
// "-5", "12x" and an empty item give nullopt.
std::optional<std::int64_t> sizeItem(std::string_view item) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (ec == std::errc() && end == item.data() + item.size() && value >= 0) return value;
    // Archives written earlier hold large sizes as "1.234568E+07".
    std::string text(item);
    char* stop = nullptr;
    double d = std::strtod(text.c_str(), &stop);
    // The empty test comes first because strtod also stops at the terminator for an empty text.
    // The upper limit lies below the largest 64-bit integer, so llround cannot overflow.
    if (text.empty() || *stop != '\0' || !std::isfinite(d) || d < 0 || d > 9.0e18) return std::nullopt;
    return static_cast<std::int64_t>(std::llround(d));
}

// Ends every item with '?', the last one too, so that an empty last item survives being split
// again by listItems.
std::string joinItems(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += item;
        out += '?';
    }
    return out;
}

/// Points the state's data areas at the archive as it now is on disk.
void attachData(EngineState& state, const fs::path& archive, std::uint64_t dataOffset, std::uint64_t dataLength) {
    // The archive is opened anew by its path, because a descriptor opened before the commit still
    // refers to the old file. If this fails the edit on disk stands, and the state merely gets
    // empty data areas.
    int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.data = {};
        state.dataWithTrailer = {};
        return;
    }
    // The descriptor now belongs to the area, and the view without the trailer shares it, so
    // nothing here closes it.
    state.dataWithTrailer = DataArea::ofDescriptor(fd, dataOffset, dataLength + kTrailerLength);
    state.data = state.dataWithTrailer.prefix(dataLength);
}

void showEditError(common::Interaction& ui, const std::string& description) {
    ui.busyHide();
    ui.showMessage(MessageKind::Critical, msg::kTitleBramble, std::string(msg::kCreateErrorPrefix) + description);
}

} // namespace

// Only the last part of the path is compared, so two files of the same name from different folders
// count as the same entry.
bool IsNameListed(const std::vector<std::string>& rows, std::string_view path) {
    const std::string name = common::FileNamePart(path);
    for (const auto& row : rows)
        if (row == name) return true;
    return false;
}

std::vector<std::string> listItems(std::string_view listText) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t q = listText.find('?'); q != std::string_view::npos; q = listText.find('?', start)) {
        items.emplace_back(listText.substr(start, q - start));
        start = q + 1;
    }
    if (start < listText.size()) items.emplace_back(listText.substr(start));
    return items;
}

bool TestArchive(const fs::path& archive, common::Interaction& ui) {
    if (CheckCrcTrailer(archive)) {
        ui.showMessage(MessageKind::Information, msg::kTitleBramble, msg::kTestOk);
        return true;
    }
    ui.showMessage(MessageKind::Critical, msg::kTitleBramble, msg::kTestCorrupt);
    return false;
}

// Reads the header without checking the trailer, asks for the password before parsing the entries,
// and loads the state last. The state is cleared at the start and not restored on failure, so a
// refused archive leaves no entries loaded.
bool Engine::openForEditing(const fs::path& path, common::Interaction& ui) {
    const auto& m = messages();
    state_.clear();
    auto fail = [&](const std::string& description) {
        ui.busyHide();
        ui.showMessage(MessageKind::Critical, msg::kTitleBramble, std::string(m.errorPrefix) + description);
        return false;
    };
    ArchiveScan scan = scanArchive(path, false);
    if (!scan.file) return fail(scan.error);
    if (!scan.separatorAt || scan.size < *scan.separatorAt + kSeparator.size() + kTrailerLength)
        return fail("Subscript out of range");
    std::string plain = UnscrambleHeader(scan.head);
    if (!passwordAccepted(passwordFieldOf(plain), ui)) {
        ui.showMessage(MessageKind::Critical, msg::kTitleCaution, m.invalidPassword);
        return false;
    }
    ParseResult parsed = parseHeaderText(plain);
    if (!parsed.record) return fail(parsed.error);
    // The packed sizes are checked against the data without the trailer, while the area handed to
    // loadState includes it; loadState cuts it off itself.
    const std::uint64_t dataStart = *scan.separatorAt + kSeparator.size();
    if (auto problem = checkDataSizes(parsed.record->entries, scan.size - dataStart - kTrailerLength); !problem.empty())
        return fail(problem);
    // release() passes the descriptor to the data area; the scan's handle must not close it as
    // well.
    loadState(std::move(*parsed.record), path, DataArea::ofDescriptor(scan.file.release(), dataStart, scan.size - dataStart));
    return true;
}

bool Engine::AddFileToArchive(const fs::path& file, const fs::path& archive, int level, bool report,
                              common::Interaction& ui) {
    const auto& m = messages();
    const std::string path = file.string();
    const std::string name = common::FileNamePart(path);
    // Names beyond entryCount do not belong to the archive and are cut off: with a count of 2,
    // "a?b?c?" is tested as a and b.
    std::vector<std::string> names = listItems(state_.lists.fl);
    if (static_cast<std::size_t>(state_.entryCount) < names.size()) names.resize(static_cast<std::size_t>(state_.entryCount));
    if (IsNameListed(names, path)) {
        ui.showMessage(MessageKind::Warning, msg::kTitleBramble,
                       std::string(m.nameInArchiveHead) + name + std::string(m.nameInArchiveTail));
        return false;
    }
    if (static_cast<std::size_t>(state_.entryCount) >= kMaxEntries) {
        showEditError(ui, "the archive already holds " + std::to_string(kMaxEntries) +
                              " files, the most an archive can hold; [" + name + "] was not added");
        return false;
    }
    if (auto problem = nameProblem(name); !problem.empty()) {
        showEditError(ui, problem);
        return false;
    }

    ui.busyShow({});
    ui.busyMaximum(100);
    ui.busyProgress(0);
    // The file is named while it is packed, not after.
    ui.busyFile(path);
    ui.busyStatus(msg::kCompressing);
    std::string error;
    // The callback's result comes from busyProgress, which lets the user interrupt the packing.
    // The error text "Cancelled" is the one failure that ends the call without a message.
    auto packed = packFiles({path}, {name}, level, 1, error, [&](std::size_t i) {
        if (i == kPackTick) {
            ui.processEvents();
            return ui.busyProgress(50);
        }
        return ui.busyProgress(75);
    });
    if (!packed) {
        if (error != "Cancelled") showEditError(ui, error);
        return false;
    }
    // The archive is opened only once the packing has succeeded, so a file that cannot be packed
    // costs no work on the archive.
    auto source = openSource(archive, error);
    if (!source) {
        showEditError(ui, error);
        return false;
    }
    const EntryRecord& entry = packed->entries[0];
    // The new row goes into a copy, so a failed write leaves the state's own lists as they were.
    ListTexts lists = state_.lists;
    lists.append(entry);
    const auto count = static_cast<std::size_t>(state_.entryCount) + 1;
    ArchiveWriter writer;
    // The old data comes first and the new bytes last, matching the row appended to the lists.
    // With old entries of 100 and 50 bytes and a new one of 30, the new entry starts at 150 and
    // the area becomes 180 bytes long.
    const ArchiveWriter::CopyRange pieces[] = {
        {source->file.get(), source->dataOffset, source->dataLength, source->dataCrc},
        {packed->spoolFd, packed->spans[0].offset, static_cast<std::uint64_t>(entry.packed), packed->spans[0].crc}};
    // The steps are chained so that commit runs only after the header and both ranges were
    // written.
    bool ok = writer.begin(archive, format_,
                           buildHeaderText(format_, state_.passwordField, count, lists, state_.split, state_.comment)) &&
              writer.copyRanges(pieces) && writer.commit();
    ui.busyProgress(100);
    if (!ok) {
        showEditError(ui, "cannot write " + archive.string() + " (" + writer.error() + ")");
        return false;
    }
    state_.entryCount = static_cast<int>(count);
    state_.lists = std::move(lists);
    state_.entries.push_back(entry);
    // The data offset comes from the writer, since the longer header moves the data area.
    attachData(state_, archive, writer.dataOffset(), source->dataLength + static_cast<std::uint64_t>(entry.packed));
    // The handle gives up the descriptor first, so that it is closed once only, after the copying
    // is done.
    platform::closeInBackground(source->file.release());
    if (report)
        ui.showMessage(MessageKind::Information, msg::kTitleBramble,
                       std::string(m.addedHead) + path + std::string(m.addedTail));
    return true;
}

bool Engine::DeleteEntry(std::string_view entryName, const fs::path& archive, bool report, common::Interaction& ui) {
    if (state_.entryCount <= 1) {
        ui.showMessage(MessageKind::Warning, msg::kTitleBramble, msg::kOneEntryLeft);
        return false;
    }
    // The row is looked up in the list texts rather than in the entry table, as these are what the
    // new header is built from.
    std::vector<std::string> fl = listItems(state_.lists.fl), sz = listItems(state_.lists.sz),
                             csz = listItems(state_.lists.csz), crc = listItems(state_.lists.crc),
                             atr = listItems(state_.lists.atr);
    const auto count = static_cast<std::size_t>(state_.entryCount);
    // Each list is indexed up to the count and loses a row below, so one that is too short has to
    // be refused here.
    if (fl.size() < count || sz.size() < count || csz.size() < count || crc.size() < count || atr.size() < count) {
        showEditError(ui, "Subscript out of range");
        return false;
    }
    std::size_t p = 0;
    while (p < count && fl[p] != entryName) ++p;
    if (p == count) {
        showEditError(ui, std::string(msg::kEntryNotFound) + " [" + std::string(entryName) + "]");
        return false;
    }
    // With packed sizes 100, 50 and 70, deleting the second entry gives offset 100 and length 50.
    // The loop includes row p itself, so length is set whenever it finishes.
    std::uint64_t offset = 0;
    std::optional<std::int64_t> length;
    for (std::size_t i = 0; i <= p; ++i) {
        auto v = sizeItem(csz[i]);
        if (!v) {
            showEditError(ui, "Type mismatch");
            return false;
        }
        if (i < p) offset += static_cast<std::uint64_t>(*v);
        else length = v;
    }
    std::string error;
    auto source = openSource(archive, error);
    if (!source) {
        showEditError(ui, error);
        return false;
    }
    const auto removed = static_cast<std::uint64_t>(*length);
    // Subtracting the offset, already known to fit, avoids a sum of offset and removed that could
    // wrap around and pass.
    if (offset > source->dataLength || removed > source->dataLength - offset) {
        showEditError(ui, std::string(msg::kSizesBeyondData));
        return false;
    }

    // The CRC of what stays: read the removed entry and what lies before it, derive the rest.
    const int fd = source->file.get();
    // Reads in chunks, so memory use does not grow with the entry. An empty range gives 0, the CRC
    // of no bytes, which differs from the nullopt of a failed read; deleting the first entry
    // depends on this.
    auto rangeCrc = [&](std::uint64_t from, std::uint64_t n) -> std::optional<std::uint32_t> {
        char* buf = chunkBuffer(1);
        std::uint32_t c = 0;
        for (std::uint64_t pos = 0; pos < n;) {
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, n - pos));
            if (!readAt(fd, source->dataOffset + from + pos, buf, want)) return std::nullopt;
            c = common::crc32Update(c, buf, want);
            pos += want;
        }
        return c;
    };
    const std::uint64_t afterOffset = offset + removed, afterLength = source->dataLength - afterOffset;
    // The ranges are copied with stand-in CRCs while another thread reads the removed entry and the
    // shorter side of it; the other side follows from the trailer, and the writer's CRC is corrected.
    std::optional<std::uint32_t> before, after;
    // With 100 bytes before, 50 removed and 70 after, the second branch reads 50 + 70 = 120 bytes
    // and derives the CRC of the first 100. The thread uses locals by reference and must be joined
    // before the function returns or looks at before and after; destroying an unjoined thread ends
    // the program.
    std::thread reader([&] {
        if (offset <= afterLength) {
            before = rangeCrc(0, offset);
            auto gone = rangeCrc(offset, removed);
            if (before && gone) {
                const auto upToGone = static_cast<std::uint32_t>(crc32_combine(*before, *gone, static_cast<z_off_t>(removed)));
                after = crcOfTail(source->dataCrc, upToGone, afterLength);
            }
        } else {
            auto gone = rangeCrc(offset, removed);
            after = rangeCrc(afterOffset, afterLength);
            if (gone && after) {
                const auto fromGone = static_cast<std::uint32_t>(crc32_combine(*gone, *after, static_cast<z_off_t>(afterLength)));
                before = crcOfHead(source->dataCrc, fromGone, removed + afterLength);
            }
        }
    });

    // The same row leaves all five lists, which keeps names, sizes, CRCs and attributes aligned.
    for (auto* list : {&fl, &sz, &csz, &crc, &atr}) list->erase(list->begin() + static_cast<std::ptrdiff_t>(p));
    ListTexts lists{joinItems(fl), joinItems(sz), joinItems(csz), joinItems(crc), joinItems(atr)};
    ArchiveWriter writer;
    const ArchiveWriter::CopyRange kept[] = {{fd, source->dataOffset, offset, 0},
                                             {fd, source->dataOffset + afterOffset, afterLength, 0}};
    bool ok = writer.begin(archive, format_,
                           buildHeaderText(format_, state_.passwordField, count - 1, lists, state_.split, state_.comment)) &&
              writer.copyRanges(kept);
    reader.join();
    // Without both CRCs the writer is left uncommitted and the state untouched.
    if (ok && (!before || !after)) {
        showEditError(ui, "cannot read " + archive.string());
        return false;
    }
    if (ok) {
        // The combined CRC is that of the kept bytes as they now adjoin, and it has to reach the
        // writer before commit.
        writer.foldCrc(static_cast<std::uint32_t>(crc32_combine(*before, *after, static_cast<z_off_t>(afterLength))));
        ok = writer.commit();
    }
    if (!ok) {
        showEditError(ui, "cannot write " + archive.string() + " (" + writer.error() + ")");
        return false;
    }
    state_.entryCount = static_cast<int>(count - 1);
    state_.lists = std::move(lists);
    // The table row is erased only when it carries the same name at that index, so a table that
    // differs from the lists does not lose another entry.
    if (p < state_.entries.size() && state_.entries[p].name == entryName)
        state_.entries.erase(state_.entries.begin() + static_cast<std::ptrdiff_t>(p));
    attachData(state_, archive, writer.dataOffset(), source->dataLength - removed);
    platform::closeInBackground(source->file.release());
    if (report)
        ui.showMessage(MessageKind::Information, msg::kTitleBramble,
                       std::string(msg::kDeletedHead) + std::string(entryName) + std::string(msg::kDeletedTail));
    return true;
}

} // namespace formats
