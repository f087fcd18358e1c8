/*
 * Carries an operation's messages, questions and progress either to a terminal or into a record
 * that gets its replies from prepared lists. The terminal side writes to standard error and keeps
 * one progress line that is redrawn in place; lineShown_ tells whether it is on screen, and other
 * output wipes it first through clearLine. Questions are settled by the default answer or read by
 * readLine, which gives up when standard input is no terminal. The scripted side takes each reply
 * from the front of its list and falls back to a default once the list is empty.
 */
#include "common/interaction.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace common {

const char* messageKindName(MessageKind kind) {
    switch (kind) {
    case MessageKind::Plain: return "plain";
    case MessageKind::Information: return "information";
    case MessageKind::Warning: return "warning";
    case MessageKind::Critical: return "critical";
    case MessageKind::Question: return "question";
    }
    // Reached by a value the switch does not list. Without a default label, compilers can warn
    // when a new kind has no name here.
    return "plain";
}

// ---- terminal ----

TerminalInteraction::TerminalInteraction(Default answer, std::optional<std::string> password, bool showProgress)
    : default_(answer), password_(std::move(password)), showProgress_(showProgress) {
    // Asking for progress means Verbose, at which busyFile prints each file name on a line of its
    // own.
    if (showProgress_) verbosity_ = Verbosity::Verbose;
}

// Leaves no half line behind for the shell prompt to run into.
TerminalInteraction::~TerminalInteraction() { clearLine(); }

// Goes back to the first column and erases to the end of the row. It does nothing when no line is
// shown, so callers need no check and redirected output gets no stray control codes.
void TerminalInteraction::clearLine() {
    if (!lineShown_) return;
    std::cerr << "\r\033[K" << std::flush;
    lineShown_ = false;
}

void TerminalInteraction::drawLine() {
    if (!progressLine_ || verbosity_ == Verbosity::Quiet) return;
    // The value is capped at the maximum, so 150 of 200 gives 75 and 250 of 200 gives 100. A
    // maximum of 0 gives 0 instead of a division by zero.
    const int percent = busyMax_ ? static_cast<int>(std::min<std::uint64_t>(busyValue_, busyMax_) * 100 / busyMax_) : 0;
    std::string line = busyCaption_.empty() ? std::string("Working") : busyCaption_;
    if (!busyFile_.empty()) line += " " + busyFile_;
    // Kept to one terminal row so that "\r" goes back to its start.
    constexpr std::size_t kWidth = 72;
    // The end is kept, since that is where the file name is: of 100 bytes the last 69 remain
    // behind the three dots. The percentage comes after the cut and adds at most 5 characters, 77
    // in all.
    if (line.size() > kWidth) line = "..." + line.substr(line.size() - (kWidth - 3));
    // Without a maximum the work has no measure: the line names it only.
    std::cerr << "\r\033[K" << line;
    if (busyMax_) std::cerr << ' ' << percent << '%';
    std::cerr << std::flush;
    lineShown_ = true;
    lastPercent_ = percent;
}

// Counts before it filters, so failures_ is right in quiet mode too. Quiet drops only what is
// neither a warning nor critical.
void TerminalInteraction::showMessage(MessageKind kind, std::string_view title, std::string_view text) {
    ++messages_;
    const bool failure = kind == MessageKind::Critical || kind == MessageKind::Warning;
    if (failure) ++failures_;
    if (!failure && verbosity_ == Verbosity::Quiet) return;
    clearLine();
    std::cerr << '[' << title << "] " << text << '\n';
}

// std::nullopt means that there is no terminal or the input has ended; a line with nothing typed
// is an empty string. With hidden the echo is off only while the line is read.
std::optional<std::string> TerminalInteraction::readLine(std::string_view prompt, bool hidden) {
    if (!isatty(STDIN_FILENO)) return std::nullopt;
    clearLine();
    std::cerr << prompt << std::flush;
    termios old{};
    bool restored = false;
    if (hidden && tcgetattr(STDIN_FILENO, &old) == 0) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        restored = true;
    }
    std::string line;
    bool got = static_cast<bool>(std::getline(std::cin, line));
    if (restored) {
        // Put back before the result is looked at, so the terminal echoes again even when the
        // input ended. The newline is written by hand because the Enter key was not echoed either.
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::cerr << '\n';
    }
    if (!got) return std::nullopt;
    return line;
}

