/*
 * Unpacks archive entries: all of them into a folder, one into a file, or one as a run of bytes
 * for a caller. The paths meet in unpackedLength, which compares an entry's length prefix with its
 * header record, and inflateInto, which hands the bytes to a sink; unpackEntry adds the temporary
 * or staging file around them. ExtractAll first loads the archive into state_ and then walks its
 * entries with a running data offset, while ReadEntry and ExtractEntry look entries up in the
 * state already loaded. Workers may inflate entries side by side, but questions, messages and
 * placing stay in archive order on the calling thread.
 */
#include "common/interaction.h"
#include "common/pipeline.h"
#include "common/bytes.h"
#include "common/crc32.h"
#include "common/names.h"
#include "common/text.h"
#include "common/window_model.h"
#include "common/crc32.h"
#include "formats/archive_file.h"
#include "formats/engine.h"
#include "formats/engine_internal.h"
#include "formats/files.h"
#include "formats/helpers.h"
#include "platform/desktop_apps.h"
#include "platform/desktop_apps.h"
#include "platform/platform.h"
#include "platform/safe_write.h"
#include "readers/inflate64.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>
#include <utility>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace formats {

namespace {

using common::MessageKind;

// Receives an entry's bytes in order (`whole`: this piece is all of them); false stops the
// unpacking (the sink's owner says why).
using PieceSink = std::function<bool(const char* data, std::size_t n, bool whole)>;

// write may take fewer bytes than offered or be interrupted by a signal, so it is repeated until
// nothing is left. On failure errno is still that of the write, and writingTo turns it into the
// error text.
bool writeAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t got = ::write(fd, data, n);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        data += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Entries up to this size (packed and unpacked) are read whole and inflated by our own decoder;
// larger ones stream through zlib so that memory stays small.
constexpr std::uint64_t kWholeEntryBytes = std::uint64_t{4} << 20;

// Reads the packed bytes in chunks, reporting progress after each as the streaming path does.
UnpackStatus readPacked(const DataArea& area, std::uint64_t offset, std::uint64_t packedBytes, char* into,
                        std::string& error, common::Interaction* progress) {
    std::uint64_t consumed = 0, lastPercent = 0;
    while (consumed < packedBytes) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, packedBytes - consumed));
        // A short read is passed on as WriteFailed rather than Damaged, because that is the status
        // whose error text is shown to the user.
        if (area.read(offset + consumed, into + consumed, want) != want) {
            error = "Input past end of file";
            return UnpackStatus::WriteFailed;
        }
        consumed += want;
        if (progress) {
            // The first 20 percent were reported by unpackEntry before any reading, so the packed
            // bytes cover 20 to 100: half of them read gives 60. Unchanged values are not reported
            // again, and a false answer from busyProgress is the user's cancel.
            const std::uint64_t percent = 20 + consumed * 80 / packedBytes;
            if (percent != lastPercent && !progress->busyProgress(percent)) return UnpackStatus::Cancelled;
            lastPercent = percent;
        }
    }
    return UnpackStatus::Ok;
}

