#include "common/interaction.h"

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
    return "plain";
}

// ---- terminal ----

TerminalInteraction::TerminalInteraction(Default answer, std::optional<std::string> password, bool showProgress)
    : default_(answer), password_(std::move(password)), showProgress_(showProgress) {}

void TerminalInteraction::showMessage(MessageKind kind, std::string_view title, std::string_view text) {
    ++messages_;
    if (kind == MessageKind::Critical || kind == MessageKind::Warning) ++failures_;
    std::cerr << '[' << title << "] " << text << '\n';
}

std::optional<std::string> TerminalInteraction::readLine(std::string_view prompt, bool hidden) {
    if (!isatty(STDIN_FILENO)) return std::nullopt;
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
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::cerr << '\n';
    }
    if (!got) return std::nullopt;
    return line;
}

Answer TerminalInteraction::ask(MessageKind kind, std::string_view title, std::string_view text, Buttons buttons) {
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
    if (buttons == Buttons::Ok) return Answer::Ok;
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
    return line.value_or(std::string());
}

std::optional<std::string> TerminalInteraction::askText(std::string_view title, std::string_view prompt,
                                                        std::string_view initial) {
    auto line = readLine(std::string("[") + std::string(title) + "] " + std::string(prompt) + " ", false);
    if (!line) return std::string(initial);
    return line;
}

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

void TerminalInteraction::busyShow(std::string_view) {}
void TerminalInteraction::busyFile(std::string_view fileLine) {
    if (showProgress_ && fileLine != busyFile_) std::cerr << fileLine << '\n';
    busyFile_ = fileLine;
}
void TerminalInteraction::busyStatus(std::string_view) {}
void TerminalInteraction::busyMaximum(std::uint64_t) {}
bool TerminalInteraction::busyProgress(std::uint64_t) { return true; }
void TerminalInteraction::busyHide() {}

// ---- scripted ----

void ScriptedInteraction::showMessage(MessageKind kind, std::string_view title, std::string_view text) {
    messages.push_back({kind, std::string(title), std::string(text), false});
}

Answer ScriptedInteraction::ask(MessageKind kind, std::string_view title, std::string_view text, Buttons buttons) {
    messages.push_back({kind, std::string(title), std::string(text), true});
    Answer a = defaultAnswer;
    if (!answers.empty()) {
        a = answers.front();
        answers.erase(answers.begin());
    }
    if (buttons == Buttons::Ok) a = Answer::Ok;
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
    if (fileChoices.empty()) return Interaction::chooseFiles(title, filter);
    auto chosen = fileChoices.front();
    fileChoices.erase(fileChoices.begin());
    return chosen;
}

void ScriptedInteraction::busyShow(std::string_view caption) {
    busyVisible = true;
    ++busyShows;
    if (!caption.empty()) busyCaption = caption;
}
void ScriptedInteraction::busyFile(std::string_view fileLine) { busyFileLine = fileLine; }
void ScriptedInteraction::busyStatus(std::string_view status) { busyStatusText = status; }
void ScriptedInteraction::busyMaximum(std::uint64_t maximum) { busyMax = maximum; }
bool ScriptedInteraction::busyProgress(std::uint64_t value) {
    busyValue = value;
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

bool ScriptedInteraction::saw(std::string_view text) const {
    for (const auto& m : messages)
        if (m.text == text) return true;
    return false;
}

std::string overwriteQuestion(std::string_view path, std::uint64_t oldBytes, std::int64_t newBytes) {
    return "File [" + std::string(path) + "] is already exist !. Do you want to overwrite ?\r\nOld file size : " +
           std::to_string(oldBytes) + " bytes\r\nNew file size : " + std::to_string(newBytes) + " bytes";
}

} // namespace common
