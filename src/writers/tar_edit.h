#pragma once
// Creating TAR archives (plain or compressed) and rewriting them to add or delete entries. A
// rewrite streams the old archive through its decompressor, drops or keeps each member as it
// comes (with the extended headers in front of it), appends the new entries and compresses the
// result anew; it holds the archive's lock, writes beside it and renames only when complete.
#include "writers/sinks.h"
#include "writers/tar_writer.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace writers {

/// The filter a TAR archive's name asks for: .tar, .tar.gz/.tgz, .tar.xz/.txz, .tar.zst/.tzst,
/// .tar.bz2/.tbz2/.tbz; std::nullopt for other names.
std::optional<Filter> tarFilterForName(const std::string& name);

/// One object to add and its name in the archive ("docs/a.txt"); a folder brings everything below it.
struct TarInput {
    std::string path;
    std::string name;
};

struct TarResult {
    bool ok = false;
    std::string error;                // what failed, naming the file or entry; nothing was changed
    std::vector<std::string> skipped; // objects TAR cannot hold, each with its reason
};

/// Called with each object's path before it is added; false stops the run, changing nothing.
using TarProgress = std::function<bool(const std::string&)>;

/// Writes `archive` anew from `inputs` (replacing a file of that name only when complete).
/// `keepGoing` is asked between the pieces of each file: false stops the run (`kTarCancelled`).
TarResult createTar(const std::string& archive, Filter filter, int level, const std::vector<TarInput>& inputs,
                    const TarProgress& progress = {}, const std::function<bool()>& keepGoing = {});

/// Rewrites the TAR archive `archive` (its filter found from its content) without the entries named
/// in `removed` (a folder with everything below it) and with `added` at its end (an entry of the
/// same name as an added one is replaced). `level` -1: the filter's default. `keepGoing` is asked
/// before each member is copied and between the pieces of each file added: false stops the run
/// (`kTarCancelled`), changing nothing.
TarResult editTar(const std::string& archive, int level, const std::vector<std::string>& removed,
                  const std::vector<TarInput>& added, const TarProgress& progress = {},
                  const std::function<bool()>& keepGoing = {});

/// The filter of the TAR archive at `path`, told by its first bytes.
std::optional<Filter> filterOfFile(const std::string& path);

/// Workers of the compressors: every core, or BRAMBLE_THREADS (as the extraction pipeline reads it).
unsigned filterWorkers();

} // namespace writers