// The zlib stream of a small entry, whole: header, raw Deflate, Adler-32 of the bytes made.
UnpackStatus inflateWhole(const DataArea& area, std::uint64_t offset, std::uint64_t packedBytes,
                          std::uint64_t expected, const PieceSink& sink, std::string& error,
                          common::Interaction* progress, std::uint32_t* crc) {
    struct Buffers {
        std::vector<std::uint8_t> in, out;
        readers::Inflater inflater;
    };
    // The buffers grow and are never shrunk. inflateInto sends only small entries here, so a
    // thread holds little more than kWholeEntryBytes in each. Bytes of an earlier entry may lie
    // past the current one, which is why sizes are passed along and never taken from the vectors.
    thread_local Buffers buffers;
    if (buffers.in.size() < packedBytes) buffers.in.resize(static_cast<std::size_t>(packedBytes));
    // The spare byte gives an entry of zero bytes a real buffer to point at.
    if (buffers.out.size() < std::max<std::uint64_t>(expected, 1)) buffers.out.resize(static_cast<std::size_t>(expected) + 1);
    const UnpackStatus read =
        readPacked(area, offset, packedBytes, reinterpret_cast<char*>(buffers.in.data()), error, progress);
    if (read != UnpackStatus::Ok) return read;
    // With the common opening 78 9C, the tests below see method 8, window value 7, no dictionary
    // bit, and 0x789C = 30876 = 31 * 996.
    const std::uint8_t* in = buffers.in.data();
    // zlib's header: Deflate with a window of at most 32 KiB, no preset dictionary, check bits.
    if (packedBytes < 2 || (in[0] & 0x0F) != 8 || (in[0] >> 4) > 7 || (in[1] & 0x20) != 0 ||
        (in[0] * 256u + in[1]) % 31 != 0)
        return UnpackStatus::Damaged;
    const auto packed = static_cast<std::size_t>(packedBytes), size = static_cast<std::size_t>(expected);
    const readers::InflateResult r = buffers.inflater.decode({in + 2, packed - 2}, {buffers.out.data(), size}, false);
    // The output must be exactly the expected size, and four bytes must remain for the checksum.
    // Anything behind the checksum is ignored, as it is in inflateStream, which stops at the end
    // of the stream.
    if (r.stop != readers::InflateStop::Finished || r.code != 0 || r.bytesWritten != size || packed - 2 - r.bytesRead < 4)
        return UnpackStatus::Damaged;
    const std::uint8_t* trailer = in + 2 + r.bytesRead;
    const std::uint32_t adler = std::uint32_t{trailer[0]} << 24 | std::uint32_t{trailer[1]} << 16 |
                                std::uint32_t{trailer[2]} << 8 | trailer[3];
    // The decoder is given only the raw Deflate part, so the Adler-32, stored high byte first, has
    // to be compared here. In inflateStream zlib does this itself.
    if (common::adler32Update(1, buffers.out.data(), size) != adler) return UnpackStatus::Damaged;
    if (crc) *crc = common::crc32Update(*crc, buffers.out.data(), size);
    // The sink is called once, after size and checksum have agreed, so it sees nothing of a
    // damaged small entry. In inflateStream it can receive pieces before the damage shows.
    if (sink && !sink(reinterpret_cast<const char*>(buffers.out.data()), size, true)) return UnpackStatus::WriteFailed;
    return UnpackStatus::Ok;
}

// The zlib stream of a large entry through zlib, a chunk at a time.
UnpackStatus inflateStream(const DataArea& area, std::uint64_t offset, std::uint64_t packedBytes,
                           std::uint64_t expected, const PieceSink& sink, std::string& error,
                           common::Interaction* progress, std::uint32_t* crc) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        error = "Out of memory";
        return UnpackStatus::WriteFailed;
    }
    char* in = chunkBuffer(1);
    char* outBuf = chunkBuffer(2);
    std::uint64_t consumed = 0, produced = 0;
    int code = Z_OK;
    // Stays Damaged for the breaks below that set nothing: a stream cut short, a zlib error, more
    // output than expected, or no progress.
    UnpackStatus status = UnpackStatus::Damaged;
    std::uint64_t lastPercent = 0;
    while (code != Z_STREAM_END) {
        if (zs.avail_in == 0) {
            if (consumed == packedBytes) break; // stream cut short
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, packedBytes - consumed));
            std::size_t got = area.read(offset + consumed, in, want);
            if (got != want) {
                error = "Input past end of file";
                status = UnpackStatus::WriteFailed;
                break;
            }
            consumed += got;
            zs.next_in = reinterpret_cast<Bytef*>(in);
            zs.avail_in = static_cast<uInt>(got);
            if (progress) {
                std::uint64_t percent = 20 + consumed * 80 / packedBytes;
                if (percent != lastPercent && !progress->busyProgress(percent)) {
                    status = UnpackStatus::Cancelled;
                    break;
                }
                lastPercent = percent;
            }
        }
        zs.next_out = reinterpret_cast<Bytef*>(outBuf);
        zs.avail_out = static_cast<uInt>(kChunkBytes);
        code = inflate(&zs, Z_NO_FLUSH);
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) break;
        std::size_t made = kChunkBytes - zs.avail_out;
        produced += made;
        // Tested before the sink is called, so the bytes beyond the stored length are not handed
        // out.
        if (produced > expected) break; // more than the stored length: damaged
        if (crc && made > 0) *crc = common::crc32Update(*crc, outBuf, made);
        if (made > 0 && sink && !sink(outBuf, made, false)) {
            status = UnpackStatus::WriteFailed;
            break;
        }
        // Z_BUF_ERROR with the input used up only asks for the next chunk, which the top of the
        // loop reads.
        if (code == Z_BUF_ERROR && zs.avail_in != 0) break; // no progress possible
    }
    inflateEnd(&zs);
    if (code == Z_STREAM_END && produced == expected) return UnpackStatus::Ok;
    return status;
}

