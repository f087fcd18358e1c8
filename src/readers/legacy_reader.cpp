/*
 * Keeps a compact table of archive entries and extracts the marked ones. After `beginLegacyRead`
 * has emptied it, `addEntry` and `addPartToLast` fill it, and `partsOf` and `metaOf` rebuild full
 * records from the compact rows by entry index. `unpack` walks the entries in order and queues
 * each as a step run in its turn or as a worker job. File data goes through `extractFile`, which
 * streams the parts one after another from source to decoder to writer and checks each part's
 * checksum. Garbled entries share one password, so they stay among the steps run in turn.
 */
#include "readers/legacy_reader.h"

#include "common/crc32.h"

#include <algorithm>
#include <ctime>

namespace readers {

namespace {
constexpr std::string_view kTitle = "Bramble";
// The writer's chunk, the decoder's window and tables: what one job holds.
constexpr std::uint64_t kLegacyJobBytes = 1024 * 1024;
}

// `metas_` and `oneParts_` run parallel to `entries_`, one row per entry, and `otherParts_` and
// `sparseMaps_` are keyed by the same index. All are emptied together, since a leftover row would
// shift or replace the data of the new archive's entries.
void LegacyReader::beginLegacyRead(const std::string& path) {
    beginRead(path);
    oneParts_.clear();
    otherParts_.clear();
    archiveFile_.reset();
    metas_.clear();
    sparseMaps_.clear();
    headersEndEarly_ = false;
}

// True when the part can be rebuilt from the entry's own row plus the shared archive path, so the
// list need not be stored. Until a first part has set that path, any path fits. Checksum, method
// and flags are not compared because `OnePart` holds them.
bool LegacyReader::fitsOnePart(const std::vector<EntryPart>& parts, const EntryTable::Row& entry) const {
    if (parts.size() != 1) return false;
    const EntryPart& part = parts.front();
    return (!archiveFile_ || part.path == *archiveFile_) && part.offset == entry.dataPosition &&
           part.packedBytes == entry.packedBytes && part.sizeBytes == entry.sizeBytes;
}

void LegacyReader::addEntry(const ListedEntry& entry, const std::vector<EntryPart>& parts,
                            const std::optional<EntryMeta>& meta) {
    const EntryMeta m = meta ? *meta : EntryMeta::fromDos(entry.dosDate, entry.dosTime);
    MetaRow row;
    // The flags keep "not given" apart from a real zero: a mode of 0 or a time of 0 seconds comes
    // back from `metaOf` as a value, not as absent.
    row.hasMode = m.mode.has_value();
    row.mode = m.mode.value_or(0);
    row.hasTime = m.mtime.has_value();
    if (m.mtime) {
        row.seconds = m.mtime->seconds;
        row.nanoseconds = m.mtime->nanoseconds;
    }
    row.dosDate = m.dosDate;
    row.dosTime = m.dosTime;
    // The size before `push_back` is the index this entry is about to get. Moving this below the
    // push would file the map under the next entry.
    if (m.sparse) sparseMaps_.emplace(entries_.size(), std::make_pair(*m.sparse, m.sparseSize));
    metas_.push_back(row);
    const std::size_t index = entries_.size();
    entries_.push_back(entry);
    OnePart one;
    if (fitsOnePart(parts, entries_.row(index))) {
        const EntryPart& part = parts.front();
        if (!archiveFile_) archiveFile_ = part.path;
        one.checksum = part.checksum;
        one.method = part.method;
        one.garbleModifier = part.garbleModifier;
        one.garbled = part.garbled;
        one.missing = part.missing;
    } else {
        one.kept = true;
        otherParts_.emplace(index, parts);
    }
    oneParts_.push_back(one);
}

// Turns a compact entry into one with a stored list the first time it gains another part. At least
// one entry must have been added, as the index of the last one is taken without a check.
void LegacyReader::addPartToLast(const EntryPart& part) {
    const std::size_t last = entries_.size() - 1;
    OnePart& one = oneParts_[last];
    if (!one.kept) {
        // `partsOf` must run while `kept` is still false, so that it builds the first part from
        // the row. With the flag set first it would look in `otherParts_`, where nothing is stored
        // yet.
        otherParts_.emplace(last, partsOf(last));
        one.kept = true;
    }
    otherParts_[last].push_back(part);
}

std::vector<EntryPart> LegacyReader::partsOf(std::size_t i) const {
    const OnePart& one = oneParts_[i];
    if (one.kept) return otherParts_.at(i);
    const EntryTable::Row& row = entries_.row(i);
    EntryPart part;
    part.path = archiveFile_.value_or(std::string());
    part.offset = row.dataPosition;
    part.packedBytes = row.packedBytes;
    part.sizeBytes = row.sizeBytes;
    part.checksum = one.checksum;
    part.method = one.method;
    part.garbled = one.garbled;
    part.garbleModifier = one.garbleModifier;
    part.missing = one.missing;
    return {part};
}

// Starts from the DOS date and time, then lets an exact mode, time or sparse map replace what that
// gave.
EntryMeta LegacyReader::metaOf(std::size_t i) const {
    const MetaRow& row = metas_[i];
    EntryMeta m = EntryMeta::fromDos(row.dosDate, row.dosTime);
    if (row.hasMode) m.mode = row.mode;
    if (row.hasTime) m.mtime = platform::FileTime{row.seconds, row.nanoseconds};
    if (auto map = sparseMaps_.find(i); map != sparseMaps_.end()) {
        m.sparse = map->second.first;
        m.sparseSize = map->second.second;
    }
    return m;
}

// Entries with a stored time are split into UTC fields: 0 seconds gives 1970, month 1, day 1, as
// `tm_year` counts from 1900 and `tm_mon` from 0. An unknown index or an entry without such a time
// falls back to the base class, and a time too large to convert gives an empty result.
DateTime LegacyReader::FileDateTime(std::int32_t n) const {
    const auto i = indexOf(n, metas_.size());
    if (!i || !metas_[*i].hasTime) return TableReader::FileDateTime(n);
    const auto t = static_cast<std::time_t>(metas_[*i].seconds);
    std::tm tm{};
    if (::gmtime_r(&t, &tm) == nullptr) return {};
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, true};
}

