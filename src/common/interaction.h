#pragma once
// Every message box, question, password prompt, folder chooser and the busy window go
// through this interface; engines never show anything themselves.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

enum class MessageKind { Plain, Information, Warning, Critical, Question };
enum class Buttons { Ok, YesNo, OkCancel, YesNoCancel };
enum class Answer { Ok, Yes, No, Cancel };

/// The password prompt window of the own formats and RAR: its caption and its label.
inline constexpr std::string_view kPasswordWindowTitle = "Enter Password";
inline constexpr std::string_view kPasswordWindowText =
    "Archive has been passworded . Please enter valid password to open archive";

class Interaction {
public:
    virtual ~Interaction() = default;

    virtual void showMessage(MessageKind kind, std::string_view title, std::string_view text) = 0;
    virtual Answer ask(MessageKind kind, std::string_view title, std::string_view text, Buttons buttons) = 0;
    /// A password prompt with its own title and text (the own formats and RAR use the password
    /// window's, the readers input boxes of their own); the empty text when cancelled.
    virtual std::string askPassword(std::string_view title, std::string_view prompt) = 0;
    /// Text input box; std::nullopt when cancelled.
    virtual std::optional<std::string> askText(std::string_view title, std::string_view prompt,
                                               std::string_view initial) = 0;
    /// Folder chooser; std::nullopt when cancelled.
    virtual std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path& start,
                                                              std::string_view title) = 0;
    /// File chooser (open or save); std::nullopt when cancelled.
    virtual std::optional<std::filesystem::path> chooseFile(std::string_view title, std::string_view filter,
                                                            bool forSaving) = 0;
    /// Chooser of several files to open; empty when cancelled. Where only one can be chosen, that one.
    virtual std::vector<std::filesystem::path> chooseFiles(std::string_view title, std::string_view filter) {
        auto one = chooseFile(title, filter, false);
        if (!one || one->empty()) return {};
        return {*one};
    }

    // Busy window: shown without blocking, hidden by the caller. Hiding twice is harmless.
    virtual void busyShow(std::string_view caption) = 0;
    virtual void busyFile(std::string_view fileLine) = 0;
    virtual void busyStatus(std::string_view status) = 0;
    virtual void busyMaximum(std::uint64_t maximum) = 0;
    /// Sets the bar and lets the user interface breathe; false when the user asked to stop.
    virtual bool busyProgress(std::uint64_t value) = 0;
    virtual void busyHide() = 0;
    /// Lets pending window events through during long work.
    virtual void processEvents() {}
    /// One piece of a run made of many (an entry placed) is done; a front that knows how many
    /// there are moves its bar.
    virtual void busyStep() {}
    /// A command of the window starts: a stop asked in the busy window before no longer counts.
    virtual void beginOperation() {}
    /// True once the user asked to stop the running operation (the busy window's "Cancel"); work
    /// made of several steps stops before its next one.
    virtual bool cancelRequested() const { return false; }
    /// True once a password prompt could be put to no one (no terminal, none given); the prompt
    /// has said what to give instead, so a "wrong password" would mislead.
    virtual bool passwordUnavailable() const { return false; }
};

/// Hands every call to another interaction; a wrapper overrides only what it changes or watches.
class ForwardingInteraction : public Interaction {
public:
    explicit ForwardingInteraction(Interaction& inner) : inner_(inner) {}

    void showMessage(MessageKind kind, std::string_view title, std::string_view text) override {
        inner_.showMessage(kind, title, text);
    }
    Answer ask(MessageKind kind, std::string_view title, std::string_view text, Buttons buttons) override {
        return inner_.ask(kind, title, text, buttons);
    }
    std::string askPassword(std::string_view title, std::string_view prompt) override {
        return inner_.askPassword(title, prompt);
    }
    std::optional<std::string> askText(std::string_view title, std::string_view prompt,
                                       std::string_view initial) override {
        return inner_.askText(title, prompt, initial);
    }
    std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path& start,
                                                      std::string_view title) override {
        return inner_.chooseFolder(start, title);
    }
    std::optional<std::filesystem::path> chooseFile(std::string_view title, std::string_view filter,
                                                    bool forSaving) override {
        return inner_.chooseFile(title, filter, forSaving);
    }
    std::vector<std::filesystem::path> chooseFiles(std::string_view title, std::string_view filter) override {
        return inner_.chooseFiles(title, filter);
    }
    void busyShow(std::string_view caption) override { inner_.busyShow(caption); }
    void busyFile(std::string_view fileLine) override { inner_.busyFile(fileLine); }
    void busyStatus(std::string_view status) override { inner_.busyStatus(status); }
    void busyMaximum(std::uint64_t maximum) override { inner_.busyMaximum(maximum); }
    bool busyProgress(std::uint64_t value) override { return inner_.busyProgress(value); }
    void busyHide() override { inner_.busyHide(); }
    void processEvents() override { inner_.processEvents(); }
    void busyStep() override { inner_.busyStep(); }
    void beginOperation() override { inner_.beginOperation(); }
    bool cancelRequested() const override { return inner_.cancelRequested(); }
    bool passwordUnavailable() const override { return inner_.passwordUnavailable(); }

private:
    Interaction& inner_;
};

/// Answers questions from flags or the terminal; messages go to stderr as "[title] text".
class TerminalInteraction : public Interaction {
public:
    enum class Default { AskTerminal, Yes, No };
    /// Quiet keeps to warnings, errors and questions; Verbose names every file the busy window would.
    enum class Verbosity { Quiet, Normal, Verbose };
    explicit TerminalInteraction(Default answer = Default::AskTerminal, std::optional<std::string> password = {},
                                 bool showProgress = false);
    ~TerminalInteraction() override;