// Inflates the zlib stream of `packedBytes` bytes at `offset`, handing the bytes made to `sink` in
// order (none: nothing is kept); `crc` collects their CRC-32 when given.
UnpackStatus inflateInto(const DataArea& area, std::uint64_t offset, std::uint64_t packedBytes,
                         std::uint64_t expected, const PieceSink& sink, std::string& error,
                         common::Interaction* progress, std::uint32_t* crc) {
    // Both sizes count, because a small packed entry can unpack to a very large one: 100 KiB that
    // expand to 50 MiB go through the stream. The limit also bounds the buffers inflateWhole keeps
    // per thread.
    if (packedBytes <= kWholeEntryBytes && expected <= kWholeEntryBytes)
        return inflateWhole(area, offset, packedBytes, expected, sink, error, progress, crc);
    return inflateStream(area, offset, packedBytes, expected, sink, error, progress, crc);
}

// A sink that writes to `fd`, saying why when it cannot.
PieceSink writingTo(int fd, std::string& error) {
    // The sink borrows both the descriptor and the error string, so it must not outlive either of
    // them.
    return [fd, &error](const char* data, std::size_t n, bool) {
        if (writeAll(fd, data, n)) return true;
        error = std::strerror(errno);
        return false;
    };
}

// The unpacked size an entry's length prefix gives, when it agrees with SZ; nullopt when damaged.
std::optional<std::uint64_t> unpackedLength(const DataArea& area, std::uint64_t offset, const EntryRecord& entry) {
    const auto packedBytes = static_cast<std::uint64_t>(entry.packed);
    // An empty entry may be stored as no bytes at all, without even a prefix. That agrees only
    // with a size of 0.
    if (packedBytes == 0) return entry.size == 0 ? std::optional<std::uint64_t>(0) : std::nullopt;
    char prefix[4];
    // Since anything shorter than four bytes is turned away here, callers can subtract the prefix
    // from a non-zero packed size without wrapping around.
    if (packedBytes < 4 || area.read(offset, prefix, 4) != 4) return std::nullopt;
    auto length = static_cast<std::int32_t>(common::le32(reinterpret_cast<const std::uint8_t*>(prefix)));
    // The prefix bytes 10 27 00 00 read as 10000, and the header must give the same size.
    if (length < 0 || length != entry.size) return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

} // namespace

bool entryIsIntact(const DataArea& area, std::uint64_t offset, const EntryRecord& entry) {
    const auto length = unpackedLength(area, offset, entry);
    if (!length) return false;
    // There is nothing to inflate, so the header must hold the CRC of no bytes, which is 0.
    if (entry.packed == 0) return entry.crc == common::crcText(0);
    std::uint32_t crc = 0;
    std::string error;
    // No sink is given: the bytes are made, checked and counted into the CRC, then dropped. The
    // error text is dropped as well, since the caller only learns yes or no.
    return inflateInto(area, offset + 4, static_cast<std::uint64_t>(entry.packed) - 4, *length, {}, error, nullptr,
                       &crc) == UnpackStatus::Ok &&
           common::crcText(crc) == entry.crc;
}

