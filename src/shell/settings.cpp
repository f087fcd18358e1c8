/*
 * Moves the view, grid-line and comment-pane settings between the registry store and the main
 * window's model. Loading turns stored text into model fields and, when asked, into the options of
 * the Configuration window; saving writes the options out and updates the model directly, without
 * reading the store back. Both directions go through applyMode, so a comment mode has the same
 * effect on the pane either way.
 */
#include "shell/settings.h"

namespace shell {

namespace {

constexpr int kListWithPane = 465;
constexpr int kListAlone = 681;

/// View values in the order they are read; the last "Y" wins.
constexpr std::pair<std::string_view, int> kViewValues[] = {
    {"icon", kLargeIcons}, {"iconBESAR", kSmallIcons}, {"LIST", kList}, {"REPORT", kReport}};
/// The order "OK" writes them in.
constexpr std::pair<std::string_view, int> kViewWriteOrder[] = {
    {"LIST", kList}, {"REPORT", kReport}, {"icon", kLargeIcons}, {"iconBESAR", kSmallIcons}};

void applyMode(common::WindowModel& model, CommentMode mode) {
    switch (mode) {
    case CommentMode::Show:
        model.alexRunning = false;
        model.descriptionVisible = true;
        model.listWidth = kListWithPane;
        break;
    case CommentMode::Hide:
        model.alexRunning = false;
        model.descriptionVisible = false;
        model.listWidth = kListAlone;
        break;
    // Visibility and list width keep their last values here; only the flag changes.
    case CommentMode::Automatic:
        model.alexRunning = true;
        break;
    }
}

} // namespace

void ApplyViewSettings(common::WindowModel& model, const platform::RegistryStore& store,
                       ConfigurationOptions* options) {
    // With both "icon" and "REPORT" at "Y", the view ends as kReport. With no "Y" at all, model
    // and options keep what they held.
    for (const auto& [name, view] : kViewValues) {
        if (store.readTextOrEmpty(kSettingsKey, name) != "Y") continue;
        model.listView = view;
        if (options) options->view = view;
    }
    if (store.readTextOrEmpty(kSettingsKey, "LINE") == "Y") {
        model.gridLines = true;
        if (options) options->gridLines = true;
    }
}

std::string ApplyCommentMode(common::WindowModel& model, const platform::RegistryStore& store,
                             ConfigurationOptions* options) {
    const std::string text = store.readTextOrEmpty(kSettingsKey, "DESKRIPSI");
    CommentMode mode;
    if (text == "Y") mode = CommentMode::Show;
    else if (text == "T") mode = CommentMode::Hide;
    else if (text == "N") mode = CommentMode::Automatic;
    else return text;
    applyMode(model, mode);
    if (options) options->comment = mode;
    return text;
}

std::string SaveConfiguration(common::WindowModel& model, platform::RegistryStore& store,
                              const ConfigurationOptions& options) {
    for (const auto& [name, view] : kViewWriteOrder) {
        const bool selected = options.view == view;
        // For kList, "LIST" gets "Y" and the other three get "N". This clears an earlier choice,
        // which could otherwise win when ApplyViewSettings reads the values in its own order.
        store.writeText(kSettingsKey, name, selected ? "Y" : "N");
        if (selected) model.listView = view;
    }
    store.writeText(kSettingsKey, "LINE", options.gridLines ? "Y" : "N");
    // Only switches on; switching off reaches the model through the click handler of the check box
    // in Form1.
    if (options.gridLines) model.gridLines = true;
    const char* text = options.comment == CommentMode::Show ? "Y" : options.comment == CommentMode::Hide ? "T" : "N";
    store.writeText(kSettingsKey, "DESKRIPSI", text);
    applyMode(model, options.comment);
    return text;
}

std::string LoadBackgroundPicture(const platform::RegistryStore& store) {
    return store.readTextOrEmpty(kSettingsKey, "Gambar");
}

void SaveBackgroundPicture(platform::RegistryStore& store, std::string_view path) {
    store.writeText(kSettingsKey, "Gambar", path);
}

} // namespace shell
