// Our implementation of the UnRAR interface on libarchive, for systems without libunrar.
//
// libarchive reads the entries and their data (RAR 4 and RAR 5, solid, volume sets); our header
// walk (rar_headers.cpp) adds what libarchive does not tell (archive flags, comment, CRC, packed
// size, host, method). The volumes of a set are read as one stream through libarchive's callback
// interface, so that each change to the next volume is seen and reported through UCM_CHANGEVOLUME
// as the library does. Nothing encrypted can be read here: encrypted headers fail the open and
// encrypted entries their processing with ERAR_CANNOT_DECRYPT, which says so (never "wrong
// password": no password would help).
#include "common/crc32.h"
#include "platform/platform.h"
#include "rar/rar_headers.h"
#include "rar/safe_output.h"
#include "rar/unrar.h"
#include "rar/unrar_text.h"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace rar {
namespace {

namespace fs = std::filesystem;

// Size, 65536 bytes, of both working buffers: the one volumes are read into and the one entry data
// is unpacked into.
constexpr std::size_t kReadChunk = 64 << 10;
constexpr std::size_t kNameBuffer = 2048; // the library's NM
// Bounds the chain of volumes followVolumes walks, the first one included.
constexpr int kMaxVolumes = 1000;

// One file of the set. `size` is taken when the volume is added and is 0 when it cannot be told;
// stream positions are sums of these sizes.
struct Volume {
    std::string path;
    std::uint64_t size = 0;
};

// State behind one handle. `open` scans the headers of the volumes it finds into `records_`; then
// `readHeader` and `process` alternate, one pair per entry. libarchive pulls its bytes through
// readStream, seekStream and the skip callback, which present `volumes_` as one long file and tell
// the caller about each volume first reached. Entries and records are paired by order alone, so
// `entryIndex_` has to advance once per libarchive header. Errors of the stream stick in
// `failed_`; those of a single entry are just returned, so the next entry can still be read.
class BuiltinArchive {
public:
    // ---- opening ----
    int open(const std::string& path, unsigned mode, char* cmtBuf, unsigned cmtBufSize, unsigned& cmtSize,
             unsigned& cmtState, unsigned& flags) {
        mode_ = mode;
        bool openFailed = false;
        // The failures are told apart in this order: no file to open, not recognised as RAR, a
        // broken main header, encrypted headers. Nothing of the caller's record is filled before
        // all four have passed.
        info_ = scanRarVolume(path, &openFailed);
        if (openFailed) return ERAR_EOPEN;
        if (info_.version == 0) return ERAR_BAD_ARCHIVE;
        if (info_.mainHeaderBroken) return ERAR_BAD_DATA;
        if (info_.encryptedHeaders) return ERAR_CANNOT_DECRYPT;
        flags = (info_.volume ? ROADF_VOLUME : 0) | (info_.solid ? ROADF_SOLID : 0) |
                (info_.locked ? ROADF_LOCK : 0) | (info_.recovery ? ROADF_RECOVERY : 0) |
                (info_.encryptedHeaders ? ROADF_ENCHEADERS : 0) | (info_.firstVolume ? ROADF_FIRSTVOLUME : 0) |
                (info_.newNumbering && info_.volume ? ROADF_NEWNUMBERING : 0) |
                (info_.commentState != 0 ? ROADF_COMMENT : 0);
        cmtSize = 0;
        cmtState = 0;
        // Without a buffer, size and state stay 0 even if the flags report a comment. A comment
        // that does not fit is cut and still terminated: 10 bytes into a buffer of 8 give 7 bytes
        // and the terminator, size 8 and state ERAR_SMALL_BUF.
        if (cmtBuf && cmtBufSize > 0) {
            cmtState = info_.commentState;
            cmtBuf[0] = '\0';
            if (info_.commentState == 1) {
                std::size_t n = info_.comment.size();
                if (n + 1 > cmtBufSize) {
                    n = cmtBufSize - 1;
                    cmtState = ERAR_SMALL_BUF;
                }
                std::memcpy(cmtBuf, info_.comment.data(), n);
                cmtBuf[n] = '\0';
                cmtSize = static_cast<unsigned>(n + 1);
            }
        }
        // The first volume and its records go in before the search: followVolumes starts from the
        // front of `volumes_`, and a continued part is merged into the last record already there.
        volumes_.push_back({path, fileSize(path)});
        records_ = info_.files;
        discoverVolumes(info_);
        return ERAR_SUCCESS;
    }

