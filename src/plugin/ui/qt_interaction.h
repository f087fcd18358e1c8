#pragma once
// Hatch's dialogs behind the interaction interface: the component asks for missing volumes
// through it, possibly from one of the library's threads, so every call hops to the GUI thread.
#include "common/interaction.h"

class QWidget;

namespace hatch::ui {

class HatchInteraction : public common::Interaction {
public:
    explicit HatchInteraction(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }

    void showMessage(common::MessageKind kind, std::string_view title, std::string_view text) override;
    common::Answer ask(common::MessageKind kind, std::string_view title, std::string_view text,
                       common::Buttons buttons) override;
    std::string askPassword(std::string_view title, std::string_view prompt) override;
    std::optional<std::string> askText(std::string_view title, std::string_view prompt,
                                       std::string_view initial) override;
    std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path& start,
                                                      std::string_view title) override;
    /// `filter` is "description (patterns)"; the dialog starts in the folder of a path given there.
    std::optional<std::filesystem::path> chooseFile(std::string_view title, std::string_view filter,
                                                    bool forSaving) override;
    void busyShow(std::string_view) override {}
    void busyFile(std::string_view) override {}
    void busyStatus(std::string_view) override {}
    void busyMaximum(std::uint64_t) override {}
    bool busyProgress(std::uint64_t) override { return true; }
    void busyHide() override {}
    void processEvents() override;

    /// Where the next file dialog starts.
    void setStartFolder(std::filesystem::path folder) { start_ = std::move(folder); }

private:
    QWidget* owner_;
    std::filesystem::path start_;
};

} // namespace hatch::ui
