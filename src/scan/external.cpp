/*
 * Turns an archive and a parameter text into a command that an antivirus program can be started
 * with. extractForExternalScan unpacks the archive and yields a folder, and buildExternalCommand
 * splits the parameter text and puts that folder in. inTerminal wraps the command for programs
 * that need a terminal, which isConsoleProgram judges from the file's own bytes. The functions
 * return paths and argument lists; starting the program is left to the caller.
 */
#include "scan/external.h"

#include "common/names.h"
#include "formats/engine.h"
#include "platform/platform.h"
#include "scan/pieces.h"

#include <cstring>

namespace scan {

// inWord is kept apart from word so that an empty quoted text still counts: -r '' gives two
// arguments, the second empty. Quoted and unquoted stretches that touch are joined, so a'b c'd
// gives the one argument ab cd.
std::optional<std::vector<std::string>> splitArguments(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(text.substr(i + 1, close - i - 1));
            i = close;
            inWord = true;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < text.size() && text[j] != '"'; ++j) {
                if (text[j] == '\\' && j + 1 < text.size() && std::strchr("\\\"$`\n", text[j + 1])) {
                    if (text[j + 1] != '\n') word += text[j + 1];
                    ++j;
                } else {
                    word += text[j];
                }
            }
            if (j >= text.size()) return std::nullopt;
            i = j;
            inWord = true;
        } else if (c == '\\') {
            // A backslash at the very end has nothing to keep and is dropped.
            if (i + 1 < text.size()) {
                if (text[i + 1] != '\n') {
                    word += text[i + 1];
                    inWord = true;
                }
                ++i;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

std::optional<ExternalCommand> buildExternalCommand(const std::string& program, std::string_view parameters,
                                                    const std::filesystem::path& folder) {
    auto words = splitArguments(parameters);
    if (!words) return std::nullopt;
    ExternalCommand command{program, {}};
    bool placed = false;
    for (auto& w : *words) {
        // The search resumes behind the inserted path, so a folder whose own name holds %f is not
        // replaced again and the loop ends. With the folder /w, --dir=%f/a becomes --dir=/w/a.
        for (std::size_t at = w.find("%f"); at != std::string::npos; at = w.find("%f", at + folder.native().size())) {
            w.replace(at, 2, folder.native());
            placed = true;
        }
        command.arguments.push_back(std::move(w));
    }
    if (!placed) command.arguments.push_back(folder.native());
    return command;
}

std::optional<std::filesystem::path> extractForExternalScan(common::WindowModel& window, common::Interaction& ui) {
    platform::ensureWorkingFolder();
    const auto& folder = platform::workingFolder();
    formats::Engine& engine = formats::engineFor(window.TF == "KEL" ? formats::Format::Kel : formats::Format::Dun);
    engine.ExtractAll(window.txt, folder, ui, window.engineLog, true, true);
    // A damaged entry does not stop the others: what was extracted is still worth scanning.
    auto extracted = folder / common::BaseNamePart(window.txt);
    if (!platform::isFolder(extracted)) return std::nullopt;
    return extracted;
}

std::optional<std::filesystem::path> defaultAntivirus() { return platform::findProgram("clamscan"); }

bool isConsoleProgram(const std::filesystem::path& program) {
    const std::string start = readAt(program, 0, 4);
    // The literal is in two parts because the hex escape would otherwise take the E as another
    // digit. A file that is too short or cannot be read also ends here and counts as a console
    // program.
    if (start.size() < 4 || start != "\x7f" "ELF") return true; // scripts and anything else
    // The names of the needed libraries lie in the dynamic string table near the start of the file.
    static constexpr std::string_view kDisplayLibraries[] = {"libX11.so", "libxcb.so", "libwayland-client.so",
                                                             "libgtk-", "libQt5Gui.so", "libQt6Gui.so"};
    std::vector<std::string> needles;
    for (auto l : kDisplayLibraries) needles.emplace_back(l);
    static const std::array<unsigned char, 256> identity = [] {
        std::array<unsigned char, 256> t{};
        for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c);
        return t;
    }();
    StreamSearch search(std::move(needles), identity);
    // Tested after each piece is searched, so reading stops at the first library found or once 4
    // MiB have gone by.
    std::size_t seen = 0;
    forEachPiece(program, [&](std::string_view piece) {
        search.feed(piece);
        seen += piece.size();
        return search.foundCount() == 0 && seen < (std::size_t{4} << 20);
    });
    return search.foundCount() == 0;
}

std::optional<std::filesystem::path> terminalEmulator() { return platform::findProgram("x-terminal-emulator"); }

ExternalCommand inTerminal(const std::filesystem::path& terminal, const ExternalCommand& command) {
    // The second sh becomes $0, so $1 is the program and "$@" is the program with its arguments.
    // The exit status is saved first because printf would overwrite $?.
    ExternalCommand wrapped{terminal.native(),
                            {"-e", "sh", "-c",
                             "\"$@\"; status=$?; printf '\\n[%s ended with status %d. Press Enter to close.]' "
                             "\"$1\" \"$status\"; read -r _",
                             "sh", command.program}};
    wrapped.arguments.insert(wrapped.arguments.end(), command.arguments.begin(), command.arguments.end());
    return wrapped;
}

} // namespace scan