    void setCallback(UNRARCALLBACK callback, LPARAM userData) {
        callback_ = callback;
        userData_ = userData;
    }
    void setPassword(const char*) {} // nothing here can use one

    ~BuiltinArchive() {
        // libarchive goes first, as its callbacks work on `file_` and on this object.
        if (archive_) archive_read_free(archive_);
        if (file_) std::fclose(file_);
    }

    // ---- headers ----
    int readHeader(RARHeaderDataEx& h) {
        if (!archive_ && !startReading()) return ERAR_BAD_DATA;
        if (failed_) return failed_;
        archive_entry* entry = nullptr;
        // This also passes over whatever the previous entry left unread, which can cross into
        // further volumes and call the caller back. A stop there reaches us as a plain libarchive
        // error, so `stopNumber_` is looked at before `r` to answer ERAR_EOPEN instead of
        // ERAR_BAD_DATA.
        int r = archive_read_next_header(archive_, &entry);
        if (stopNumber_) return fail(stopNumber_);
        if (r == ARCHIVE_EOF) return ERAR_END_ARCHIVE;
        // Warnings are let through: the entry is still usable then.
        if (r < ARCHIVE_WARN) return fail(ERAR_BAD_DATA);
        entry_ = entry;
        // Counts from 1, so 0 means that no header has been read yet.
        ++entryIndex_;
        fillHeader(h);
        return ERAR_SUCCESS;
    }

    // ---- processing ----
    int process(int operation, const char* destPath, const char* destName) {
        if (!entry_) return ERAR_UNKNOWN;
        if (failed_) return failed_;
        archive_entry* entry = entry_;
        entry_ = nullptr;
        // An archive opened for listing skips the data whatever operation is asked for, so
        // encrypted entries pass without an error in that mode.
        if (mode_ != RAR_OM_EXTRACT || operation == RAR_SKIP) return skipData();
        if (operation != RAR_TEST && operation != RAR_EXTRACT) return ERAR_UNKNOWN;
        bool extract = operation == RAR_EXTRACT;
        std::string name = entryName(entry);
        auto type = archive_entry_filetype(entry);

        // Everything is written below the folder the caller chose (the destination, or the folder
        // of an explicit destination name), never through a link met on the way.
        std::optional<platform::SafeFolder> folder;
        std::string relative = name;
        if (extract) {
            fs::path root = destPath && *destPath ? fs::path(destPath) : fs::current_path();
            // A destination name replaces both the folder and the entry's own name:
            // "/tmp/out/a.txt" gives root "/tmp/out" and relative "a.txt", and `destPath` is
            // ignored. A bare "a.txt" lands in the current folder.
            if (destName && *destName) {
                fs::path named(destName);
                root = named.has_parent_path() ? named.parent_path() : fs::current_path();
                relative = named.filename().string();
            }
            folder.emplace(root);
            // A name that entryPathParts does not accept is refused before anything is created. A
            // failure of the skip is not returned here, but it stays in `failed_` for the next
            // call.
            if (!folder->isOpen() || !platform::entryPathParts(relative)) {
                skipData();
                return ERAR_ECREATE;
            }
        }
        if (type == AE_IFDIR) {
            if (extract && folder->makeFolders(relative)) return ERAR_ECREATE;
            return skipData();
        }
        // Either source is enough: the header walk may know of encryption that libarchive does not
        // report, and the other way round. Folders have been dealt with above, so this does not
        // touch them.
        if ((recordFits(entry) && currentRecord().encrypted) || archive_entry_is_data_encrypted(entry)) {
            skipData();
            return ERAR_CANNOT_DECRYPT;
        }
        if (type == AE_IFLNK) {
            // The data is skipped before the link is made, so a broken stream is reported and
            // leaves no link behind. Testing a link ends here.
            int r = skipData();
            if (r != ERAR_SUCCESS || !extract) return r;
            std::string target = entryText(archive_entry_symlink_w(entry), archive_entry_symlink_utf8(entry),
                                           archive_entry_symlink(entry));
            // As the library does by default: a link leading outside the destination is not made.
            auto parts = platform::entryPathParts(relative);
            if (!parts || !linkStaysInside(*parts, target)) return ERAR_ECREATE;
            return folder->createSymlink(relative, target) ? ERAR_ECREATE : ERAR_SUCCESS;
        }
        return extractData(extract ? &*folder : nullptr, relative, entry);
    }

