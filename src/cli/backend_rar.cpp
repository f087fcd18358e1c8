// RAR archives: list, extract and test through the window's RAR side and its library wrapper.
#include "cli/backends.h"
#include "cli/entry_names.h"
#include "common/crc32.h"
#include "common/text.h"
#include "common/window_model.h"
#include "rar/rar_window.h"
#include "rar/unrar_text.h"

#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>

namespace cli {
namespace {

// Holds the header values that `printJson` takes from here and not from a row's texts. `listRar`
// records one per header reported; the defaults stand in for a row that has none.
struct HeaderFacts {
    std::uint64_t packed = 0;
    std::uint32_t crc = 0;
    bool encrypted = false;
    unsigned method = 0;
    std::optional<std::uint32_t> mode; // st_mode, from archives made on Unix
    std::optional<std::string> link;   // a link's target where the header holds it (RAR 5)
};

// The codes 0x30 to 0x35 index the table, so 0x33 gives entry 3, "normal". Any other code is
// printed as its decimal number: 0x36 becomes "54".
std::string methodName(unsigned method) {
    static const char* const kNames[] = {"stored", "fastest", "fast", "normal", "good", "best"};
    if (method >= 0x30 && method <= 0x35) return kNames[method - 0x30];
    return std::to_string(method);
}

void printJson(const common::WindowModel& window, const std::vector<HeaderFacts>& facts,
               const std::optional<std::string>& comment) {
    std::cout << "{\"kind\": \"RAR\", \"comment\": " << common::jsonQuote(comment.value_or(std::string()))
              << ", \"entries\": [";
    // The listing that succeeded is the last one; its facts are the last rows.size() recorded.
    std::size_t offset = facts.size() >= window.rows.size() ? facts.size() - window.rows.size() : 0;
    // With 5 facts and 3 rows the offset is 2, so row 0 pairs with `facts[2]`. With fewer facts
    // than rows the offset is 0 and the rows past the end get default facts.
    for (std::size_t i = 0; i < window.rows.size(); ++i) {
        const auto& row = window.rows[i];
        HeaderFacts f = offset + i < facts.size() ? facts[offset + i] : HeaderFacts{};
        std::string size = row.texts[1];
        // The size is written as a bare JSON number, so the commas must go: "1,234" becomes 1234.
        // An empty text becomes null.
        std::erase(size, ',');
        std::cout << (i ? ", " : "") << "{\"name\": " << common::jsonQuote(row.texts[0])
                  << ", \"size\": " << (size.empty() ? "null" : size) << ", \"packed\": " << f.packed
                  << ", \"crc\": " << (row.blue ? "null" : common::jsonQuote(common::crcText(f.crc)))
                  << ", \"attributes\": " << common::jsonQuote(row.texts[4])
                  << ", \"folder\": " << (row.blue ? "true" : "false")
                  << ", \"encrypted\": " << (f.encrypted ? "true" : "false")
                  << ", \"method\": " << common::jsonQuote(methodName(f.method))
                  << ", \"time\": " << common::jsonQuote(row.texts[6])
                  << ", \"mode\": " << (f.mode ? std::to_string(*f.mode) : "null")
                  << ", \"link\": " << (f.link ? common::jsonQuote(*f.link) : "null") << "}";
    }
    std::cout << "]}\n";
}

} // namespace

int listRar(const Options& options, common::TerminalInteraction& ui) {
    const std::string& path = options.positional[0];
    common::WindowModel window;
    window.SetupduN();
    rar::RarWindow rarSide(window, ui);
    rar::QIKxwv& wrapper = rarSide.wrapper();
    std::vector<HeaderFacts> facts;
    std::optional<std::string> comment;
    // The handler already set is kept, because the replacement below calls it last for each entry.
    // Both lambdas refer to locals of this function, so they must not run after it returns.
    auto showEntry = wrapper.ProcessingFile;
    wrapper.ProcessingFile = [&](const std::string& name, double size, std::time_t time, int major, int minor,
                                 int method, std::uint32_t attributes) {
        if (const rar::RARHeaderDataEx* h = wrapper.currentHeader()) {
            // The high half is widened before the shift, since shifting a 32-bit value by 32 is
            // undefined. High 1 and low 5 give 4294967301.
            HeaderFacts f{std::uint64_t(h->PackSizeHigh) << 32 | h->PackSize, h->FileCRC,
                          (h->Flags & rar::RHDF_ENCRYPTED) != 0, h->Method, std::nullopt, std::nullopt};
            // Keeps the low 16 bits, which hold the Unix file type and permissions; `S_ISLNK`
            // below needs the type bits.
            if (h->HostOS == rar::kHostUnix) f.mode = h->FileAttr & 0177777u;
            // The length is bounded by `RedirNameSize`, so a name without a terminator is not read
            // past its buffer.
            if (h->RedirType != rar::REDIR_NONE && h->RedirName && h->RedirNameSize > 0)
                f.link = rar::wideToUtf8(std::wstring_view(h->RedirName, wcsnlen(h->RedirName, h->RedirNameSize)));
            facts.push_back(std::move(f));
        }
        showEntry(name, size, time, major, minor, method, attributes);
    };
    wrapper.CommentFound = [&](const std::string& text, const std::string&) { comment = text; };
    if (!rarSide.ListRar(path)) return kExitFailed;
    if (options.json) {
        // A RAR 4 link keeps its target as data, which the library does not list; ours reads it.
        const std::size_t offset = facts.size() >= window.rows.size() ? facts.size() - window.rows.size() : 0;
        // Filled at the first link that lacks a target, so the archive is read again at most once,
        // and not at all without such links.
        std::optional<std::map<std::size_t, std::string>> targets;
        for (std::size_t i = offset; i < facts.size(); ++i) {
            HeaderFacts& f = facts[i];
            if ((f.link && !f.link->empty()) || !f.mode || !S_ISLNK(*f.mode)) continue;
            if (!targets) targets = rar::builtinLinkTargets(path);
            // The keys count from the start of the successful listing, hence `i - offset`: with
            // offset 2, fact 4 looks up key 2. A link not found keeps what it had.
            if (auto t = targets->find(i - offset); t != targets->end()) f.link = t->second;
        }
        printJson(window, facts, comment);
    } else {
        printRows(window);
    }
    return statusOf(true, ui);
}

int extractRar(const Options& options, common::TerminalInteraction& ui) {
    const std::string& path = options.positional[0];
    const std::filesystem::path destination = options.positional[1];
    common::WindowModel window;
    rar::RarWindow rarSide(window, ui);
    // Named entries: the names, patterns and folders the other kinds take, matched against the listing.
    std::set<std::string> chosen;
    // One unmatched request does not stop the others: the matched entries are still extracted, but
    // the exit status reports failure.
    bool allFound = true;
    if (options.positional.size() > 2) {
        // The listing names what is wrong (a missing file, damage, a wrong password for the names).
        window.SetupduN();
        if (!rarSide.ListRar(path)) return kExitFailed;
        std::vector<std::string> names;
        for (const auto& row : window.rows) names.push_back(row.texts.at(0));
        const Selection selection =
            selectEntries(names, std::vector<std::string>(options.positional.begin() + 2, options.positional.end()));
        for (const auto& request : selection.unmatched) std::cerr << "bramble-cli: no entry matches " << request << '\n';
        allFound = selection.unmatched.empty();
        // The choice is kept by name, not by position, so entries that share a chosen name are all
        // selected.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (selection.marks[i]) chosen.insert(names[i]);
        // Leaves before the destination folder is created when nothing matched.
        if (chosen.empty()) return kExitFailed;
        rarSide.wrapper().Selected = [&chosen](const std::string& name) { return chosen.count(name) > 0; };
    }
    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    const bool ok = rarSide.ExtractRar(path, destination.string());
    return statusOf(ok && allFound, ui);
}

int testRar(const Options& options, common::TerminalInteraction& ui) {
    common::WindowModel window;
    // `TestArchive` takes no path, so it must be set here first. The exit status rests on what
    // `ui` recorded.
    window.txt = options.positional[0];
    rar::RarWindow rarSide(window, ui);
    rarSide.TestArchive();
    return statusOf(true, ui);
}

} // namespace cli