UnpackOutcome unpackEntry(const DataArea& area, std::uint64_t offset, const EntryRecord& entry,
                          platform::SafeFolder& root, std::string_view relative, common::Interaction* progress,
                          bool checkCrc, std::shared_ptr<platform::SafeFile>* staged) {
    UnpackOutcome outcome;
    if (progress) {
        progress->busyShow("Please Wait...");
        progress->busyMaximum(100);
        progress->busyProgress(0);
        progress->busyFile(root.pathOf(relative).filename().string());
        progress->busyStatus(msg::kExtracting);
        progress->busyProgress(20);
    }
    const auto packedBytes = static_cast<std::uint64_t>(entry.packed);
    const auto length = unpackedLength(area, offset, entry);
    if (!length) return {UnpackStatus::Damaged, {}};
    const std::uint64_t expected = *length;

    // Written beside its place and moved there only when whole; nothing goes through a link.
    platform::SafePathError why;
    // Staging happens on worker threads that share root, and as_const restricts that call to a
    // const member. Without staging, the file is created for the entry's own path.
    auto part = staged ? std::as_const(root).createStagingFile(why) : root.createFile(relative, why);
    if (!part) {
        // Only a failure of the system itself counts as WriteFailed, which makes ExtractAll stop.
        // Other problems concern this path alone and become Refused, after which it carries on
        // with the next entry.
        const bool refused = why.problem != platform::SafePathProblem::SystemError;
        return {refused ? UnpackStatus::Refused : UnpackStatus::WriteFailed, why.reason()};
    }
    // Set before inflating and cleared only when the staged file is handed over. An entry that
    // turns out damaged after this point therefore still tells the caller to make its folders.
    outcome.foldersDue = staged != nullptr;
    std::uint32_t crc = 0;
    // An entry without packed bytes skips this and leaves an empty file with status Ok.
    if (packedBytes > 0)
        outcome.status = inflateInto(area, offset + 4, packedBytes - 4, expected, writingTo(part->fd(), outcome.error),
                                     outcome.error, progress, checkCrc ? &crc : nullptr);
    if (outcome.status == UnpackStatus::Ok && checkCrc && common::crcText(crc) != entry.crc)
        outcome.status = UnpackStatus::Damaged;
    // Applied while the file is still at its temporary place, ahead of the commit or the
    // hand-over.
    if (outcome.status == UnpackStatus::Ok && (entry.attributes & platform::kAttrReadOnly)) part->setReadOnly();
    // The caller now owns the file and has to place it. Neither commit nor the final progress
    // report happens here in that case.
    if (outcome.status == UnpackStatus::Ok && staged) {
        *staged = std::make_shared<platform::SafeFile>(std::move(*part));
        outcome.foldersDue = false;
        return outcome;
    }
    if (outcome.status == UnpackStatus::Ok) {
        why = part->commit();
        if (why) outcome = {why.problem == platform::SafePathProblem::SystemError ? UnpackStatus::WriteFailed
                                                                                 : UnpackStatus::Refused,
                            why.reason()};
    }
    // Reached by failed staging files too, so none is left for the caller to clear away.
    if (outcome.status != UnpackStatus::Ok) part->discard();
    else if (progress) progress->busyProgress(100);
    return outcome;
}

// ---- CanWriteFolder ----

bool Engine::CanWriteFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return false; // not the current folder
    // The names tried are coba.temp, coba1.temp and so on up to coba999.temp.
    for (int i = 0; i < 1000; ++i) {
        std::filesystem::path probe = folder / (i == 0 ? std::string("coba.temp") : "coba" + std::to_string(i) + ".temp");
        // O_EXCL makes the call fail when something already has that name, even a link, so no
        // existing file is touched. Only that failure leads to the next name.
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // Creating the file is not proof enough: it must also take bytes, close without a late
        // write error and be removable.
        bool ok = writeAll(fd, "sampah", 6);
        if (::close(fd) != 0) ok = false;
        if (::unlink(probe.c_str()) != 0) ok = false;
        return ok;
    }
    return false;
}

// ---- ExtractAll ----

static void reportRefused(common::Interaction& ui, std::string_view head, const std::string& name,
                          std::string_view tail) {
    ui.showMessage(MessageKind::Critical, msg::kTitleBramble, std::string(head) + name + std::string(tail));
}

