// hatch-cli: a headless front over Hatch's 7z component for terminals, scripts, tests and benchmarks.
// Exit status: 0 success, 1 the operation failed, 2 usage error.
#include "platform/platform.h"
#include "common/crc32.h"
#include "common/interaction.h"
#include "common/names.h"
#include "common/pipeline.h"
#include "common/text.h"
#include "sevenzip/sevenzip.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using hatch::TSevenZip;

constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;

const char* const kUsage =
    "usage:\n"
    "  hatch-cli list ARCHIVE [PASSWORD] [--json]\n"
    "  hatch-cli extract ARCHIVE DEST [INDEX|PATH...] [PASSWORD]\n"
    "  hatch-cli add ARCHIVE FILE... [PASSWORD] [--volume BYTES] [--sfx] [--solid] [--ppmd]\n"
    "                [--level save|fast|normal|maximum|ultra] [--encrypt-names] [--root DIR]\n"
    "  hatch-cli delete ARCHIVE ENTRY... [PASSWORD]\n"
    "  hatch-cli to-sfx ARCHIVE [--yes|--no]\n"
    "  hatch-cli from-sfx PROGRAM [--yes|--no]\n"
    "PASSWORD: --password P | --password-file FILE (first line; - reads standard input) |\n"
    "          --password-prompt (asks on the terminal). list and extract ask on the terminal\n"
    "          when an archive needs a password and none was given.\n"
    "Options take their value as --name VALUE or --name=VALUE. -q/--quiet keeps to errors,\n"
    "-v/--verbose adds the sizes and a summary; a terminal shows a progress line on standard error.\n";

// A valued option stays std::nullopt until it is given, so --password= with nothing behind it
// differs from no option at all. The parser fills these fields for every command alike; a switch
// that a command does not read, such as --sfx with list, has no effect there.
struct Options {
    std::string command;
    // The archive or program comes first at index 0, then the command's own arguments. The command
    // word itself is not in here.
    std::vector<std::string> positional;
    std::optional<std::string> password, passwordFile, level, root, volume;
    bool json = false, sfx = false, solid = false, ppmd = false, encryptNames = false, passwordPrompt = false;
    bool yes = false, no = false, quiet = false, verbose = false;
};

// Returns the exit status so that a caller can print and leave in one statement.
int usageError(const std::string& text) {
    std::cerr << "hatch-cli: " << text << '\n' << kUsage;
    return kExitUsage;
}

// Reads argv[1] without a check, so the caller must have made sure that argc is at least 2. It
// prints nothing: on std::nullopt the reason is in error, and main passes it to usageError.
// Options and positional arguments may be mixed freely, and a valued option given twice keeps its
// last value.
std::optional<Options> parse(int argc, char** argv, std::string& error) {
    Options opt;
    opt.command = argv[1];
    // Pointers to members tie each spelling to its field, so a new switch needs one row here and
    // one field in Options. Two rows may share a field, as -q and --quiet do.
    const std::pair<const char*, bool Options::*> flags[] = {
        {"--json", &Options::json},     {"--sfx", &Options::sfx},
        {"--solid", &Options::solid},   {"--ppmd", &Options::ppmd},
        {"--encrypt-names", &Options::encryptNames}, {"--password-prompt", &Options::passwordPrompt},
        {"--yes", &Options::yes},       {"--no", &Options::no},
        {"--quiet", &Options::quiet},   {"-q", &Options::quiet},
        {"--verbose", &Options::verbose}, {"-v", &Options::verbose},
    };
    const std::pair<const char*, std::optional<std::string> Options::*> valued[] = {
        {"--password", &Options::password}, {"--password-file", &Options::passwordFile},
        {"--level", &Options::level},       {"--root", &Options::root},
        {"--volume", &Options::volume},
    };
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        std::optional<std::string> inlineValue;
        // Only long options are split, and at the first equals sign: --password=a=b gives the name
        // --password and the value a=b. A file name such as x=y.txt does not begin with two dashes
        // and stays whole.
        if (a.starts_with("--"))
            if (auto eq = a.find('='); eq != std::string::npos) {
                inlineValue = a.substr(eq + 1);
                a.resize(eq);
            }
        bool known = false;
        for (const auto& [name, member] : valued) {
            if (a != name) continue;
            known = true;
            if (inlineValue) {
                opt.*member = *inlineValue;
            } else if (i + 1 < argc) {
                // The next argument is taken as it stands, even with a dash in front, which is
                // what lets --password-file - name standard input. Advancing i keeps the value
                // from being read again as an argument of its own.
                opt.*member = argv[++i];
            } else {
                error = "option '" + a + "' needs a value";
                return std::nullopt;
            }
        }
        for (const auto& [name, member] : flags) {
            if (a != name) continue;
            known = true;
            // A switch has no value to store, so --json=no is refused rather than read as --json.
            if (inlineValue) {
                error = "option '" + a + "' takes no value";
                return std::nullopt;
            }
            opt.*member = true;
        }
        if (known) continue;
        // Everything behind a bare -- is positional, which is how a file whose name begins with a
        // dash can be given. The inner loop uses up i, so the outer loop ends with it.
        if (a == "--") {
            for (++i; i < argc; ++i) opt.positional.emplace_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option '" + a + "'";
            return std::nullopt;
        } else {
            // A single dash and an empty argument arrive here too, because the option test asks
            // for more than one character.
            opt.positional.push_back(a);
        }
    }
    return opt;
}

