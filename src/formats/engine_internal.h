#pragma once
// Pieces shared by the engine's reading operations (not part of the public interface).
#include "formats/container.h"
#include "formats/engine.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace common {
class Interaction;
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

enum class UnpackStatus { Ok, Damaged, WriteFailed, Cancelled };
struct UnpackOutcome {
    UnpackStatus status = UnpackStatus::Ok;
    std::string error; // description for WriteFailed
};

/// Unpacks one entry in memory only: true when its length prefix, size and CRC-32 agree with the header.
bool entryIsIntact(const DataArea& area, std::uint64_t offset, const EntryRecord& entry);

/// Streams one packed entry from the data area through zlib into `target`, through a temporary file
/// beside it that replaces `target` only when the entry came out whole (the unpacked length equals
/// both the length prefix and SZ). Busy-window progress when `progress` is given.
UnpackOutcome unpackEntry(const DataArea& area, std::uint64_t offset, const EntryRecord& entry,
                          const std::filesystem::path& target, common::Interaction* progress);

} // namespace formats