// Works in phases: probe the target, scan the archive, settle the password, load the state, then
// unpack. Up to guard.keep() a failure restores the previous state, and after it the new archive
// stays loaded even when unpacking fails. The result is true only if no entry was reported damaged
// or refused or left without an answer. A file kept by the user's own choice does not count
// against it.
bool Engine::ExtractAll(const std::filesystem::path& archive, const std::filesystem::path& target,
                        common::Interaction& ui, std::string& /*log*/, bool show, bool askPassword,
                        bool archiveFolder) {
    const auto& m = messages();
    // Until the archive's header is loaded a failure leaves the state as it was: a later edit must
    // never rewrite the archive from half-cleared lists.
    StateGuard guard(state_);

    if (!CanWriteFolder(target)) {
        ui.showMessage(MessageKind::Critical, msg::kTitleError, target.string() + std::string(m.allReadOnlySuffix));
        return false;
    }
    auto fail = [&](std::string_view description) {
        ui.busyHide();
        ui.showMessage(MessageKind::Critical, msg::kTitleBramble, std::string(msg::kFailExtractAll) + std::string(description));
        return false;
    };

    ArchiveScan scan = scanArchive(archive, false);
    if (!scan.file) return fail(scan.error);
    if (!scan.separatorAt) return fail(msg::kNoHeader);
    const std::uint64_t dataStart = *scan.separatorAt + kSeparator.size();
    // The descriptor is released from the scan into the data area, which reads through it from the
    // first byte after the separator.
    DataArea dataWithTrailer = DataArea::ofDescriptor(scan.file.release(), dataStart, scan.size - dataStart);
    std::string plain = UnscrambleHeader(scan.head);

    // The password is settled on this one field, before the rest of the header is parsed or any
    // state is replaced.
    std::string field(passwordFieldOf(plain));
    if (askPassword && !passwordAccepted(field, ui)) {
        if (!ui.passwordUnavailable())
            ui.showMessage(MessageKind::Critical, msg::kTitleCaution, msg::kExtractAllPasswordInvalid);
        return false;
    }
    // Set while the guard is still armed, so a header that then fails to parse undoes this as
    // well.
    if (!askPassword) state_.passwordFlag = hasPassword(field) ? "Yes\r\n" : "No";

    ParseResult parsed = parseHeaderText(plain);
    if (!parsed.record) return fail(parsed.error);
    loadState(std::move(*parsed.record), archive, std::move(dataWithTrailer));
    guard.keep();
    // Checked before anything is written: a header that claims more data than there is.
    if (auto problem = checkDataSizes(state_.entries, state_.data.size()); !problem.empty()) return fail(problem);

    // Everything goes below `target`, into the folder named after the archive, without following a
    // link that lies inside `target`.
    platform::SafeFolder root(target, false);
    if (!root.isOpen()) return fail(root.error());
    const std::string base = archiveFolder ? common::BaseNamePart(archive.string()) : std::string();
    if (!base.empty()) root.makeFolders(base); // made even when empty; a link there refuses each entry below
    // The two flags differ in reach: allWritten turns false when an entry is missing but the run
    // goes on, while failed means the run has been stopped.
    bool allWritten = true, failed = false;
    std::size_t extracted = 0;
    // What an entry's unpacking came to, shown and acted on in archive order on this thread.
    auto conclude = [&](const std::string& name, const UnpackOutcome& outcome) {
        // The return value tells the pipeline and the sequential path whether to go on. Damaged
        // and Refused cost one entry; WriteFailed and Cancelled end the run.
        switch (outcome.status) {
        case UnpackStatus::Ok: ++extracted; return true;
        case UnpackStatus::Damaged:
            reportRefused(ui, msg::kDamagedHead, name, msg::kDamagedTail);
            allWritten = false;
            return true;
        case UnpackStatus::Refused:
            reportRefused(ui, msg::kUnsafeNameHead, name, std::string(msg::kRefusedMiddle) + outcome.error + ".");
            allWritten = false;
            return true;
        case UnpackStatus::WriteFailed: fail(outcome.error); break;
        case UnpackStatus::Cancelled: ui.busyHide(); break;
        }
        failed = true;
        return false;
    };
    // Entries are inflated by the pipeline's workers into staging files in `target`, then placed
    // and reported here in order. An entry is looked at (and asked about) only when no entry still
    // in flight shares its path, so the answer is the one the sequential order gives.
    common::OrderedPipeline pipeline(&ui);
    common::PathsInFlight inFlight;
    std::uint64_t offset = 0;
    for (const auto& entry : state_.entries) {
        if (pipeline.stopped()) break;
        ui.processEvents();
        const std::string name = displayName(entry.name);
        const std::string relative = base.empty() ? name : base + "/" + name;
        // The start is copied and the offset moved on before any path can skip the entry, because
        // skipped entries occupy data too. Packed sizes 100, 0 and 50 give starts 0, 100 and 100.
        // Jobs capture the copy, as offset itself keeps changing.
        const std::uint64_t at = offset;
        offset += static_cast<std::uint64_t>(entry.packed);
        // When an archive holds the same path twice, the first must be in place before the second
        // is inspected, or the overwrite question would be missed.
        if (inFlight.conflicts(relative) && !pipeline.drain()) break;
        if (!platform::safeJoin(target, name)) {
            // The report goes through the pipeline as a job with no work, so that it appears after
            // the messages of earlier entries. The outer function is the job, and the one it
            // returns is the finishing step run in order.
            pipeline.submit(0, [&, name]() -> common::OrderedPipeline::Finish {
                return [&, name] {
                    reportRefused(ui, msg::kUnsafeNameHead, name, msg::kUnsafeNameTail);
                    allWritten = false;
                    return true;
                };
            });
            continue;
        }
        platform::SafePathError why;
        auto existing = root.inspect(relative, why);
        if (why) {
            pipeline.submit(0, [&, name, why]() -> common::OrderedPipeline::Finish {
                return [&, name, why] { return conclude(name, {UnpackStatus::Refused, why.reason()}); };
            });
            continue;
        }
        // A folder at the entry's place raises no question: it cannot be overwritten and is
        // refused when the entry is written or placed.
        if (existing && !S_ISDIR(existing->st_mode)) {
            if (!pipeline.drain()) break; // the question comes after every earlier entry's messages
            bool unanswered = false;
            // A kept file is not counted in extracted, which is how the closing message can tell
            // that nothing was written.
            if (!askOverwrite(root.pathOf(relative), static_cast<std::uint64_t>(existing->st_size), entry.size, ui,
                              &unanswered)) {
                if (unanswered) allWritten = false; // kept, but nobody chose to keep it
                continue;
            }
        }
        pipeline.noteWork(static_cast<std::uint64_t>(std::max<std::int64_t>(0, entry.size)));
        // Without parallel work the entry is written straight to its place, and progress goes
        // directly to the user interface.
        if (!pipeline.parallel()) {
            if (!conclude(name, unpackEntry(state_.data, at, entry, root, relative, show ? &ui : nullptr))) break;
            continue;
        }
        // Entered before the job is submitted and removed in its finishing step, so the path
        // counts as busy until the file has been placed.
        inFlight.add(relative);
        // The loop's own values are captured by copy. Everything else is held by reference,
        // including the entry inside state_.entries, and must stay alive and unchanged until the
        // pipeline is drained.
        const bool go = pipeline.submit(2 * kChunkBytes, [&, at, name, relative]() -> common::OrderedPipeline::Finish {
            // A worker must not touch the user interface, so it records its progress here and the
            // finishing step replays it.
            auto log = std::make_shared<common::DeferredInteraction>();
            std::shared_ptr<platform::SafeFile> staged;
            const UnpackOutcome outcome =
                unpackEntry(state_.data, at, entry, root, relative, show ? log.get() : nullptr, false, &staged);
            return [&, log, staged, outcome, name, relative] {
                inFlight.remove(relative);
                if (outcome.foldersDue) root.makeFoldersOf(relative); // as writing in place would have
                // A cancel noticed during the replay ends the run before this entry's staged file
                // is placed.
                if (!log->replay(ui)) return conclude(name, {UnpackStatus::Cancelled, {}});
                // The outcome so far covers only the staging. Placing can still fail, and its
                // problem is sorted into WriteFailed or Refused just as unpackEntry does for a
                // commit.
                UnpackOutcome placed = outcome;
                if (staged) {
                    if (auto problem = root.place(*staged, relative))
                        placed = {problem.problem == platform::SafePathProblem::SystemError ? UnpackStatus::WriteFailed
                                                                                            : UnpackStatus::Refused,
                                  problem.reason()};
                    else if (show) ui.busyProgress(100);
                }
                return conclude(name, placed);
            };
        });
        if (!go) break;
    }
    // Needed on every way out of the loop: the jobs refer to local variables, and allWritten,
    // extracted and failed are final only after the last finishing step.
    pipeline.drain();
    if (pipeline.cancelled()) {
        // The user's Cancel, seen while waiting for a worker: the entries in flight were undone.
        ui.busyHide();
        return false;
    }
    // The entry that stopped the run has already shown its message or hidden the busy window.
    if (failed) return false;
    if (show) {
        ui.busyHide();
        // The success message only when it is true: every file kept at the user's word is not one.
        if (allWritten)
            ui.showMessage(MessageKind::Information, msg::kTitleBramble,
                           extracted == 0 && !state_.entries.empty() ? msg::kNothingExtracted : m.allExtracted);
        else
            ui.showMessage(MessageKind::Warning, msg::kTitleBramble, msg::kSomeNotExtracted);
    }
    return allWritten;
}

