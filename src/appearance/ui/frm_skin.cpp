/*
 * Builds the skin chooser dialog and turns its choices into the applied and stored skin. Two
 * colour numbers are the shared state: the setters write them and repaint the swatches, while a
 * running timer copies them onto the example button, whose type follows clicks in the list. Style
 * and colours reach SkinKeeper only in ok(), which also writes the style name, shows a message and
 * closes the dialog; Cancel rejects without passing anything on.
 */
#include "appearance/ui/frm_skin.h"

#include "appearance/skin.h"
#include "appearance/ui/skin_keeper.h"

#include <QColorDialog>
#include <QGroupBox>

namespace appearance {

namespace {

// The size is passed along because a string_view need not end in a null character.
QString latin(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

/// A caption, a colour swatch below it and the "..." button that opens the colour dialog.
void colourRow(QWidget* parent, const char* caption, int y, const char* swatchName, const char* buttonName,
               QLabel*& swatch, QPushButton*& button) {
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->setGeometry(184, y, 145, 17);
    swatch = new QLabel(parent);
    swatch->setObjectName(QString::fromLatin1(swatchName));
    swatch->setFrameShape(QFrame::Box);
    // A label fills itself with its palette's Window colour only when this is on; without it
    // paintSwatch would have no visible effect.
    swatch->setAutoFillBackground(true);
    swatch->setGeometry(184, y + 20, 137, 21);
    button = new QPushButton(QStringLiteral("..."), parent);
    button->setObjectName(QString::fromLatin1(buttonName));
    button->setGeometry(328, y + 20, 41, 21);
}

// Edits a copy of the palette and sets it back, because palette() gives read-only access; only the
// Window role changes, so the frame and text keep their colours.
void paintSwatch(QLabel* s, std::uint32_t number) {
    QPalette pal = s->palette();
    pal.setColor(QPalette::Window, colorFromNumber(number));
    s->setPalette(pal);
}

} // namespace

frmSkin::frmSkin(common::Interaction& ui, const chameleonButton* look, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui_(ui) {
    setObjectName(QStringLiteral("frmSkin"));
    setWindowTitle(QStringLiteral("Skin for Bramble "));
    setModal(true);
    setFixedSize(377, 265);
    if (parent) setWindowIcon(parent->windowIcon());
    pickColour = [](const QColor& initial, QWidget* owner) { return QColorDialog::getColor(initial, owner); };

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Picture1"));
    panel->setGeometry(0, 0, 377, 265);
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel->setPalette(white);

    auto* label = new QLabel(QStringLiteral("Select Skin :"), panel);
    label->setGeometry(8, 8, 161, 17);
    List1 = new QListWidget(panel);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setGeometry(8, 28, 161, 185);
    for (auto name : kChooserStyles) List1->addItem(latin(name));

    auto* example = new QGroupBox(QStringLiteral("Example :"), panel);
    example->setObjectName(QStringLiteral("Frame1"));
    example->setGeometry(184, 4, 185, 81);
    cmdExample = new chameleonButton(QStringLiteral("EXAMPLE"), example);
    cmdExample->setObjectName(QStringLiteral("cmdExample"));
    cmdExample->setGeometry(24, 28, 137, 37);

    // These rows create the swatches that setButtonColour and setHoverColour paint, so they must
    // come before the first call of either setter; until then picColor and picOver point to
    // nothing usable.
    colourRow(panel, "Button Color :", 96, "picColor", "cmdColor", picColor, cmdColor);
    colourRow(panel, "Button Hover Color :", 144, "picOver", "cmdOver", picOver, cmdOver);

    chkDefault = new QCheckBox(QStringLiteral("Default"), panel);
    chkDefault->setObjectName(QStringLiteral("chkDefault"));
    chkDefault->setGeometry(184, 192, 121, 21);

    cmdOK = new chameleonButton(QStringLiteral("OK "), panel);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(200, 224, 81, 31);
    cmdCancel = new chameleonButton(QStringLiteral("Cancel"), panel);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(288, 224, 81, 31);

    // The chooser starts from the look of the main window's "Open" button.
    if (look) {
        copyLook(*look, *cmdOK);
        copyLook(*look, *cmdCancel);
        copyLook(*look, *cmdExample);
        // Goes through the setter rather than the field, so the swatch, the example and a later
        // ok() all start from the same number.
        setButtonColour(numberFromColor(look->BackColor()));
        setHoverColour(numberFromColor(look->BackOver()));
    } else {
        setButtonColour(kButtonFace);
        setHoverColour(kButtonFace);
    }

    // The setters do not touch the example button. This timer carries both numbers to it every 100
    // ms, so a new colour shows there about a tenth of a second after it is set.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, [this] {
        cmdExample->setBackColor(colorFromNumber(colour_));
        cmdExample->setBackOver(colorFromNumber(hover_));
    });
    Timer1->start();

    connect(List1, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // A list text without a button type leaves the example as it was.
        if (auto type = buttonTypeForStyle(item->text().toStdString())) cmdExample->setButtonType(*type);
    });
    connect(cmdColor, &QPushButton::clicked, this, [this] { chooseColour(false); });
    connect(cmdOver, &QPushButton::clicked, this, [this] { chooseColour(true); });
    // Ticking the box puts both colours back to the button face; clearing it returns early and
    // does not bring the earlier colours back.
    connect(chkDefault, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) return;
        setButtonColour(kButtonFace);
        setHoverColour(kButtonFace);
    });
    connect(cmdOK, &chameleonButton::Click, this, &frmSkin::ok);
    connect(cmdCancel, &chameleonButton::Click, this, &QDialog::reject);
}

// Stores the number and repaints the swatch together, so what the user sees is what ok() will
// save.
void frmSkin::setButtonColour(std::uint32_t number) {
    colour_ = number;
    paintSwatch(picColor, number);
}

void frmSkin::setHoverColour(std::uint32_t number) {
    hover_ = number;
    paintSwatch(picOver, number);
}

// `hover` picks which of the two colours is edited. The dialog opens on the present value, and an
// invalid answer leaves both the number and the swatch unchanged.
void frmSkin::chooseColour(bool hover) {
    const QColor chosen = pickColour(colorFromNumber(hover ? hover_ : colour_), this);
    if (!chosen.isValid()) return;
    if (hover) setHoverColour(numberFromColor(chosen));
    else setButtonColour(numberFromColor(chosen));
}

void frmSkin::ok() {
    QListWidgetItem* item = List1->currentItem();
    // Qt keeps the current item apart from the selection, so an item can be current without being
    // selected; both are tested, and on failure the dialog stays open.
    if (!item || !item->isSelected()) return;
    const std::string name = item->text().toStdString();
    // applyStyle returns silently for an unknown name, so the test is made here, before the style
    // file or the store is written.
    if (!buttonTypeForStyle(name)) return;
    SkinKeeper& keeper = SkinKeeper::instance();
    keeper.applyStyle(name);
    writeStyleName(name); // a file that cannot be written keeps the old style for the next start
    platform::RegistryStore store;
    // Comes after applyStyle, so the open windows already have the new type when saveColours skins
    // them again with the colours.
    keeper.saveColours(store, colour_, hover_);
    ui_.showMessage(common::MessageKind::Information, kRestartTitle, kRestartText);
    accept();
}

} // namespace appearance