// The question is printed even when the default answers it, so the output shows what was decided.
Answer TerminalInteraction::ask(MessageKind kind, std::string_view title, std::string_view text, Buttons buttons) {
    clearLine();
    std::cerr << '[' << title << "] " << text << '\n';
    const bool yesNo = buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel;
    auto positive = yesNo ? Answer::Yes : Answer::Ok;
    auto negative = yesNo ? Answer::No : Answer::Cancel;
    if (default_ == Default::Yes) {
        std::cerr << "  -> yes\n";
        return positive;
    }
    if (default_ == Default::No) {
        std::cerr << "  -> no\n";
        return negative;
    }
    // There is nothing to choose with a lone Ok button, so no input is read.
    if (buttons == Buttons::Ok) return Answer::Ok;
    // Repeats until a known reply comes; an empty line or a misspelt word only brings the prompt
    // back.
    for (;;) {
        auto line = readLine(yesNo ? "[y/n] " : "[o/c] ", false);
        if (!line) {
            // Nobody can answer: the command must not go on as if "no" had been chosen.
            ++failures_;
            ++unanswered_;
            std::cerr << "  -> not answered: there is no terminal to ask; give --yes or --no\n";
            return Answer::Cancel;
        }
        if (*line == "y" || *line == "Y" || *line == "yes" || *line == "o") return positive;
        if (*line == "n" || *line == "N" || *line == "no" || *line == "c") return negative;
    }
}

std::string TerminalInteraction::askPassword(std::string_view title, std::string_view prompt) {
    if (password_) {
        // A given password answers the first prompt only; a second prompt means it was wrong.
        if (!passwordUsed_) {
            passwordUsed_ = true;
            return *password_;
        }
        return {};
    }
    std::string question(title);
    // Title and prompt are joined with a colon, as in "hatch-cli: Enter the password", without one
    // when the title is empty.
    if (!prompt.empty()) question += (question.empty() ? "" : ": ") + std::string(prompt);
    if (!isatty(STDIN_FILENO)) {
        // Nobody can type it: say what to give instead of failing as if it were wrong.
        passwordUnavailable_ = true;
        showMessage(MessageKind::Critical, title,
                    "The archive needs a password: give --password-file FILE (or --password-file - to read it "
                    "from standard input)");
        return {};
    }
    auto line = readLine(question + "\nPassword: ", true);
    // Ended input and an empty line look the same to the caller: both give an empty password.
    return line.value_or(std::string());
}

std::optional<std::string> TerminalInteraction::askText(std::string_view title, std::string_view prompt,
                                                        std::string_view initial) {
    auto line = readLine(std::string("[") + std::string(title) + "] " + std::string(prompt) + " ", false);
    // The initial text stands in only when no line could be read. A typed empty line is returned
    // as empty.
    if (!line) return std::string(initial);
    return line;
}

// An empty line counts as no choice. The start folder is not shown, and the typed path is not
// checked.
std::optional<std::filesystem::path> TerminalInteraction::chooseFolder(const std::filesystem::path& start,
                                                                       std::string_view title) {
    auto line = readLine(std::string(title) + " ", false);
    if (!line || line->empty()) return std::nullopt;
    return std::filesystem::path(*line);
}

std::optional<std::filesystem::path> TerminalInteraction::chooseFile(std::string_view title, std::string_view,
                                                                     bool) {
    auto line = readLine(std::string(title) + " ", false);
    if (!line || line->empty()) return std::nullopt;
    return std::filesystem::path(*line);
}

// Draws nothing itself. No percentage equals -1, so the next busyProgress is certain to redraw.
// The maximum of an earlier operation stays until busyMaximum sets a new one.
void TerminalInteraction::busyShow(std::string_view caption) {
    busyCaption_ = caption;
    busyValue_ = 0;
    lastPercent_ = -1;
}
void TerminalInteraction::busyFile(std::string_view fileLine) {
    if (fileLine == busyFile_) return;
    busyFile_ = fileLine;
    if (verbosity_ == Verbosity::Verbose && !fileLine.empty()) {
        clearLine();
        std::cerr << fileLine << '\n';
    }
    drawLine();
}
void TerminalInteraction::busyStatus(std::string_view status) {
    if (busyCaption_.empty()) busyCaption_ = status;
}
void TerminalInteraction::busyMaximum(std::uint64_t maximum) { busyMax_ = maximum; }
bool TerminalInteraction::busyProgress(std::uint64_t value) {
    busyValue_ = value;
    const int percent = busyMax_ ? static_cast<int>(std::min<std::uint64_t>(value, busyMax_) * 100 / busyMax_) : 0;
    // Progress may be reported far more often than the number changes: with a maximum of 1000, the
    // values 10 to 19 draw the line once. A line wiped by a message is drawn again at once.
    if (percent != lastPercent_ || !lineShown_) drawLine();
    return true;
}
void TerminalInteraction::busyHide() {
    clearLine();
    // Forgotten so that the next operation does not begin with the old name; the caption stays.
    busyFile_.clear();
}