// Returns -10 when the archive has no entries or the marks do not match their count, otherwise 0,
// even if single entries failed; those are reported through messages. The password and its refusal
// last for one run only. Queued steps hold `ToPath` by reference and look entries up by index, so
// both must stay unchanged until they have run.
std::int16_t LegacyReader::unpack(const Marks& ZippedFile, const std::string& ToPath, common::Interaction& ui) {
    if (archive_.ArchiveCount == 0 || ZippedFile.size() != static_cast<std::size_t>(archive_.ArchiveCount)) return -10;
    archive_.EntryData.clear();
    password_.reset();
    passwordRefused_ = false;
    // Garbled entries (the password may be asked, and is dropped when wrong), folders and entries
    // that continue one stream run in their turn on this thread; the others on the pipeline's workers.
    ParallelOutput out(ToPath, ui);
    for (std::size_t i = 0; i < entries_.size() && i < ZippedFile.size(); ++i) {
        if (!ZippedFile[i]) continue;
        const ListedEntry e = entries_[i]; // a copy: the steps below may run after this loop
        if (e.isDir) {
            out.folder(e.name, [e, &ToPath, &ui] {
                ExtractFolderEntry(ToPath, e.name, ui);
                return true;
            }, metaOf(i));
            continue;
        }
        if (e.type == '6' || e.type == '3') {
            out.inTurn(e.name, [e, &ui] {
                if (DiscardOutput::active()) return true; // a test: there is no data to check
                reportNotExtracted(ui, e.name,
                                   e.type == '6' ? "FIFOs are not extracted"
                                                 : "device files and other special files are not extracted");
                return true;
            });
            continue;
        }
        if (e.linkTarget && e.type == '1') {
            out.inTurn(e.name, [this, i, &ToPath, &ui] {
                hardLink(i, ToPath, ui);
                return true;
            });
            continue;
        }
        if (e.linkTarget) {
            // Made in its turn: entries below the link wait for it, and are refused.
            out.inTurn(e.name, [this, i, e, &ToPath, &ui] {
                std::string destination = ToPath, reason;
                const int status = WriteEntrySymlink(e.name, destination, *e.linkTarget, metaOf(i), ui, &reason);
                if (status != 0 && status != kEntryKept)
                    ui.showMessage(common::MessageKind::Plain, kTitle, writeFailedText(e.name, reason));
                return true;
            });
            continue;
        }
        bool garbled = false;
        // One garbled part is enough to keep the entry off the workers. `extractFile` touches
        // `password_` and `passwordRefused_` only for garbled parts, so jobs on workers never
        // reach that unlocked state or the password question.
        for (const auto& part : partsOf(i)) garbled = garbled || part.garbled;
        if (garbled || !entriesDecodeIndependently()) {
            out.inTurn(e.name, [this, i, &ToPath, &ui] {
                extractFile(i, ToPath, ui);
                return true;
            });
        } else {
            out.submit(kLegacyJobBytes, e.name, [this, i, &ToPath](common::Interaction& log) {
                extractFile(i, ToPath, log);
                return true;
            });
        }
    }
    out.drain();
    if (headersEndEarly_ && std::find(ZippedFile.begin(), ZippedFile.end(), true) != ZippedFile.end())
        ui.showMessage(common::MessageKind::Warning, kTitle, kLegacyHeadersEndEarly);
    archive_.EntryData.clear();
    return 0;
}