/// Terminal questions; a password given by option is final (a wrong one is not asked again).
class CliInteraction : public common::TerminalInteraction {
public:
    /// Questions (replacing a file) are answered by --yes / --no, else on the terminal; with
    /// neither, nothing is replaced.
    CliInteraction(bool passwordGiven, Default answer)
        : TerminalInteraction(answer), passwordGiven_(passwordGiven) {}
    // An empty string stands for no password. optionPassword has to call the base class version by
    // its qualified name, because with --password-prompt passwordGiven_ is already true and this
    // override would return without asking.
    std::string askPassword(std::string_view title, std::string_view prompt) override {
        if (passwordGiven_) return {};
        if (!::isatty(STDIN_FILENO)) {
            noTerminalForPassword = true;
            return {};
        }
        return TerminalInteraction::askPassword(title, prompt);
    }
    // Set when a password was wanted but standard input is no terminal. EventLog reads it to
    // decide whether its hint about --password-file applies.
    bool noTerminalForPassword = false;

private:
    bool passwordGiven_;
};

/// The first line of a file, or of standard input for "-" (without its line end).
std::optional<std::string> readPasswordFile(const std::string& name) {
    std::string line;
    if (name == "-") {
        if (!std::getline(std::cin, line)) return std::nullopt;
    } else {
        std::ifstream in(name, std::ios::binary);
        // getline also fails on an empty file, but then with the end reached: that counts as an
        // empty line, not as an unreadable file. optionPassword refuses both in the same way.
        if (!in || (!std::getline(in, line) && !in.eof())) return std::nullopt;
    }
    // A file with CRLF line ends leaves the carriage return on the line, and it would become part
    // of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

/// The password the options give (--password, --password-file, --password-prompt); "" for none.
/// False (with the message printed) when the file cannot be read or the prompt gives nothing.
bool optionPassword(const Options& opt, CliInteraction& ui, std::string& password) {
    // The first option present wins in the order --password, --password-file, --password-prompt;
    // the others are then not looked at. With none of them, password is left as the caller passed
    // it and the result is still true.
    if (opt.password) {
        password = *opt.password;
    } else if (opt.passwordFile) {
        auto read = readPasswordFile(*opt.passwordFile);
        if (!read || read->empty()) {
            std::cerr << "hatch-cli: no password in '" << *opt.passwordFile << "'\n";
            return false;
        }
        password = std::move(*read);
    } else if (opt.passwordPrompt) {
        if (!::isatty(STDIN_FILENO)) {
            std::cerr << "hatch-cli: --password-prompt needs a terminal (use --password-file -)\n";
            return false;
        }
        // Only add asks a second time; for the other commands a typing slip does no lasting harm.
        // An empty first answer skips the repetition and ends at the check below.
        password = ui.TerminalInteraction::askPassword("hatch-cli", "Enter the password");
        // A new archive's password is typed twice: a typing slip would lock its content away.
        if (opt.command == "add" && !password.empty() &&
            ui.TerminalInteraction::askPassword("hatch-cli", "Repeat the password") != password) {
            std::cerr << "hatch-cli: the passwords differ\n";
            return false;
        }
        if (password.empty()) {
            std::cerr << "hatch-cli: no password given\n";
            return false;
        }
    }
    return true;
}

/// Prints the component's events as the window logs them; counts the error messages.
struct EventLog {
    // Raised by OnMessage for every code other than success. extractCommand needs it besides the
    // return value of Extract.
    int errors = 0;
    CliInteraction* ui = nullptr;
    // Keeps the hint about --password-file from being printed more than once in a run.
    bool hinted = false;
    bool quiet = false, verbose = false;
    // A name at a time on a terminal; into a pipe or file in blocks (std::cerr, tied to
    // std::cout, still comes after the names before it).
    bool flushEachName = ::isatty(STDOUT_FILENO) != 0;
    // Running totals over the add and extract events, read by the -v summary. Nothing resets them,
    // so one EventLog serves one command.
    std::int64_t files = 0, bytes = 0;

    /// The progress line (on a terminal) for one operation; the summary of -v after it.
    void begin(std::string_view caption) {
        if (ui) ui->busyShow(caption);
    }
    // Takes the progress line away before anything else is printed. An empty what leaves out the
    // summary, as the delete command wants. The commands call it before they look at their result,
    // so a failed operation also gets a summary of what was counted until then.
    void end(std::string_view what) {
        if (ui) ui->busyHide();
        if (verbose && !what.empty()) std::cerr << "hatch-cli: " << what << ' ' << files << " files, " << bytes << " bytes\n";
    }

    // The handlers keep a pointer to this object, so the log must neither move nor go away while
    // zip can still raise events. ui is read when an event comes, not when bind is called.
    void bind(TSevenZip& zip) {
        zip.OnAddfile = [this](TSevenZip&, const std::string& name, std::int64_t size) {
            ++files;
            bytes += size;
            if (!quiet) {
                // Names go to standard output and the progress line to standard error, but both
                // may be the same terminal. The line is wiped before the name is printed, and
                // busyFile below draws it anew underneath.
                if (ui) ui->clearProgressLine();
                std::cout << name << ' ' << size << '\n';
                if (flushEachName) std::cout.flush();
            }
            if (ui) ui->busyFile(name);
        };
        zip.OnExtractfile = [this](TSevenZip&, const std::string& name, std::int64_t size) {
            ++files;
            bytes += size;
            if (!quiet) {
                if (ui) ui->clearProgressLine();
                std::cout << name;
                // Extracting shows the size only with -v, whereas adding prints it in each line.
                if (verbose) std::cout << ' ' << size;
                std::cout << '\n';
                if (flushEachName) std::cout.flush();
            }
            if (ui) ui->busyFile(name);
        };
        zip.OnPreProgress = [this](TSevenZip&, std::int64_t maximum) {
            // The cast would turn a negative maximum into a huge one, -1 into 2^64 - 1, and every
            // percentage would then be 0. A maximum of zero is not passed on either.
            if (ui && maximum > 0) ui->busyMaximum(static_cast<std::uint64_t>(maximum));
        };
        zip.OnProgress = [this](TSevenZip&, const std::string&, std::int64_t done, std::int64_t) {
            if (ui && done >= 0) ui->busyProgress(static_cast<std::uint64_t>(done));
        };
        zip.OnMessage = [this](TSevenZip& sender, int code, const std::string& message, const std::string& file) {
            // Errors are counted and printed even with --quiet; only success messages are dropped
            // then.
            if (code != hatch::kSuccess) ++errors;
            else if (quiet) return;
            // Besides wiping the line this forgets the current file name, so the next busyFile
            // draws again even for the same file.
            if (ui) ui->busyHide();
            std::cerr << message << " - " << file << '\n';
            // No password given and no terminal to ask on: say how to give one.
            if ((code == hatch::kPasswordRequired || code == hatch::kWrongPassword) && ui &&
                ui->noTerminalForPassword && !hinted)
                std::cerr << "hatch-cli: " << sender.SZFileName
                          << " needs a password: give --password-file FILE (or --password-file - to read it from "
                             "standard input)\n";
            if (ui && ui->noTerminalForPassword) hinted = true;
        };
        zip.OnOpenVolume = [](TSevenZip&, std::string& name, bool, bool& cancel) {
            std::cerr << name << '\n';
            cancel = true; // no one to ask: a missing volume ends the operation
        };
    }
};

// Works on the text of the path only: links are not resolved and the file need not exist. In /tmp,
// ./a/../b becomes /tmp/b.
std::string absoluteNormal(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

/// An entry's attributes as 7-Zip stores them: the DOS byte, with st_mode in the high half when
/// the archive was made on Unix. Shown as bramble-cli shows them.
struct DecodedAttributes {
    bool folder = false;
    std::optional<std::uint32_t> mode; // st_mode with its type bits
    std::string text;                  // "drwxr-xr-x" on Unix, else the DOS letters ("RA")
};

// A raw value of 0x81A48020 has the 0x8000 bit, so the mode is its high half 0x81A4, a regular
// file with rights 0644. The folder bit 0x10 is not set in it. A value without 0x8000 gets no
// mode, and its text comes from the low byte.
DecodedAttributes decodeAttributes(std::int64_t raw) {
    constexpr std::uint32_t kFolder = 0x10, kUnixExtension = 0x8000;
    // Keeps the low 32 bits, so a value that was widened from a negative 32-bit number still
    // yields the same bits, and the shift below brings in zeros.
    const auto a = static_cast<std::uint32_t>(raw);
    DecodedAttributes d;
    // Read from the DOS byte for Unix entries as well; the type bits in the mode are not
    // consulted.
    d.folder = (a & kFolder) != 0;
    if (a & kUnixExtension) {
        d.mode = a >> 16;
        d.text = common::unixModeText(*d.mode);
    } else {
        d.text = common::dosAttributeLetters(a & 0xFF);
    }
    return d;
}

// Collects the entries while List runs and prints them only once it has succeeded, so a failed
// listing leaves no half table or broken JSON on standard output.
int listCommand(TSevenZip& zip, const Options& opt) {
    struct Row {
        std::string path, method, time;
        std::int64_t index, size, packed, attributes, crc;
    };
    std::vector<Row> rows;
    // The handler refers to the local rows and stays set on zip after the return, so zip must not
    // list again once this function is done. main leaves right after it.
    zip.OnListfile = [&rows](TSevenZip&, const std::string& name, std::int64_t index, std::int64_t size,
                             std::int64_t packed, std::int64_t attributes, std::int64_t crc, const std::string& method,
                             hatch::TDateTime time) {
        rows.push_back({name, method, hatch::dateTimeText(time), index, size, packed, attributes, crc});
    };
    zip.SZFileName = opt.positional[0];
    // Only a negative result is a failure here, unlike Extract, Add and Delete, where anything but
    // 0 is one.
    if (zip.List() < 0) return kExitFailed;
    if (opt.json) {
        // The entry fields of `bramble-cli list --json` (a folder's name ends in "/"; what 7-Zip
        // does not say is null), beside Hatch's own path and index.
        std::cout << '[';
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            const DecodedAttributes a = decodeAttributes(r.attributes);
            const std::string name = a.folder && !r.path.ends_with('/') ? r.path + "/" : r.path;
            // The separator goes before every row except the first, so there is no trailing comma
            // and an empty archive prints as []. The mode is written in decimal: 0100644 appears
            // as 33188.
            std::cout << (i ? ",\n " : "") << "{\"path\": " << common::jsonQuote(r.path) << ", \"index\": " << r.index
                      << ", \"name\": " << common::jsonQuote(name) << ", \"size\": " << r.size
                      << ", \"packed\": " << r.packed << ", \"crc\": \""
                      << common::crcText(static_cast<std::uint32_t>(r.crc)) << "\", \"attributes\": " << common::jsonQuote(a.text)
                      << ", \"folder\": " << (a.folder ? "true" : "false") << ", \"encrypted\": null"
                      << ", \"method\": " << common::jsonQuote(r.method) << ", \"time\": " << common::jsonQuote(r.time)
                      << ", \"mode\": " << (a.mode ? std::to_string(*a.mode) : "null") << ", \"link\": null}";
        }
        std::cout << "]\n";
        return kExitOk;
    }
    // The window's columns: Filename, Dir, Attr, FS Packed, FS Unpacked, CRC, Method, ID, Date-Time.
    for (const Row& r : rows)
        std::cout << common::FileNamePart(r.path) << '\t' << common::FolderPart(r.path) << '\t'
                  << decodeAttributes(r.attributes).text << '\t' << r.packed << '\t' << r.size << '\t'
                  << common::crcText(static_cast<std::uint32_t>(r.crc)) << '\t' << r.method << '\t' << r.index << '\t'
                  << r.time << '\n';
    return kExitOk;
}

// Arguments behind the destination are handed to Files as text, an index and a path alike. With
// none, Files stays empty.
int extractCommand(TSevenZip& zip, const Options& opt, EventLog& log) {
    zip.SZFileName = opt.positional[0];
    zip.ExtrBaseDir = opt.positional[1];
    // Added to the options already set instead of replacing them.
    zip.ExtractOptions |= hatch::ExtractOverwrite;
    zip.Files.Clear();
    for (std::size_t i = 2; i < opt.positional.size(); ++i) zip.Files.Add(opt.positional[i]);
    std::error_code ec;
    // With ec given, file system errors are not thrown; main catches only LibraryLoadError. The
    // command goes on to Extract whatever ec holds.
    fs::create_directories(zip.ExtrBaseDir, ec);
    log.begin("Extracting");
    const int result = zip.Extract(false);
    log.end("extracted");
    // An entry can fail with a message while Extract itself returns 0, so success needs both a
    // zero result and no counted error.
    return result == 0 && log.errors == 0 ? kExitOk : kExitFailed;
}

// Settles level and volume first, since a usage error should end the command before zip is set up
// for the archive. Then come the archive options, the SFX module, and last the files.
int addCommand(TSevenZip& zip, const Options& opt, EventLog& log) {
    static const std::pair<const char*, hatch::TCompressStrength> kLevels[] = {
        {"save", hatch::TCompressStrength::SAVE},       {"fast", hatch::TCompressStrength::FAST},
        {"normal", hatch::TCompressStrength::NORMAL},   {"maximum", hatch::TCompressStrength::MAXIMUM},
        {"ultra", hatch::TCompressStrength::ULTRA}};
    zip.LZMACompressStrength = hatch::TCompressStrength::NORMAL;
    if (opt.level) {
        bool found = false;
        // Level names are compared exactly, so Ultra in capitals is not found and is reported as
        // unknown.
        for (const auto& [name, strength] : kLevels)
            if (*opt.level == name) {
                zip.LZMACompressStrength = strength;
                found = true;
            }
        if (!found) return usageError("unknown level '" + *opt.level + "'");
    }
    std::int32_t volume = 0;
    if (opt.volume) {
        char* end = nullptr;
        const long long v = std::strtoll(opt.volume->c_str(), &end, 10);
        // Text left over behind the digits refuses the value, so 10k is an error and not 10. The
        // upper bound is the largest std::int32_t, which makes the cast below lossless: 2147483647
        // passes and 2147483648 does not. A number too large for strtoll comes back as its maximum
        // and fails the same bound.
        if (!end || *end != '\0' || v < 0 || v > 0x7FFFFFFF) return usageError("bad volume size '" + *opt.volume + "'");
        volume = static_cast<std::int32_t>(v);
    }
    zip.SZFileName = opt.positional[0];
    // An existing archive is added to: its other entries stay.
    zip.keepExistingEntries = true;
    // Has to be asked before Add, which may create the file. Only the closing message uses it.
    const bool existed = fs::exists(zip.SZFileName);
    zip.LZMACompressType = opt.ppmd ? hatch::TCompressType::PPMD : hatch::TCompressType::LZMA;
    zip.LPPMDmem = 0;
    zip.LPPMDsize = 0;
    zip.AddOptions = hatch::AddRecurseDirs | (opt.solid ? hatch::AddSolid : 0u) |
                     (opt.encryptNames ? hatch::AddEncryptFilename : 0u);
    if (opt.sfx) {
        zip.SetSFXCreate(true);
        // Checked before Add runs, so a problem with the SFX module ends the command before any
        // file is packed.
        if (!zip.SFXCreate()) {
            std::cerr << hatch::errorText(hatch::kSfxModuleError) << " - " << zip.SFXModule << '\n';
            return kExitFailed;
        }
    }
    zip.SetVolumeSize(volume);
    // The root defaults to the current folder. It goes through absoluteNormal like the files
    // below, so that both are in the same absolute form.
    zip.AddRootDir = common::WithSeparator(absoluteNormal(opt.root.value_or(".")));
    zip.Files.Clear();
    for (std::size_t i = 1; i < opt.positional.size(); ++i) {
        // A folder is added with everything below it.
        const std::string path = absoluteNormal(opt.positional[i]);
        if (fs::is_directory(path)) zip.Files.Add(common::WithSeparator(path) + "*.*");
        else zip.Files.Add(path);
    }
    log.begin("Adding");
    const int added = zip.Add();
    log.end("added");
    if (added != 0) return kExitFailed;
    // With --sfx the message speaks of a created archive even when the given name existed before.
    if (!opt.quiet)
        std::cout << (existed && !opt.sfx ? "Archive has been updated in " : "Archive has been created in ")
              << zip.SZFileName << '\n';
    return kExitOk;
}

} // namespace