    // ---- libarchive client callbacks: the volumes as one stream ----
    static la_ssize_t readCallback(archive*, void* self, const void** buffer) {
        return static_cast<BuiltinArchive*>(self)->readStream(buffer);
    }
    static la_int64_t seekCallback(archive*, void* self, la_int64_t offset, int whence) {
        return static_cast<BuiltinArchive*>(self)->seekStream(offset, whence);
    }
    // Tells libarchive how far the stream moved, which may be less than it asked: at 900 of 1000
    // bytes, a request for 300 returns 100. A failed seek counts as 0; if the caller had stopped
    // the reading, `stopNumber_` makes the following read fail.
    static la_int64_t skipCallback(archive*, void* self, la_int64_t request) {
        auto* me = static_cast<BuiltinArchive*>(self);
        la_int64_t before = me->position();
        la_int64_t after = me->seekStream(request, SEEK_CUR);
        return after < 0 ? 0 : after - before;
    }

private:
    static std::uint64_t fileSize(const std::string& path) {
        std::error_code ec;
        auto size = fs::file_size(path, ec);
        return ec ? 0 : size;
    }

    /// Existing volumes after the first, in order.
    void discoverVolumes(const RarVolumeInfo& first) {
        if (first.volume) followVolumes(volumes_.front().path, first);
    }

    /// Adds the existing volumes after `current` (whose headers are `info`); the first absent one
    /// is remembered so that it can be asked for when the data runs into it.
    void followVolumes(std::string current, RarVolumeInfo info) {
        while (info.moreVolumes && static_cast<int>(volumes_.size()) < kMaxVolumes) {
            std::string next = nextVolumeName(current, info_.newNumbering);
            // The scan runs only when the file exists, and its result drives the next turn of the
            // loop. A file that is there but is not recognised as RAR counts as absent.
            if (!platform::isFile(next) || (info = scanRarVolume(next)).version == 0) {
                missingVolume_ = next;
                return;
            }
            addVolume(next, info);
            current = next;
        }
    }

    // Appends a volume and joins the parts of an entry split across volumes, so that `records_`
    // keeps one record per entry and stays in step with `entryIndex_`. Parts of 1000 and 400
    // packed bytes become one record of 1400; the CRC and `splitAfter` are those of the latest
    // part. A continued part with no record before it, as when a set is opened in the middle,
    // becomes a record of its own.
    void addVolume(const std::string& path, const RarVolumeInfo& info) {
        volumes_.push_back({path, fileSize(path)});
        for (const auto& rec : info.files) {
            if (rec.splitBefore && !records_.empty()) {
                records_.back().packSize += rec.packSize;
                records_.back().crc = rec.crc;
                records_.back().splitAfter = rec.splitAfter;
            } else {
                records_.push_back(rec);
            }
        }
    }

    // Enables the two RAR readers and no others, then hooks in the callbacks. Volume 0 must be
    // open before archive_read_open1, which may start reading at once. After a failure `archive_`
    // is left for the destructor to free.
    bool startReading() {
        archive_ = archive_read_new();
        if (!archive_) return false;
        archive_read_support_format_rar(archive_);
        archive_read_support_format_rar5(archive_);
        archive_read_set_callback_data(archive_, this);
        archive_read_set_read_callback(archive_, readCallback);
        archive_read_set_seek_callback(archive_, seekCallback);
        archive_read_set_skip_callback(archive_, skipCallback);
        if (!openVolume(0)) return false;
        return archive_read_open1(archive_) == ARCHIVE_OK;
    }

    // Keeps one volume open at a time. `volumeIndex_` moves even when the file cannot be opened,
    // so the next readStream tries the same volume again and reports the error. The offset is the
    // caller's to set.
    bool openVolume(std::size_t index) {
        if (file_ && volumeIndex_ == index) return true;
        if (file_) std::fclose(file_);
        file_ = std::fopen(volumes_[index].path.c_str(), "rb");
        volumeIndex_ = index;
        return file_ != nullptr;
    }

    // Position in the stream where a volume begins. With sizes 100 and 50, index 1 gives 100, and
    // index 2, one past the last, gives the total of 150.
    la_int64_t volumeStart(std::size_t index) const {
        la_int64_t start = 0;
        for (std::size_t i = 0; i < index; ++i) start += static_cast<la_int64_t>(volumes_[i].size);
        return start;
    }
    la_int64_t position() const { return volumeStart(volumeIndex_) + static_cast<la_int64_t>(offsetInVolume_); }