// ---- ExtractEntry and the operations built on it ----

static bool failEntry(common::Interaction& ui, std::string_view entryName, std::string_view description) {
    // Returns false so that callers can report and leave in one statement.
    ui.busyHide();
    ui.showMessage(MessageKind::Critical, msg::kTitleBramble,
                   std::string(msg::kFailExtractEntryHead) + common::FileNamePart(entryName) +
                       std::string(msg::kFailExtractEntryTail) + std::string(description));
    return false;
}

std::optional<std::pair<std::size_t, std::uint64_t>> Engine::locateEntry(std::string_view entryName,
                                                                         common::Interaction& ui) const {
    const int index = findEntry(entryName);
    if (index < 0) {
        failEntry(ui, entryName, msg::kEntryNotFound);
        return std::nullopt;
    }
    const auto row = static_cast<std::size_t>(index);
    const std::uint64_t offset = entryOffset(row);
    // Compared by subtraction, because offset plus packed size could wrap around. With 1000 bytes
    // of data, offset 900 and packed size 200, only 100 remain and the entry is rejected. A
    // negative packed size becomes huge in the cast and is rejected too.
    if (offset > state_.dataWithTrailer.size() ||
        static_cast<std::uint64_t>(state_.entries[row].packed) > state_.dataWithTrailer.size() - offset) {
        failEntry(ui, entryName, msg::kSizesBeyondData);
        return std::nullopt;
    }
    return std::pair{row, offset};
}

