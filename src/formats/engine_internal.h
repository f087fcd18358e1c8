#pragma once
// Pieces shared by the engine's reading operations (not part of the public interface).
#include "formats/container.h"
#include "formats/engine.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace common {
class Interaction;
}
namespace platform {
class SafeFolder;
class SafeFile;
}

namespace formats {

/// Puts an engine's state back as it was unless the operation loaded a new one (keep()).
class StateGuard {
public:
    explicit StateGuard(EngineState& state) : state_(state), saved_(state) {}
    ~StateGuard() {
        if (!kept_) state_ = std::move(saved_);
    }
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;
    void keep() { kept_ = true; }

private:
    EngineState& state_;
    EngineState saved_;
    bool kept_ = false;
};

/// The password field of an unscrambled header (part 0's value), found without parsing the rest.
std::string_view passwordFieldOf(std::string_view plainHeader);
/// Empty when the packed sizes fit into the data area, else the description of the fault.
std::string checkDataSizes(const std::vector<EntryRecord>& entries, std::uint64_t dataBytes);

/// Refused: a link or a file on the entry's way, a folder at its place (error says which).
enum class UnpackStatus { Ok, Damaged, WriteFailed, Cancelled, Refused };
struct UnpackOutcome {
    UnpackStatus status = UnpackStatus::Ok;
    std::string error; // description for WriteFailed
    bool foldersDue = false; // staged and not written: the entry's folders are still to be made
};

/// Unpacks one entry in memory only: true when its length prefix, size and CRC-32 agree with the header.
bool entryIsIntact(const DataArea& area, std::uint64_t offset, const EntryRecord& entry);

/// Streams one packed entry from the data area through zlib into `relative` below `root`, through a
/// temporary file beside it that takes the place only when the entry came out whole (the unpacked
/// length equals both the length prefix and SZ); never through a link inside `root`. The read-only
/// attribute is applied. Busy-window progress when `progress` is given; with `checkCrc` an entry
/// whose bytes do not match its CRC is damaged too.
/// With `staged`, the entry goes to a staging file of `root` (`createStagingFile`, safe on a
/// worker thread) that is handed back there instead of taking its place; the caller `place`s it.
UnpackOutcome unpackEntry(const DataArea& area, std::uint64_t offset, const EntryRecord& entry,
                          platform::SafeFolder& root, std::string_view relative, common::Interaction* progress,
                          bool checkCrc = false, std::shared_ptr<platform::SafeFile>* staged = nullptr);

} // namespace formats
