// bramble-cli delete: the window's "Delete File" over the named entries, asking as the window asks.
#include "cli/foreign_write.h"
#include "cli/own_format.h"
#include "common/names.h"
#include "formats/edit.h"
#include "formats/files.h"
#include "formats/zip_writer.h"

#include <algorithm>
#include <iostream>

namespace cli {

namespace {

/// ZIP: the named entries go (a folder with what lies below it), after the window's question.
int deleteFromZip(const Options& options, common::TerminalInteraction& ui) {
    const std::string& archive = options.positional[0];
    std::string error;
    // The stored names are read first because both the check of the typed names and the choice of
    // question depend on them.
    auto stored = formats::zip::zipEntryNames(archive, error);
    if (!stored) {
        ui.showMessage(common::MessageKind::Critical, formats::msg::kTitleBramble,
                       std::string(formats::msg::kCreateErrorPrefix) + " " + archive + ": " + error);
        return kExitFailed;
    }
    const std::vector<std::string> names(options.positional.begin() + 1, options.positional.end());
    // Every name is checked before the question is asked, so one unknown name refuses the whole
    // command and nothing is deleted.
    for (const auto& name : names)
        if (!formats::zip::namesEntries(*stored, name)) {
            ui.showMessage(common::MessageKind::Critical, formats::msg::kTitleBramble,
                           std::string(formats::msg::kCreateErrorPrefix) + std::string(formats::msg::kEntryNotFound) +
                               " [" + name + "]");
            return kExitFailed;
        }
    // Deleting every entry removes the archive, as the own formats' last entry does.
    const bool every = std::all_of(stored->begin(), stored->end(), [&](const std::string& entry) {
        // Each stored entry is tested alone against all the typed names. With "docs/a.txt" and
        // "b.txt" stored, "docs" leaves "b.txt" uncovered and every is false; "docs" and "b.txt"
        // together make it true.
        return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return formats::zip::namesEntries({entry}, name);
        });
    });
    const std::string_view question =
        every ? formats::msg::kDeleteLastQuestion : formats::messagesFor(formats::Format::Kel).deleteQuestion;
    // Any answer but Yes leaves the archive as it is. The status still goes through statusOf,
    // which also looks at what ui recorded.
    if (ui.ask(common::MessageKind::Warning, formats::msg::kTitleBramble, question, common::Buttons::YesNo) !=
        common::Answer::Yes)
        return statusOf(true, ui);
    // The qualified function does the rewriting; the local one of the same name only checks and
    // asks.
    return statusOf(formats::zip::deleteFromZip(archive, names, ui), ui);
}

} // namespace

// Tries ZIP first, then editForeignArchive, whose empty result means the archive is not one it
// handles, and last the KEL and DUN engines.
int cmdDelete(const Options& options, common::TerminalInteraction& ui) {
    const std::string& archive = options.positional[0];
    if (formats::zip::isZipFile(archive)) return deleteFromZip(options, ui);
    if (auto done = editForeignArchive(options, ui, false)) return *done;
    auto kind = archiveKind(archive);
    if (!kind) return kExitFailed;
    formats::Engine* engine = ownEngine(*kind);
    if (!engine) {
        std::cerr << "bramble-cli: entries can be deleted from KEL and DUN archives only\n";
        return kExitFailed;
    }
    // Has to succeed before engine->state() is read below, as the entry names and the count are
    // taken from the opened archive.
    if (!engine->openForEditing(archive, ui)) return kExitFailed;
    // Entries are named as they are listed (names stored in another code page decoded).
    std::vector<std::string> names;
    for (const auto& e : engine->state().entries) names.push_back(formats::displayName(e.name));
    // Names may be typed with "/" between folders; the archive keeps "\".
    std::vector<std::string> entries;
    for (std::size_t i = 1; i < options.positional.size(); ++i) {
        const std::string& given = options.positional[i];
        // A name that matches as typed is kept unchanged. Otherwise "docs/a.txt" is converted to
        // "docs\a.txt" and looked up in that form by the next loop.
        const bool stored = std::find(names.begin(), names.end(), given) != names.end();
        entries.push_back(stored ? given : common::nativeToEntry(given));
    }
    using common::Answer;
    using common::Buttons;
    using common::MessageKind;
    for (const auto& entry : entries)
        if (std::find(names.begin(), names.end(), entry) == names.end()) {
            ui.showMessage(MessageKind::Critical, formats::msg::kTitleBramble,
                           std::string(formats::msg::kCreateErrorPrefix) + std::string(formats::msg::kEntryNotFound) +
                               " [" + entry + "]");
            return kExitFailed;
        }
    // Every typed name was found above, so with a single entry it must be the one meant. The
    // archive file is then removed instead of being rewritten with nothing in it.
    if (engine->state().entryCount <= 1) {
        if (ui.ask(MessageKind::Warning, formats::msg::kTitleBramble, formats::msg::kDeleteLastQuestion,
                   Buttons::YesNo) != Answer::Yes)
            return statusOf(true, ui); // a question nobody answered is a failure
        const bool removed = engine->DeleteArchive(archive, ui);
        engine->endEditing();
        return statusOf(removed, ui);
    }
    if (ui.ask(MessageKind::Warning, formats::msg::kTitleBramble, engine->messages().deleteQuestion, Buttons::YesNo) !=
        Answer::Yes)
        return statusOf(true, ui);
    const bool ok = engine->DeleteEntries(entries, archive, false, ui);
    // The result is held in ok so that editing ends whether or not the deletion succeeded, before
    // the status is worked out.
    engine->endEditing();
    return statusOf(ok, ui);
}

} // namespace cli
