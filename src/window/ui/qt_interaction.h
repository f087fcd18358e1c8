#pragma once
// The interaction interface on real windows: message boxes, the password prompt `frProcess`,
// file and folder dialogs and the busy window `frBusy`, which lets the window repaint while
// long work runs.
#include "common/interaction.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace window {

class frBusy;
class frProcess;

/// "All Archive|*.kel;*.dun" to "All Archive (*.kel *.dun)"; "*.*" means every file.
QString qtFilter(std::string_view filter);

class QtInteraction : public common::Interaction {
public:
    explicit QtInteraction(QWidget* owner = nullptr);
    ~QtInteraction() override;

    void setOwner(QWidget* owner);
    frBusy& busyWindow();
    frProcess& passwordPrompt();

    void showMessage(common::MessageKind kind, std::string_view title, std::string_view text) override;
    common::Answer ask(common::MessageKind kind, std::string_view title, std::string_view text,
                       common::Buttons buttons) override;
    std::string askPassword(std::string_view title, std::string_view prompt) override;
    std::optional<std::string> askText(std::string_view title, std::string_view prompt,
                                       std::string_view initial) override;
    std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path& start,
                                                      std::string_view title) override;
    std::vector<std::filesystem::path> chooseFiles(std::string_view title, std::string_view filter) override;
    std::optional<std::filesystem::path> chooseFile(std::string_view title, std::string_view filter,
                                                    bool forSaving) override;
    void busyShow(std::string_view caption) override;
    void busyFile(std::string_view fileLine) override;
    void busyStatus(std::string_view status) override;
    void busyMaximum(std::uint64_t maximum) override;
    bool busyProgress(std::uint64_t value) override;
    void busyHide() override;
    void processEvents() override;
    void beginOperation() override;
    bool cancelRequested() const override;

    /// For tests: presses the busy window's "Cancel" at the Nth progress call of the next
    /// operations (1 = the first); -1 never.
    void pressCancelAtProgressCall(int n) { cancelAt_ = n; }

private:
    QPointer<QWidget> owner_;
    frBusy* busy_ = nullptr;
    frProcess* prompt_ = nullptr;
    std::uint64_t maximum_ = 100;
    QElapsedTimer sinceEvents_;
    int progressCalls_ = 0;
    int cancelAt_ = -1;
};

} // namespace window
