/*
 * Works out which program should open a file and builds its argument list. A MIME type goes to
 * xdg-mime, which answers with desktop ids; each id is looked up in the application folders, its
 * file is parsed, and its Exec value is split into tokens. The field codes stay in the tokens
 * until argumentsFor puts a real file in their place. The text editor choice starts with that
 * route and falls back to environment variables and then a fixed list.
 */
#include "platform/desktop_apps.h"

#include "platform/platform.h"

#include <cstdlib>
#include <fstream>

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

/// The string escapes of a desktop entry value: \s \n \t \r \\ (others stay for the Exec quoting,
/// which comes after them).
std::string unescapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        // Both characters are kept, so a \" reaches splitExec intact and is resolved there by the
        // quoting rules.
        default:
            out += '\\';
            out += value[i];
        }
    }
    return out;
}

// Lists the folders in order of precedence: the user's own data folder first, then the system
// ones. An empty variable counts as unset.
std::vector<fs::path> applicationFolders() {
    std::vector<fs::path> folders;
    const char* home = std::getenv("HOME");
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome) folders.emplace_back(dataHome);
    else if (home && *home) folders.push_back(fs::path(home) / ".local/share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        // Empty pieces are skipped, so "/a::/b" gives two folders.
        if (end > start) folders.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    for (auto& f : folders) f /= "applications";
    return folders;
}

/// A command of one program and nothing else (the file is added at the end).
DesktopCommand plainCommand(const fs::path& program) {
    DesktopCommand c;
    c.tokens = {program.string()};
    return c;
}

} // namespace

std::vector<std::string> splitExec(std::string_view exec) {
    const std::string value = unescapeValue(exec);
    std::vector<std::string> tokens;
    std::string current;
    // inToken is kept apart from the text collected so far, so that a pair of quotes with nothing
    // between them still yields an empty argument.
    bool inToken = false, quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            // Within quotes a backslash makes the next character literal, so \" does not end the
            // quoted part.
            if (c == '\\' && i + 1 < value.size()) current += value[++i];
            else if (c == '"') quoted = false;
            else current += c;
        } else if (c == '"') {
            // A quote may also open in the middle of a token: a"b c"d becomes the single argument
            // ab cd.
            quoted = inToken = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inToken) tokens.push_back(std::move(current));
            // A moved-from string has no specified content, so it is emptied explicitly before the
            // next token.
            current.clear();
            inToken = false;
        } else {
            current += c;
            inToken = true;
        }
    }
    // The last token has no blank after it to end it; text after an unclosed quote is kept here
    // too.
    if (inToken) tokens.push_back(std::move(current));
    return tokens;
}

// Expands the field codes token by token, so a file name with blanks stays one argument and no
// shell quoting is needed. For /tmp/a b.txt the tokens {"gedit", "%U"} give "gedit" and "/tmp/a
// b.txt".
std::vector<std::string> DesktopCommand::argumentsFor(const fs::path& file) const {
    std::vector<std::string> out;
    bool fileUsed = false;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        const std::string& token = tokens[t];
        // This code stands for two arguments or for none, so it is handled before the expansion
        // within a token.
        if (token == "%i") {
            if (!icon.empty()) {
                out.emplace_back("--icon");
                out.push_back(icon);
            }
            continue;
        }
        std::string arg;
        // Set only when the token is nothing but a code without a value. A longer token such as
        // --x=%d stays, as --x=.
        bool dropped = false;
        for (std::size_t i = 0; i < token.size(); ++i) {
            if (token[i] != '%' || i + 1 == token.size()) {
                arg += token[i];
                continue;
            }
            switch (token[++i]) {
            case 'f': case 'F': case 'u': case 'U':
                // One file; a second code in the same line gets nothing.
                if (!fileUsed) arg += file.string();
                else if (token.size() == 2) dropped = true;
                fileUsed = true;
                break;
            case '%': arg += '%'; break;
            case 'c': arg += name; break;
            case 'k': arg += entry.string(); break;
            default:
                // Deprecated and unknown codes are removed.
                if (token.size() == 2) dropped = true;
            }
        }
        if (!dropped) out.push_back(std::move(arg));
    }
    // Reached for commands without a file code, among them those made by plainCommand.
    if (!fileUsed) out.push_back(file.string());
    return out;
}