// Gives an entry's bytes to the caller without writing a file. A large entry may deliver pieces
// before damage is found, so what was received counts only once this returns true.
bool Engine::ReadEntry(std::string_view entryName, const std::function<bool(std::uint64_t)>& wanted,
                       const ContentSink& piece, common::Interaction& ui) const {
    auto fail = [&](std::string_view description) { return failEntry(ui, entryName, description); };
    const auto located = locateEntry(entryName, ui);
    if (!located) return false;
    const EntryRecord& entry = state_.entries[located->first];
    const std::uint64_t offset = located->second;
    const auto length = unpackedLength(state_.dataWithTrailer, offset, entry);
    UnpackStatus status = length ? UnpackStatus::Ok : UnpackStatus::Damaged;
    std::string error;
    if (length) {
        PieceSink sink;
        // The caller learns the length first and may decline. The entry is then still inflated,
        // without a sink, so the return value tells whether it is intact.
        if (wanted(*length))
            sink = [&piece](const char* data, std::size_t n, bool whole) {
                piece(std::string_view(data, n), whole);
                return true;
            };
        // An entry of length 0 is not inflated, yet the caller still gets one empty piece marked
        // as the whole.
        if (*length == 0 && sink) sink("", 0, true);
        else if (*length > 0)
            status = inflateInto(state_.dataWithTrailer, offset + 4, static_cast<std::uint64_t>(entry.packed) - 4,
                                 *length, sink, error, nullptr, nullptr);
    }
    switch (status) {
    case UnpackStatus::Ok: return true;
    case UnpackStatus::Damaged:
        ui.busyHide();
        reportRefused(ui, msg::kDamagedHead, displayName(entry.name), msg::kDamagedTail);
        return false;
    // No progress is passed, so Cancelled cannot occur. What arrives here is WriteFailed with its
    // text, such as a read past the end of the file.
    default: return fail(error);
    }
}

// The ask flag governs both the overwrite question and the progress display: when it is false, an
// existing file is replaced without a word.
bool Engine::ExtractEntry(std::string_view entryName, std::string_view outputName, const std::filesystem::path& folder,
                          bool ask, common::Interaction& ui) {
    const auto& m = messages();
    if (!CanWriteFolder(folder)) {
        ui.showMessage(MessageKind::Critical, msg::kTitleError, folder.string() + std::string(m.entryReadOnlySuffix));
        return false;
    }
    auto fail = [&](std::string_view description) { return failEntry(ui, entryName, description); };
    const auto located = locateEntry(entryName, ui);
    if (!located) return false;
    const EntryRecord& entry = state_.entries[located->first];
    const std::uint64_t offset = located->second;

    if (!platform::safeJoin(folder, outputName)) {
        reportRefused(ui, msg::kUnsafeNameHead, std::string(outputName), msg::kUnsafeNameTail);
        return false;
    }
    platform::SafeFolder root(folder, false);
    if (!root.isOpen()) return fail(root.error());
    platform::SafePathError why;
    auto existing = root.inspect(outputName, why);
    if (!why && ask && existing && !S_ISDIR(existing->st_mode)) {
        const std::string question = std::string(m.entryExistsHead) + root.pathOf(outputName).string() +
                                     std::string(m.entryExistsTail) + "\r\n" + std::string(msg::kLastFileSize) +
                                     std::to_string(existing->st_size) + " bytes\r\n" +
                                     std::string(msg::kNewFileSizeEntry) + std::to_string(entry.size) + " bytes ";
        // Keeping the existing file is the user's decision and not a failure, so the result is
        // true. OpenEntry then opens the file that was kept.
        if (ui.ask(MessageKind::Critical, msg::kTitleBramble, question, common::Buttons::YesNo) != common::Answer::Yes)
            return true;
    }
    // A problem found by inspect is put into the same form as an unpacking result, so that one
    // switch reports both.
    auto outcome = why ? UnpackOutcome{UnpackStatus::Refused, why.reason()}
                       : unpackEntry(state_.dataWithTrailer, offset, entry, root, outputName, ask ? &ui : nullptr);
    switch (outcome.status) {
    case UnpackStatus::Ok: break;
    case UnpackStatus::Damaged:
        ui.busyHide();
        reportRefused(ui, msg::kDamagedHead, displayName(entry.name), msg::kDamagedTail);
        return false;
    case UnpackStatus::Refused:
        ui.busyHide();
        reportRefused(ui, msg::kUnsafeNameHead, std::string(outputName),
                      std::string(msg::kRefusedMiddle) + outcome.error + ".");
        return false;
    case UnpackStatus::WriteFailed: return fail(outcome.error);
    case UnpackStatus::Cancelled: ui.busyHide(); return false;
    }
    return true;
}