    void setVerbosity(Verbosity verbosity) { verbosity_ = verbosity; }
    Verbosity verbosity() const { return verbosity_; }
    /// The busy window as one line on standard error, redrawn in place (for a terminal only).
    void setProgressLine(bool on) { progressLine_ = on; }
    /// Takes the progress line off before other output reaches the terminal; the next progress redraws it.
    void clearProgressLine() { clearLine(); }

    void showMessage(MessageKind kind, std::string_view title, std::string_view text) override;
    Answer ask(MessageKind kind, std::string_view title, std::string_view text, Buttons buttons) override;
    std::string askPassword(std::string_view title, std::string_view prompt) override;
    std::optional<std::string> askText(std::string_view title, std::string_view prompt,
                                       std::string_view initial) override;
    std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path& start,
                                                      std::string_view title) override;
    std::optional<std::filesystem::path> chooseFile(std::string_view title, std::string_view filter,
                                                    bool forSaving) override;
    void busyShow(std::string_view caption) override;
    void busyFile(std::string_view fileLine) override;
    void busyStatus(std::string_view status) override;
    void busyMaximum(std::uint64_t maximum) override;
    bool busyProgress(std::uint64_t value) override;
    void busyHide() override;

    /// Count of messages shown with the critical or warning icon (the CLIs turn them into exit status 1).
    int failures() const { return failures_; }
    int messages() const { return messages_; }
    /// Questions that could not be asked (no terminal, no --yes/--no); each answered Cancel and
    /// counted as a failure.
    int unanswered() const { return unanswered_; }
    bool passwordUnavailable() const override { return passwordUnavailable_; }

private:
    std::optional<std::string> readLine(std::string_view prompt, bool hidden);

    Default default_;
    std::optional<std::string> password_;
    bool passwordUsed_ = false;
    bool showProgress_;
    int failures_ = 0;
    int messages_ = 0;
    int unanswered_ = 0;
    bool passwordUnavailable_ = false;
    std::string busyFile_;
    Verbosity verbosity_ = Verbosity::Normal;
    bool progressLine_ = false;
    bool lineShown_ = false;
    std::string busyCaption_;
    std::uint64_t busyMax_ = 100, busyValue_ = 0;
    int lastPercent_ = -1;
    void drawLine();
    void clearLine();
};

/// Test double: records every call and answers from queues (default answers when a queue runs dry).
class ScriptedInteraction : public Interaction {
public:
    struct Message {
        MessageKind kind;
        std::string title;
        std::string text;
        bool question;
        bool operator==(const Message&) const = default;
    };

    std::vector<Message> messages;       // messages and questions, in order
    std::vector<std::string> answersLog; // "Yes"/"No"/... for every question answered
    std::vector<Answer> answers;         // consumed front first
    Answer defaultAnswer = Answer::Yes;
    std::vector<std::string> passwords;  // consumed front first; empty text when exhausted
    int passwordPrompts = 0;
    struct PasswordPrompt {
        std::string title;
        std::string text;
        bool operator==(const PasswordPrompt&) const = default;
    };
    std::vector<PasswordPrompt> passwordPromptsSeen; // title and text of every password prompt
    std::vector<std::optional<std::string>> texts;
    std::vector<std::optional<std::filesystem::path>> folders;
    std::vector<std::optional<std::filesystem::path>> files;
    /// Answers of chooseFiles in order; when none is left, the next of `files` (one file or none).
    std::vector<std::vector<std::filesystem::path>> fileChoices;
    bool busyVisible = false;
    std::string busyCaption, busyFileLine, busyStatusText;
    std::uint64_t busyMax = 100, busyValue = 0;
    int busyShows = 0;
    bool cancelAfterProgress = false; // busyProgress answers false once set
    /// "Cancel" pressed at the Nth busyProgress call of an operation (1 = the first); -1 never.
    int cancelAtProgressCall = -1;
    int progressCalls = 0;  // since the operation began
    bool cancelled = false; // the user's stop, until the next operation begins

    void showMessage(MessageKind kind, std::string_view title, std::string_view text) override;
    Answer ask(MessageKind kind, std::string_view title, std::string_view text, Buttons buttons) override;
    std::string askPassword(std::string_view title, std::string_view prompt) override;
    std::optional<std::string> askText(std::string_view title, std::string_view prompt,
                                       std::string_view initial) override;
    std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path& start,
                                                      std::string_view title) override;
    std::optional<std::filesystem::path> chooseFile(std::string_view title, std::string_view filter,
                                                    bool forSaving) override;
    std::vector<std::filesystem::path> chooseFiles(std::string_view title, std::string_view filter) override;
    void busyShow(std::string_view caption) override;
    void busyFile(std::string_view fileLine) override;
    void busyStatus(std::string_view status) override;
    void busyMaximum(std::uint64_t maximum) override;
    bool busyProgress(std::uint64_t value) override;
    void busyHide() override;
    void beginOperation() override;
    bool cancelRequested() const override { return cancelled || cancelAfterProgress; }

    /// Texts of all messages (questions included), for compact assertions.
    std::vector<std::string> texts_() const;
    bool saw(std::string_view text) const;
};

const char* messageKindName(MessageKind kind);

/// The question asked before an extracted entry replaces a file at its place (own formats and
/// foreign readers alike): the file's path, its size and the entry's.
std::string overwriteQuestion(std::string_view path, std::uint64_t oldBytes, std::int64_t newBytes);

} // namespace common