std::optional<DesktopCommand> readDesktopEntry(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    DesktopCommand command;
    command.entry = file;
    std::string line, exec;
    bool inGroup = false, hidden = false;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Other groups, such as desktop actions, have Exec and Name keys of their own, which
            // must not replace the main ones.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup) continue;
        // Only the first equals sign separates, so an Exec of "env A=b prog" keeps its own.
        // Translated keys such as Name[de] match none of the names below and are ignored.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trimmed(std::string_view(line).substr(0, eq));
        const std::string value = trimmed(std::string_view(line).substr(eq + 1));
        if (key == "Exec") exec = value;
        else if (key == "Name") command.name = value;
        else if (key == "Icon") command.icon = value;
        else if (key == "Hidden") hidden = value == "true";
    }
    if (exec.empty() || hidden) return std::nullopt;
    command.tokens = splitExec(exec);
    // An Exec holding only escaped blanks splits into nothing. Refusing it here lets callers use
    // tokens.front() without a check.
    if (command.tokens.empty()) return std::nullopt;
    return command;
}

std::optional<fs::path> findDesktopEntry(std::string_view id) {
    // An id is a plain name; a slash would let it address a path of its own.
    if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
    for (const fs::path& folder : applicationFolders()) {
        std::string relative(id);
        for (;;) {
            const fs::path candidate = folder / relative;
            if (isFile(candidate)) return candidate;
            const auto dash = relative.find('-');
            if (dash == std::string::npos) break;
            // Dashes turn into folders one at a time from the left: "a-b-c.desktop" is tried as
            // given, then as "a/b-c.desktop", then as "a/b/c.desktop". All spellings are tried in
            // one folder before the next folder gets its turn.
            relative[dash] = '/';
        }
    }
    return std::nullopt;
}

std::optional<DesktopCommand> defaultApplication(std::string_view mimeType) {
    auto query = findProgram("xdg-mime");
    if (!query) return std::nullopt;
    std::string output;
    // The output includes what the tool wrote to stderr; the suffix test below drops such lines.
    if (runAndWait(query->string(), {"query", "default", std::string(mimeType)}, {}, &output) != 0) return std::nullopt;
    // One desktop id per line; the first that names an existing program wins.
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find_first_of(";\n", start);
        if (end == std::string::npos) end = output.size();
        const std::string id = trimmed(std::string_view(output).substr(start, end - start));
        start = end + 1;
        if (!id.ends_with(".desktop")) continue;
        auto entry = findDesktopEntry(id);
        if (!entry) continue;
        auto command = readDesktopEntry(*entry);
        // An entry can outlive its uninstalled program, so the program itself must be found as
        // well.
        if (command && findProgram(command->tokens.front())) return command;
    }
    return std::nullopt;
}

std::optional<DesktopCommand> textEditorCommand() {
    if (auto desktop = defaultApplication("text/plain")) return desktop;
    static const char* terminalEditors[] = {"vi", "vim", "nvim", "nano", "emacs -nw", "ed", "pico", "joe", "mcedit"};
    for (const char* var : {"VISUAL", "EDITOR"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        // Only the last path component is compared, so /usr/bin/vim is recognised as vim. Terminal
        // editors are passed over because they are started here without a terminal.
        std::string name = fs::path(v).filename().string();
        bool terminal = false;
        for (const char* t : terminalEditors)
            if (name == t) terminal = true;
        if (terminal) continue;
        if (auto p = findProgram(v)) return plainCommand(*p);
    }
    for (const char* e : {"gnome-text-editor", "gedit", "kate", "kwrite", "mousepad", "pluma", "xed", "leafpad",
                          "featherpad", "geany", "xedit"})
        if (auto p = findProgram(e)) return plainCommand(*p);
    return std::nullopt;
}

} // namespace platform
