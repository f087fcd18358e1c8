#pragma once
// The main window's hidden state as a plain object: the Qt window shows it, the engines and
// readers fill it, and tests read it without a display.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

inline constexpr std::string_view kIdleText = "Bramble Simple Archiver >>> Oakhurst";

enum class Align { Left, Right, Center };

struct ListColumn {
    std::string header;
    int width = 0; // pixels at 96 dpi; 0 = default width
    Align align = Align::Left;
    bool operator==(const ListColumn&) const = default;
};

struct ListRow {
    std::vector<std::string> texts; // one per column; texts[0] is the item text
    std::string iconExtension;       // extension whose desktop icon the row shows; empty = none
    bool blue = false;               // folder rows of foreign and RAR archives
    bool red = false;                // entries the virus scanner marked
    bool selected = false;
};

/// Fields of the archive information window `frInfo`.
struct InfoFields {
    std::string caption = "Archive Information";
    std::string lbFile, lbSize, lbSizePack, lbVAV, lbRatio, lbPass, lbCom, lbPer = "00 %";
    int barWidthTwips = 3600; // width of `sp1` in 1/1440 inch
};

/// The text viewer `frViewer` (filled by ViewEntry).
struct ViewerState {
    std::string caption;
    std::string statusPanel1;
    std::string text;
    bool visible = false;
};

struct WindowModel {
    std::string caption = "Bramble";
    std::string txt = std::string(kIdleText);
    std::string TF = "KEL";     // NOLINT(readability-identifier-naming): fixed name
    std::string unpack;         // "Y" extractable foreign archive, "T" list only
    std::string text2;          // "Total Files In Archive : N"

    std::vector<ListColumn> columns;
    std::vector<ListRow> rows;

    // Menus and buttons.
    bool editMenuVisible = false;      // "Edit" (`mnDUN`)
    bool editMenuEnabled = true;
    bool extractMenuVisible = true;    // "&Extract"
    bool extractMenuEnabled = true;
    bool rarMenuVisible = false;       // "&RAR Action"
    bool zipaMenuVisible = false;      // "Acti&on"
    bool extractSelectedEnabled = true;
    bool extractAllEnabled = true;
    bool infoEnabled = true;
    bool descriptionVisible = false;   // `TxtDescription` comment pane
    int listWidth = 681;
    int focusedRow = -1;               // row with the focus (Preview); -1 for none
    int listView = 3;                  // 0 large icons, 1 small icons, 2 list, 3 detail report
    bool gridLines = false;
    bool alexRunning = false;          // `alex`, the comment pane's automatic timer
    std::string backgroundPicture;     // `Picture1`'s picture (setting "Gambar")

    std::string comment;               // text of `TxtDescription`
    bool passwordPanelVisible = false; // status panel 1 of `SB1`
    std::string statusPanel1 = "Oakhurst";
    InfoFields info;
    std::string engineLog;             // hidden message log of the viewer window
    ViewerState viewer;

    /// Clears rows and columns and makes the seven own-format columns.
    void SetupduN(); // NOLINT(readability-identifier-naming): fixed name
    /// Adapts buttons and menus to the open kind.
    void khususrar(bool foreign, std::string_view kind); // NOLINT(readability-identifier-naming): fixed name
    /// Gives row `row` (0-based here) the icon of the name's extension.
    void AddEntryIcon(std::string_view entryName, std::size_t row); // NOLINT(readability-identifier-naming)
    /// Timer2's text.
    void refreshCountText();
    bool IsArchiveOpen() const; // NOLINT(readability-identifier-naming): fixed name
};

} // namespace common

namespace common {
/// The window's kind decision: first four bytes upper-cased: "KEL!" "KEL", "DUN!" "DUN", "RAR!" "RAR",
/// anything else (a shorter or unreadable file included) "unknown".
std::string DetectArchiveKind(const std::string& path); // NOLINT(readability-identifier-naming): fixed name
} // namespace common