namespace {
// The working folder, or the empty path after saying why there is none.
std::filesystem::path workingFolderOrSay(common::Interaction& ui) {
    if (platform::ensureWorkingFolder()) return platform::workingFolder();
    ui.busyHide();
    ui.showMessage(MessageKind::Critical, msg::kTitleBramble, platform::workingFolderError());
    return {};
}
} // namespace

bool Engine::OpenEntry(std::string_view entryName, common::Interaction& ui) {
    const auto folder = workingFolderOrSay(ui);
    if (folder.empty()) return false;
    // This is the name ViewEntry unpacks to, so a leftover of an earlier view is removed here.
    DeleteFileQuietly(folder / "x.temp");
    bool ok = ExtractEntry(entryName, entryName, folder, true, ui);
    auto file = platform::safeJoin(folder, entryName);
    ui.busyHide();
    // The test is for the file on disk rather than for ok, and a shell that cannot open it makes
    // the whole operation fail.
    if (file && platform::isFile(*file) && !ShellOpenFile(*file)) {
        // The desktop opens nothing without a word: say so rather than leave the double-click unanswered.
        ui.showMessage(MessageKind::Warning, msg::kTitleBramble,
                       std::string(msg::kNoApplicationHead) + common::FileNamePart(entryName) +
                           std::string(msg::kNoApplicationTail));
        return false;
    }
    return ok;
}

bool Engine::ViewEntry(std::string_view entryName, common::WindowModel& window, common::Interaction& ui) {
    const auto folder = workingFolderOrSay(ui);
    if (folder.empty()) return false;
    const auto temp = folder / "x.temp";
    // Removed first, so that old contents cannot be taken for this entry's and no overwrite
    // question comes up for a temporary file.
    DeleteFileQuietly(temp);
    bool ok = ExtractEntry(entryName, "x.temp", folder, true, ui);
    auto text = readWholeFileChecked(temp);
    // The contents are in memory by now, or could not be read; the temporary file is not needed
    // either way.
    DeleteFileQuietly(temp);
    // Only this format stops with a message. For the others the viewer opens empty and the result
    // is false.
    if (!text && format_ == Format::Dun) {
        ui.busyHide();
        ui.showMessage(MessageKind::Critical, msg::kTitleBramble, std::string(msg::kViewerErrorHead) + "53 : File not found");
        return false;
    }
    std::string bytes = text.value_or(std::string());
    window.viewer.caption = "Bramble >>>> [ " + common::FileNamePart(entryName) + " ]";
    // Counts the bytes of the entry, before they are decoded into text.
    window.viewer.statusPanel1 = std::to_string(bytes.size()) + " bytes";
    window.viewer.text = common::decodeLegacyText(bytes);
    ui.busyHide();
    window.viewer.visible = true;
    return ok && text.has_value();
}

bool Engine::EditEntryInNotepad(std::string_view entryName, common::Interaction& ui) {
    // Looked up before anything is unpacked, so that no temporary file is left behind when there
    // is no editor.
    auto editor = platform::textEditorCommand();
    if (!editor) {
        ui.showMessage(MessageKind::Critical, msg::kTitleBramble, msg::kNotepadMissing);
        return false;
    }
    const auto folder = workingFolderOrSay(ui);
    if (folder.empty()) return false;
    // A name part of notes.txt becomes notes.txt$.temp. ExtractEntry is told not to ask, so a copy
    // from an earlier edit is replaced.
    const std::string outputName = common::FileNamePart(entryName) + "$.temp";
    bool ok = ExtractEntry(entryName, outputName, folder, false, ui);
    auto file = platform::safeJoin(folder, outputName);
    if (!file) return false;
    std::vector<std::string> arguments = editor->argumentsFor(*file);
    // The list starts with the program itself, which startDetached takes separately from its
    // arguments.
    const std::string program = arguments.front();
    arguments.erase(arguments.begin());
    return platform::startDetached(program, arguments) && ok;
}

} // namespace formats