    /// Moving into a volume not reached before tells the caller (notify); false when it says stop.
    bool enterVolume(std::size_t index) {
        if (index <= highestVolume_) return true;
        highestVolume_ = index;
        if (!notifyVolume(volumes_[index].path)) {
            stopNumber_ = ERAR_EOPEN;
            return false;
        }
        return true;
    }

    // Gives libarchive the next piece of the stream, crossing to the next volume when one is used
    // up. The buffer is ours and is overwritten by the next read. Once the caller has stopped,
    // every further read fails.
    la_ssize_t readStream(const void** buffer) {
        if (stopNumber_) return -1;
        for (;;) {
            // The file is positioned before each read because seekStream changes only
            // `offsetInVolume_`, not the place in the file.
            if (!openVolume(volumeIndex_) || fseeko(file_, static_cast<off_t>(offsetInVolume_), SEEK_SET) != 0) {
                archive_set_error(archive_, EIO, "Cannot read volume");
                return -1;
            }
            if (!input_) input_.reset(new char[kReadChunk]); // uninitialised: fread fills what is used
            std::size_t n = std::fread(input_.get(), 1, kReadChunk, file_);
            if (n > 0) {
                offsetInVolume_ += n;
                *buffer = input_.get();
                return static_cast<la_ssize_t>(n);
            }
            if (std::ferror(file_)) return -1;
            // End of this volume: on to the next, asking for it when it is absent.
            if (volumeIndex_ + 1 >= volumes_.size() && !askMissingVolume()) {
                if (stopNumber_) {
                    archive_set_error(archive_, EIO, "Volume missing");
                    return -1;
                }
                return 0;
            }
            if (!enterVolume(volumeIndex_ + 1)) {
                archive_set_error(archive_, EIO, "Stopped before the next volume");
                return -1;
            }
            // The result can be ignored: the loop opens the volume again if this failed, and
            // reports it there.
            openVolume(volumeIndex_ + 1);
            offsetInVolume_ = 0;
        }
    }

    // Turns a stream position into a volume and an offset. With sizes 100 and 50, position 120 is
    // volume 1, offset 20, and position 100 is volume 1, offset 0, since a boundary belongs to the
    // volume that follows. Only known volumes count: a target beyond them is cut to the end of the
    // last one, where the next read asks for the missing volume.
    la_int64_t seekStream(la_int64_t offset, int whence) {
        la_int64_t total = volumeStart(volumes_.size());
        la_int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? position() + offset : total + offset;
        if (target < 0) return ARCHIVE_FATAL;
        if (target > total) target = total;
        std::size_t index = 0;
        la_int64_t start = 0;
        while (index + 1 < volumes_.size() && target >= start + static_cast<la_int64_t>(volumes_[index].size)) {
            start += static_cast<la_int64_t>(volumes_[index].size);
            ++index;
        }
        // Data skipped over on the way forward still passes through the volumes in between.
        if (whence != SEEK_END) {
            for (std::size_t i = volumeIndex_ + 1; i <= index; ++i)
                if (!enterVolume(i)) return ARCHIVE_FATAL;
        }
        if (!openVolume(index)) return ARCHIVE_FATAL;
        offsetInVolume_ = static_cast<std::uint64_t>(target - start);
        return target;
    }

    /// Asks for the volume that was not found (UCM_CHANGEVOLUME with RAR_VOL_ASK) until the answer
    /// names an existing file or the caller gives up.
    bool askMissingVolume() {
        if (missingVolume_.empty()) return false;
        std::string name = missingVolume_;
        while (!platform::isFile(name)) {
            // Without a callback nobody can supply the volume, so the reading stops.
            if (!callback_) {
                stopNumber_ = ERAR_EOPEN;
                return false;
            }
            std::vector<wchar_t> wide(kNameBuffer, L'\0');
            std::wstring original = utf8ToWide(name);
            std::wcsncpy(wide.data(), original.c_str(), kNameBuffer - 1);
            bool changed = false;
            if (callback_(UCM_CHANGEVOLUMEW, userData_, reinterpret_cast<LPARAM>(wide.data()), RAR_VOL_ASK) == -1) {
                stopNumber_ = ERAR_EOPEN;
                return false;
            }
            // The wide answer wins; the narrow message is sent only if the wide buffer came back
            // unchanged. If that comes back unchanged too, it counts as giving up. A new name that
            // is not an existing file is offered again on the next turn.
            if (original != wide.data()) {
                name = wideToUtf8(wide.data());
                changed = true;
            } else {
                std::vector<char> narrow(kNameBuffer, '\0');
                std::strncpy(narrow.data(), name.c_str(), kNameBuffer - 1);
                if (callback_(UCM_CHANGEVOLUME, userData_, reinterpret_cast<LPARAM>(narrow.data()), RAR_VOL_ASK) ==
                    -1) {
                    stopNumber_ = ERAR_EOPEN;
                    return false;
                }
                narrow.back() = '\0';
                if (name != narrow.data()) {
                    name = narrow.data();
                    changed = true;
                }
            }
            if (!changed) {
                stopNumber_ = ERAR_EOPEN;
                return false;
            }
        }
        // Cleared first, because followVolumes sets it anew when the set breaks off again further
        // on. addVolume makes `volumes_` longer, which readStream relies on to move to the next
        // index.
        missingVolume_.clear();
        RarVolumeInfo info = scanRarVolume(name);
        addVolume(name, info);
        followVolumes(name, info); // later volumes follow the name supplied
        return true;
    }