// ---- scripted ----

void ScriptedInteraction::showMessage(MessageKind kind, std::string_view title, std::string_view text) {
    // The last field tells a plain message from a question, for which ask stores true.
    messages.push_back({kind, std::string(title), std::string(text), false});
}

Answer ScriptedInteraction::ask(MessageKind kind, std::string_view title, std::string_view text, Buttons buttons) {
    messages.push_back({kind, std::string(title), std::string(text), true});
    Answer a = defaultAnswer;
    if (!answers.empty()) {
        a = answers.front();
        answers.erase(answers.begin());
    }
    // A lone Ok button overrides the scripted reply, yet that reply has already been taken from
    // the list.
    if (buttons == Buttons::Ok) a = Answer::Ok;
    // Indexed by the value of Answer, so the order must follow that enumeration.
    static const char* names[] = {"Ok", "Yes", "No", "Cancel"};
    answersLog.emplace_back(names[static_cast<int>(a)]);
    return a;
}

std::string ScriptedInteraction::askPassword(std::string_view title, std::string_view prompt) {
    ++passwordPrompts;
    passwordPromptsSeen.push_back({std::string(title), std::string(prompt)});
    if (passwords.empty()) return {};
    std::string p = passwords.front();
    passwords.erase(passwords.begin());
    return p;
}

std::optional<std::string> ScriptedInteraction::askText(std::string_view, std::string_view, std::string_view initial) {
    if (texts.empty()) return std::string(initial);
    auto t = texts.front();
    texts.erase(texts.begin());
    return t;
}

std::optional<std::filesystem::path> ScriptedInteraction::chooseFolder(const std::filesystem::path&,
                                                                       std::string_view) {
    if (folders.empty()) return std::nullopt;
    auto f = folders.front();
    folders.erase(folders.begin());
    return f;
}

std::optional<std::filesystem::path> ScriptedInteraction::chooseFile(std::string_view, std::string_view, bool) {
    if (files.empty()) return std::nullopt;
    auto f = files.front();
    files.erase(files.begin());
    return f;
}

std::vector<std::filesystem::path> ScriptedInteraction::chooseFiles(std::string_view title, std::string_view filter) {
    // With no prepared choice the base class decides.
    if (fileChoices.empty()) return Interaction::chooseFiles(title, filter);
    auto chosen = fileChoices.front();
    fileChoices.erase(fileChoices.begin());
    return chosen;
}

void ScriptedInteraction::busyShow(std::string_view caption) {
    busyVisible = true;
    ++busyShows;
    // An empty caption keeps the one before it.
    if (!caption.empty()) busyCaption = caption;
}
void ScriptedInteraction::busyFile(std::string_view fileLine) { busyFileLine = fileLine; }
void ScriptedInteraction::busyStatus(std::string_view status) { busyStatusText = status; }
void ScriptedInteraction::busyMaximum(std::uint64_t maximum) { busyMax = maximum; }
bool ScriptedInteraction::busyProgress(std::uint64_t value) {
    busyValue = value;
    // With cancelAtProgressCall at 3, the third call since beginOperation returns false, and so do
    // the later ones until beginOperation clears the mark. cancelAfterProgress makes each call
    // return false and is not cleared there.
    if (++progressCalls == cancelAtProgressCall) cancelled = true;
    return !cancelled && !cancelAfterProgress;
}
void ScriptedInteraction::beginOperation() {
    progressCalls = 0;
    cancelled = false;
}
void ScriptedInteraction::busyHide() { busyVisible = false; }

std::vector<std::string> ScriptedInteraction::texts_() const {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.text);
    return out;
}

// Compares the whole text, so a part of a message does not match. Questions are searched as well.
bool ScriptedInteraction::saw(std::string_view text) const {
    for (const auto& m : messages)
        if (m.text == text) return true;
    return false;
}

// newBytes is signed, so a negative size is printed with its minus sign.
std::string overwriteQuestion(std::string_view path, std::uint64_t oldBytes, std::int64_t newBytes) {
    return "File [" + std::string(path) + "] is already exist !. Do you want to overwrite ?\r\nOld file size : " +
           std::to_string(oldBytes) + " bytes\r\nNew file size : " + std::to_string(newBytes) + " bytes";
}

} // namespace common