// Help and version are answered before parsing, so further arguments do not matter to them. The
// command name, the argument count and a clash of --yes with --no are checked before the password
// is read, so no one types a password for a call that these checks refuse.
int main(int argc, char** argv) {
    common::returnLargeBuffersWhenFreed();
    std::setlocale(LC_ALL, "");
    if (argc < 2) return usageError("no command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return kExitOk;
    }
    if (command == "--version") {
        std::cout << platform::versionLine("hatch-cli") << '\n';
        return kExitOk;
    }
    std::string error;
    auto parsed = parse(argc, argv, error);
    if (!parsed) return usageError(error);
    const Options& opt = *parsed;
    // The smallest number of positional arguments a command needs, the archive included: delete
    // takes 2, the archive and at least one entry.
    struct Rule {
        const char* name;
        std::size_t minArgs;
    };
    static const Rule kRules[] = {{"list", 1},   {"extract", 2}, {"add", 2},
                                  {"delete", 2}, {"to-sfx", 1},  {"from-sfx", 1}};
    const Rule* rule = nullptr;
    for (const auto& r : kRules)
        if (command == r.name) rule = &r;
    if (!rule) return usageError("unknown command '" + command + "'");
    if (opt.positional.size() < rule->minArgs) return usageError("missing arguments for '" + command + "'");

    if (opt.yes && opt.no) return usageError("--yes and --no exclude each other");
    CliInteraction ui(opt.password || opt.passwordFile || opt.passwordPrompt,
                      opt.yes  ? CliInteraction::Default::Yes
                      : opt.no ? CliInteraction::Default::No
                               : CliInteraction::Default::AskTerminal);
    if (opt.quiet) ui.setVerbosity(CliInteraction::Verbosity::Quiet);
    // Depends on standard error, where the line is drawn, so sending the names on standard output
    // into a file does not turn it off.
    ui.setProgressLine(::isatty(STDERR_FILENO) != 0);
    std::string password;
    if (!optionPassword(opt, ui, password)) return kExitFailed;
    try {
        // zip is given the address of ui, which is declared outside the try block and therefore
        // outlives it.
        TSevenZip zip(&ui);
        EventLog log;
        log.ui = &ui;
        log.quiet = opt.quiet;
        // With both switches given, --quiet wins.
        log.verbose = opt.verbose && !opt.quiet;
        log.bind(zip);
        zip.Password = std::move(password);
        if (command == "list") return listCommand(zip, opt);
        if (command == "extract") return extractCommand(zip, opt, log);
        if (command == "add") return addCommand(zip, opt, log);
        // list, extract and add set the archive name themselves; delete and the two conversions
        // share this line.
        zip.SZFileName = opt.positional[0];
        if (command == "delete") {
            zip.Files.Clear();
            for (std::size_t i = 1; i < opt.positional.size(); ++i) zip.Files.Add(opt.positional[i]);
            log.begin("Deleting");
            const int deleted = zip.Delete();
            log.end({});
            if (deleted != 0) return kExitFailed;
            if (!opt.quiet) std::cout << "Archive has been updated in " << zip.SZFileName << '\n';
            return kExitOk;
        }
        // The conversions return true for success, the reverse of the zero that Delete gives.
        if (command == "to-sfx") return zip.ConvertToSFX(zip.SZFileName) ? kExitOk : kExitFailed;
        // Only from-sfx can get here, because the table above has refused unknown commands and the
        // others have returned. The file is checked first, then searched for an archive inside,
        // and converted only when Search finds one.
        if (!zip.checkArchiveFile(zip.SZFileName)) return kExitFailed;
        if (!zip.Search(zip.SZFileName)) {
            zip.report(hatch::kNotSfxArchive, zip.SZFileName);
            return kExitFailed;
        }
        return zip.ConvertSFXTo7z(zip.SZFileName) ? kExitOk : kExitFailed;
    } catch (const hatch::LibraryLoadError& e) {
        std::cerr << e.what() << '\n';
        return kExitFailed;
    }
}