    // Sends the wide and then the narrow message; -1 from either one stops the reading. Changes
    // made to the buffers are ignored here. Without a callback the reading goes on.
    bool notifyVolume(const std::string& path) {
        if (!callback_) return true;
        std::vector<wchar_t> wide(kNameBuffer, L'\0');
        std::wstring w = utf8ToWide(path);
        std::wcsncpy(wide.data(), w.c_str(), kNameBuffer - 1);
        if (callback_(UCM_CHANGEVOLUMEW, userData_, reinterpret_cast<LPARAM>(wide.data()), RAR_VOL_NOTIFY) == -1)
            return false;
        std::vector<char> narrow(kNameBuffer, '\0');
        std::strncpy(narrow.data(), path.c_str(), kNameBuffer - 1);
        return callback_(UCM_CHANGEVOLUME, userData_, reinterpret_cast<LPARAM>(narrow.data()), RAR_VOL_NOTIFY) != -1;
    }

    // For errors after which the stream cannot be continued. A wrong CRC, a failed write or an
    // encrypted entry does not come through here.
    int fail(int number) {
        failed_ = number;
        return number;
    }

    // Passes over the current entry's data. This can still run into a new volume, so a stop by the
    // caller is checked before libarchive's own result.
    int skipData() {
        int r = archive_read_data_skip(archive_);
        if (stopNumber_) return fail(stopNumber_);
        if (r < ARCHIVE_WARN) return fail(ERAR_BAD_DATA);
        return ERAR_SUCCESS;
    }

    /// Whether our header walk's record of the current entry describes the entry libarchive gave.
    bool recordFits(archive_entry* entry) const {
        return entryIndex_ >= 1 && entryIndex_ <= records_.size() &&
               currentRecord().directory == (archive_entry_filetype(entry) == AE_IFDIR);
    }

    // Gives an empty record when there is none for the entry. Do not keep the reference across a
    // read: a volume added meanwhile can make `records_` move its elements.
    const RarFileRecord& currentRecord() const {
        static const RarFileRecord none;
        if (entryIndex_ == 0 || entryIndex_ > records_.size()) return none;
        return records_[entryIndex_ - 1];
    }

    /// Names come wide first: the narrow forms depend on the process locale and may be missing.
    static std::string entryText(const wchar_t* wide, const char* utf8, const char* narrow) {
        if (wide) return wideToUtf8(wide);
        if (utf8) return utf8;
        return narrow ? narrow : "";
    }

    static std::string entryName(archive_entry* entry) {
        std::string name = entryText(archive_entry_pathname_w(entry), archive_entry_pathname_utf8(entry),
                                     archive_entry_pathname(entry));
        while (name.size() > 1 && name.back() == '/') name.pop_back();
        return name;
    }