void LegacyReader::hardLink(std::size_t index, const std::string& toPath, common::Interaction& ui) {
    const ListedEntry e = entries_[index];
    std::string destination = toPath, reason;
    const int status = WriteEntryHardLink(e.name, destination, *e.linkTarget, ui, &reason);
    if (status == 0 || status == kEntryKept) return;
    // Searches backwards from the entry before the link, so index 3 tries 2, 1, 0 and index 0
    // tries none. The nearest entry of that name decides: a plain file is extracted again under
    // the link's name, anything else ends the search and the link is reported as failed.
    if (status == kLinkTargetNotWritten) {
        // The file it names was not extracted in this run: a copy of that entry's data.
        for (std::size_t j = index; j-- > 0;) {
            const ListedEntry source = entries_[j];
            if (source.name != *e.linkTarget) continue;
            if (!source.isDir && !source.linkTarget && source.type == '0') {
                extractFile(j, toPath, ui, &e.name);
                return;
            }
            break;
        }
    }
    ui.showMessage(common::MessageKind::Plain, kTitle, writeFailedText(e.name, reason));
}

// Writes one entry, under `asName` if given, and reports its own failures. An existing file that
// was kept counts as success.
bool LegacyReader::extractFile(std::size_t index, const std::string& toPath, common::Interaction& ui,
                               const std::string* asName) {
    const ListedEntry e = entries_[index];
    const std::string& name = asName ? *asName : e.name;
    const std::vector<EntryPart> parts = partsOf(index);
    auto report = [&](std::string_view why) {
        ui.showMessage(common::MessageKind::Warning, kTitle, name + ": " + std::string(why));
        return false;
    };

    bool garbled = false;
    for (const auto& part : parts) garbled = garbled || part.garbled;
    if (garbled && !password_) {
        if (passwordRefused_) return report(kLegacyNoPassword);
        std::string answer = askPassword(ui);
        // An empty answer counts as a refusal and is remembered, so later garbled entries fail
        // without asking again.
        if (answer.empty()) {
            passwordRefused_ = true;
            return report(kLegacyNoPassword);
        }
        password_ = std::move(answer);
    }

    std::size_t partIndex = 0;
    std::unique_ptr<FileRangeSource> source;
    // Declared after `source` because a decoder may read through a reference to it: it is
    // destroyed first here, and reset first when a part ends.
    std::unique_ptr<EntryDecoder> decoder;
    std::uint32_t sum = 0;
    const char* failure = nullptr;
    std::string failureText; // a failure that names more than a fixed text
    const Checksum kind = checksumKind();

    std::string destination = toPath, reason;
    EntryMeta entryMeta = metaOf(index);
    entryMeta.entryBytes = e.sizeBytes; // the size the overwrite question names
    const int status = WriteEntryStream(
        name, destination,
        [&](std::uint8_t* buffer, std::size_t capacity) -> long long {
            std::size_t filled = 0;
            while (filled < capacity) {
                if (!decoder) {
                    if (partIndex == parts.size()) break;
                    const EntryPart& part = parts[partIndex];
                    if (part.missing) {
                        failure = kLegacyMissingPart;
                        return -1;
                    }
                    source = std::make_unique<FileRangeSource>(part.path, part.offset, part.packedBytes);
                    if (part.garbled && password_) source->setGarble(*password_, part.garbleModifier);
                    decoder = makeDecoder(part, *source);
                    if (!decoder) {
                        failure = kLegacyUnknownMethod;
                        // `failure` is set as well because it alone marks the entry as failed;
                        // this text merely replaces the wording.
                        failureText = "method " + e.method + " is not supported";
                        return -1;
                    }
                    sum = 0;
                }
                const std::size_t n = decoder->read(buffer + filled, capacity - filled);
                if (kind == Checksum::Crc16) sum = crc16Update(static_cast<std::uint16_t>(sum), buffer + filled, n);
                else if (kind == Checksum::Crc32) sum = common::crc32Update(sum, buffer + filled, n);
                filled += n;
                if (n > 0) continue;
                const EntryPart& part = parts[partIndex];
                if (decoder->error() != nullptr) {
                    // With the wrong password the data decodes to nonsense, so for a garbled part
                    // a decoder error or a checksum mismatch is put down to the password.
                    failure = part.garbled ? kLegacyWrongPassword : decoder->error();
                    return -1;
                }
                if (kind != Checksum::None && sum != part.checksum) {
                    failure = part.garbled ? kLegacyWrongPassword : kLegacyCrcError;
                    return -1;
                }
                decoder.reset();
                source.reset();
                ++partIndex;
            }
            return static_cast<long long>(filled);
        },
        entryMeta, ui, &reason);
    // Looked at before `status`, so the user gets the decoding reason and not a general write
    // error.
    if (failure != nullptr) {
        // Dropping the password makes the next garbled entry ask again. It is not marked as
        // refused, so one mistyped answer does not lose the rest of the run.
        if (failure == kLegacyWrongPassword) password_.reset();
        return report(failureText.empty() ? std::string_view(failure) : std::string_view(failureText));
    }
    if (status == kEntryKept) return true;
    if (status != 0) {
        ui.showMessage(common::MessageKind::Plain, kTitle, writeFailedText(name, reason));
        return false;
    }
    return true;
}

} // namespace readers