    // Merges both views of the entry: libarchive's for name, type and links, the header walk's
    // record for what only it knows. Fields that get no value here keep the zero that readHeaderEx
    // gave them.
    void fillHeader(RARHeaderDataEx& h) {
        // Only the fields before Reserved are ours to fill; callers zero the record.
        std::string arcName = volumes_[std::min(volumeIndex_, volumes_.size() - 1)].path;
        std::string name = entryName(entry_);
        const RarFileRecord& rec = currentRecord();
        bool recordFits = this->recordFits(entry_);
        copyNarrow(h.ArcName, sizeof h.ArcName, arcName);
        copyWide(h.ArcNameW, 1024, arcName);
        copyNarrow(h.FileName, sizeof h.FileName, name);
        copyWide(h.FileNameW, 1024, name);
        bool directory = archive_entry_filetype(entry_) == AE_IFDIR;
        bool encrypted = archive_entry_is_data_encrypted(entry_) || (recordFits && rec.encrypted);
        h.Flags = (directory ? RHDF_DIRECTORY : 0) | (encrypted ? RHDF_ENCRYPTED : 0) |
                  (recordFits && rec.solid ? RHDF_SOLID : 0);
        std::uint64_t unp = archive_entry_size_is_set(entry_) ? static_cast<std::uint64_t>(archive_entry_size(entry_))
                                                              : (recordFits ? rec.unpSize : 0);
        // As the library does: links name their target in the caller's buffer, when it gave one.
        std::string redirection;
        if (archive_entry_filetype(entry_) == AE_IFLNK) {
            // For links the record's size is preferred to libarchive's.
            if (recordFits) unp = rec.unpSize;
            h.RedirType = REDIR_UNIXSYMLINK;
            redirection = entryText(archive_entry_symlink_w(entry_), archive_entry_symlink_utf8(entry_),
                                    archive_entry_symlink(entry_));
        } else if (archive_entry_hardlink(entry_) || archive_entry_hardlink_w(entry_)) {
            h.RedirType = REDIR_HARDLINK;
            redirection = entryText(archive_entry_hardlink_w(entry_), archive_entry_hardlink_utf8(entry_),
                                    archive_entry_hardlink(entry_));
        }
        if (h.RedirType != REDIR_NONE && h.RedirName && h.RedirNameSize > 0) {
            std::wstring target = utf8ToWide(redirection);
            // One place is kept for the terminator: a target of 10 characters in a buffer of 8 is
            // cut to 7.
            std::size_t n = std::min<std::size_t>(target.size(), h.RedirNameSize - 1);
            std::wmemcpy(h.RedirName, target.data(), n);
            h.RedirName[n] = L'\0';
        }
        std::uint64_t pack = recordFits ? rec.packSize : 0;
        // Sizes go out as two 32-bit halves: 5 GiB, 0x140000000, is low 0x40000000 and high 1.
        h.PackSize = static_cast<unsigned>(pack);
        h.PackSizeHigh = static_cast<unsigned>(pack >> 32);
        h.UnpSize = static_cast<unsigned>(unp);
        h.UnpSizeHigh = static_cast<unsigned>(unp >> 32);
        // Without a fitting record the attributes are libarchive's Unix mode, so the host has to
        // be Unix for them to be read correctly.
        h.HostOS = recordFits ? rec.hostOs : kHostUnix;
        h.FileAttr = recordFits ? rec.attributes : archive_entry_mode(entry_);
        h.FileCRC = recordFits ? rec.crc : 0;
        h.HashType = recordFits && rec.hasCrc ? RAR_HASH_CRC32 : RAR_HASH_NONE;
        h.UnpVer = recordFits ? rec.unpVer : 29;
        h.Method = recordFits ? rec.method : 0x30;
        h.DictSize = recordFits ? rec.dictKiB : 0;
        // libarchive's time includes RAR 4's extended time; it gives none for some encrypted RAR 5 entries.
        std::int64_t seconds = archive_entry_mtime_is_set(entry_) ? archive_entry_mtime(entry_) : 0;
        long nanos = archive_entry_mtime_is_set(entry_) ? archive_entry_mtime_nsec(entry_) : 0;
        if (seconds == 0 && recordFits) {
            seconds = rec.mtime;
            nanos = rec.mtimeNanos;
        } else if (recordFits && nanos == 0 && seconds == rec.mtime) {
            nanos = rec.mtimeNanos; // libarchive drops the fraction of RAR 5's Unix times
        }
        h.FileTime = toDosTime(static_cast<std::time_t>(seconds));
        if (seconds != 0) {
            // Moves the start from 1970 to 1601 and counts in 100 ns steps: 1 s and 500 ns become
            // 116444736010000005. A time of 0 is left as unknown.
            auto ft = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000u +
                      static_cast<std::uint64_t>(nanos / 100);
            h.MtimeLow = static_cast<unsigned>(ft);
            h.MtimeHigh = static_cast<unsigned>(ft >> 32);
        }
    }

    static void copyNarrow(char* into, std::size_t size, const std::string& text) {
        std::size_t n = std::min(size - 1, text.size());
        std::memcpy(into, text.data(), n);
        into[n] = '\0';
    }
    static void copyWide(wchar_t* into, std::size_t size, const std::string& text) {
        std::wstring w = utf8ToWide(text);
        std::size_t n = std::min(size - 1, w.size());
        std::wmemcpy(into, w.data(), n);
        into[n] = L'\0';
    }

    /// Unpacks the entry's data; into a new file at `relative` below `folder` when one is given.
    int extractData(platform::SafeFolder* folder, const std::string& relative, archive_entry* entry) {
        std::optional<platform::SafeFile> file;
        if (folder) {
            platform::SafePathError why;
            file = folder->createFile(relative, why);
            // The entry's data is skipped so the next one can be read; if that fails, the stream's
            // error outweighs ERAR_ECREATE.
            if (!file) return skipData() == ERAR_SUCCESS ? ERAR_ECREATE : failed_;
        }
        const int fd = file ? file->fd() : -1;
        int result = ERAR_SUCCESS;
        if (!chunk_) chunk_.reset(new char[kReadChunk]);
        // libarchive does not always check the stored CRC-32 (RAR 5): the library does, so do we.
        const bool checkCrc = recordFits(entry) && currentRecord().hasCrc && !currentRecord().splitAfter;
        std::uint32_t crc = 0;
        for (;;) {
            la_ssize_t n = archive_read_data(archive_, chunk_.get(), kReadChunk);
            if (n == 0) {
                if (checkCrc && crc != currentRecord().crc) result = ERAR_BAD_DATA;
                break;
            }
            if (n < 0) {
                result = fail(stopNumber_ ? stopNumber_ : ERAR_BAD_DATA);
                break;
            }
            if (checkCrc) crc = common::crc32Update(crc, chunk_.get(), static_cast<std::size_t>(n));
            if (callback_ && callback_(UCM_PROCESSDATA, userData_, reinterpret_cast<LPARAM>(chunk_.get()), n) == -1) {
                // Kept in `failed_`, so a cancel ends the work on the whole archive and not just
                // on this entry.
                result = fail(ERAR_UNKNOWN); // the caller cancelled
                break;
            }
            if (fd >= 0) {
                const char* p = chunk_.get();
                auto left = static_cast<std::size_t>(n);
                // write may take less than it is given: if 4096 of 65536 bytes go, the loop
                // continues with 61440. An interrupted call is repeated; any other failure leaves
                // `left` above 0, which is the sign for ERAR_EWRITE.
                while (left > 0) {
                    ssize_t w = ::write(fd, p, left);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) break;
                    p += w;
                    left -= static_cast<std::size_t>(w);
                }
                if (left > 0) {
                    result = ERAR_EWRITE;
                    break;
                }
            }
        }
        if (file) {
            if (result != ERAR_SUCCESS) {
                file->discard(); // a broken file is not kept
            } else {
                // The time is set after the last write, which would otherwise change it again; the
                // access time is left alone. commit comes last, and if it fails the entry is
                // reported as ERAR_ECLOSE.
                if (archive_entry_mtime_is_set(entry)) {
                    timespec times[2] = {{0, UTIME_OMIT},
                                         {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
                    ::futimens(fd, times);
                }
                if (!(archive_entry_mode(entry) & S_IWUSR)) file->setReadOnly();
                if (file->commit()) result = ERAR_ECLOSE;
            }
        }
        return result;
    }

    unsigned mode_ = RAR_OM_LIST;
    // Headers of the volume that was opened; later volumes do not replace it.
    RarVolumeInfo info_;
    // In stream order; can grow while data is being read.
    std::vector<Volume> volumes_;
    std::vector<RarFileRecord> records_;
    // Name of the first volume not found; empty when none is missing.
    std::string missingVolume_;
    UNRARCALLBACK callback_ = nullptr;
    LPARAM userData_ = 0;

    archive* archive_ = nullptr;
    // Owned by libarchive; set from a successful readHeader until `process` takes it.
    archive_entry* entry_ = nullptr;
    std::size_t entryIndex_ = 0;
    int failed_ = 0;     // once the stream is broken every later call answers this
    int stopNumber_ = 0; // set when the caller stopped at a volume change

    std::FILE* file_ = nullptr;
    std::size_t volumeIndex_ = 0;
    std::size_t highestVolume_ = 0;
    std::uint64_t offsetInVolume_ = 0;
    std::unique_ptr<char[]> input_; // what libarchive reads from the volumes
    std::unique_ptr<char[]> chunk_; // what it unpacks
};

BuiltinArchive* asArchive(RarHandle h) { return static_cast<BuiltinArchive*>(h); }

// The narrow name is used when both are given. On failure the object is freed here and OpenResult
// tells why; on success the handle owns it until closeArchive. The callback is stored only after
// `open`, so opening does not call it.
RarHandle openArchiveEx(RAROpenArchiveDataEx* data) {
    if (!data) return nullptr;
    std::string name = data->ArcName ? data->ArcName : (data->ArcNameW ? wideToUtf8(data->ArcNameW) : "");
    Utf8Locale locale;
    auto archive = std::make_unique<BuiltinArchive>();
    data->OpenResult = static_cast<unsigned>(archive->open(name, data->OpenMode, data->CmtBuf, data->CmtBufSize,
                                                           data->CmtSize, data->CmtState, data->Flags));
    if (data->OpenResult != ERAR_SUCCESS) return nullptr;
    if (data->Callback) archive->setCallback(data->Callback, data->UserData);
    return archive.release();
}

// Goes through the extended form with a zeroed record, so no callback is set yet; the results the
// short record has room for are copied back.
RarHandle openArchive(RAROpenArchiveData* data) {
    if (!data) return nullptr;
    RAROpenArchiveDataEx ex{};
    ex.ArcName = data->ArcName;
    ex.OpenMode = data->OpenMode;
    ex.CmtBuf = data->CmtBuf;
    ex.CmtBufSize = data->CmtBufSize;
    RarHandle h = openArchiveEx(&ex);
    data->OpenResult = ex.OpenResult;
    data->CmtSize = ex.CmtSize;
    data->CmtState = ex.CmtState;
    return h;
}

int closeArchive(RarHandle h) {
    Utf8Locale locale;
    delete asArchive(h);
    return ERAR_SUCCESS;
}

// Clears the record but keeps the comment and link target buffers the caller put in it. Without
// the clearing, values of the previous entry, such as its RedirType, would show up in this one.
int readHeaderEx(RarHandle h, RARHeaderDataEx* header) {
    if (!h || !header) return ERAR_UNKNOWN;
    Utf8Locale locale;
    char* cmtBuf = header->CmtBuf;
    unsigned cmtBufSize = header->CmtBufSize;
    wchar_t* redirName = header->RedirName;
    unsigned redirNameSize = header->RedirNameSize;
    std::memset(static_cast<void*>(header), 0, sizeof *header);
    header->CmtBuf = cmtBuf;
    header->CmtBufSize = cmtBufSize;
    header->RedirName = redirName;
    header->RedirNameSize = redirNameSize;
    return asArchive(h)->readHeader(*header);
}

int processFile(RarHandle h, int operation, char* destPath, char* destName) {
    if (!h) return ERAR_UNKNOWN;
    Utf8Locale locale;
    return asArchive(h)->process(operation, destPath, destName);
}

// The converted strings live until processFile returns, and null arguments are passed on as null.
int processFileW(RarHandle h, int operation, wchar_t* destPath, wchar_t* destName) {
    std::string path = destPath ? wideToUtf8(destPath) : "";
    std::string name = destName ? wideToUtf8(destName) : "";
    return processFile(h, operation, destPath ? path.data() : nullptr, destName ? name.data() : nullptr);
}

void setCallback(RarHandle h, UNRARCALLBACK callback, LPARAM userData) {
    if (h) asArchive(h)->setCallback(callback, userData);
}

void setPassword(RarHandle h, char* password) {
    if (h) asArchive(h)->setPassword(password);
}

} // namespace

// The table is built on the first call and shared by all later ones, so the reference stays valid.
const UnrarLibrary& builtinUnrarLibrary() {
    static const UnrarLibrary library = [] {
        UnrarLibrary l;
        l.RAROpenArchive = openArchive;
        l.RAROpenArchiveEx = openArchiveEx;
        l.RARCloseArchive = closeArchive;
        l.RARReadHeaderEx = readHeaderEx;
        l.RARProcessFile = processFile;
        l.RARProcessFileW = processFileW;
        l.RARSetCallback = setCallback;
        l.RARSetPassword = setPassword;
        l.origin = "libarchive";
        return l;
    }();
    return library;
}

} // namespace rar
