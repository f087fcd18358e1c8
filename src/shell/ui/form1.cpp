#include "shell/ui/form1.h"

#include "appearance/ui/skin_keeper.h"

#include <QGroupBox>

#include <algorithm>

namespace shell {

namespace {


// The parent owns the box. Qt makes radio buttons exclusive among siblings, so giving the view and
// comment buttons separate frames keeps the two choices independent.
QGroupBox* frame(QWidget* parent, const char* caption, const char* name, QRect geometry) {
    auto* f = new QGroupBox(QString::fromLatin1(caption), parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setGeometry(geometry);
    return f;
}

// Works for a Qt widget built from a text and a parent, here QCheckBox and QRadioButton. The
// position is relative to the frame, not to the dialog.
template <typename Control>
Control* control(QWidget* parent, const char* caption, const char* name, int x, int y, int width) {
    auto* c = new Control(QString::fromLatin1(caption), parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(x, y, width, 21);
    return c;
}

/// A box that is always registered and never read: shown checked and greyed.
QCheckBox* alwaysOn(QWidget* parent, const char* caption, const char* name, int x, int y, int width) {
    auto* c = control<QCheckBox>(parent, caption, name, x, y, width);
    c->setChecked(true);
    c->setEnabled(false);
    return c;
}

} // namespace

Form1::Form1(ConfigurationHost host, const AssociationState& boxes, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      host_(std::move(host)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Configuration"));
    setFixedSize(398, 303);
    if (parent) setWindowIcon(parent->windowIcon());

    QGroupBox* assoc = frame(this, "Associate for  :", "Frame1", QRect(8, 8, 185, 121));
    chkKEL = alwaysOn(assoc, "KEL", "chkKEL", 16, 24, 65);
    chkDUN = alwaysOn(assoc, "DUN", "chkDUN", 16, 48, 65);
    zip = control<QCheckBox>(assoc, "ZIP", "zip", 16, 72, 65);
    tgz = control<QCheckBox>(assoc, "TGZ", "tgz", 16, 96, 65);
    tar = control<QCheckBox>(assoc, "TAR", "tar", 96, 24, 73);
    rar = control<QCheckBox>(assoc, "RAR", "rar", 96, 48, 73);
    gz = control<QCheckBox>(assoc, "GZ", "gz", 96, 72, 73);

    QGroupBox* menu = frame(this, "Context menu", "Frame2", QRect(200, 8, 190, 121));
    chkExtract = alwaysOn(menu, "Extract With Bramble (KeL && DuN)", "chkExtract", 12, 24, 174);
    chkAddKel = alwaysOn(menu, "Add to KEL", "chkAddKel", 12, 48, 174);
    chkAddDun = alwaysOn(menu, "Add to DUN", "chkAddDun", 12, 72, 174);

    QGroupBox* view = frame(this, "Listview", "Frame3", QRect(8, 136, 185, 121));
    optSmall = control<QRadioButton>(view, "Show as small icon", "optSmall", 12, 20, 165);
    optList = control<QRadioButton>(view, "Show as list", "optList", 12, 42, 165);
    optReport = control<QRadioButton>(view, "Show as detail report", "optReport", 12, 64, 165);
    optLarge = control<QRadioButton>(view, "Show as large icon", "optLarge", 12, 64, 165);
    optLarge->hide();
    Check1 = control<QCheckBox>(view, "Show Gridlines", "Check1", 12, 92, 165);

    QGroupBox* comment = frame(this, "Archive Comment", "Frame4", QRect(200, 136, 190, 121));
    optShow = control<QRadioButton>(comment, "Show", "optShow", 12, 20, 165);
    optHide = control<QRadioButton>(comment, "Hide", "optHide", 12, 42, 165);
    optAuto = control<QRadioButton>(comment, "Automatic", "optAuto", 12, 64, 165);

    cmdOK = new appearance::chameleonButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(224, 264, 81, 31);
    cmdClose = new appearance::chameleonButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setGeometry(312, 264, 81, 31);

    // The context-menu captions show whole in the font in use: their frame, the comment frame below
    // it and the window grow by what the longest needs beyond its designed width.
    int need = 0;
    for (QCheckBox* c : {chkExtract, chkAddKel, chkAddDun}) need = std::max(need, c->sizeHint().width());
    if (const int grow = need - chkExtract->width(); grow > 0) {
        for (QCheckBox* c : {chkExtract, chkAddKel, chkAddDun}) c->resize(need, c->height());
        menu->resize(menu->width() + grow, menu->height());
        comment->resize(comment->width() + grow, comment->height());
        cmdOK->move(cmdOK->x() + grow, cmdOK->y());
        cmdClose->move(cmdClose->x() + grow, cmdClose->y());
        setFixedSize(width() + grow, height());
    }

    // Loading: the stored settings on the options and on the main window, the skin colours again,
    // and the look of the main window's "Open" button on "OK" and "Close".
    platform::RegistryStore store;
    ConfigurationOptions o;
    ApplyViewSettings(host_.model, store, &o);
    ApplyCommentMode(host_.model, store, &o);
    showOptions(o);
    appearance::SkinKeeper::instance().applyColours(store);
    if (host_.showModel) host_.showModel();
    if (host_.look) {
        appearance::copyLook(*host_.look, *cmdOK);
        appearance::copyLook(*host_.look, *cmdClose);
    }
    for (const auto& t : kForeignTypes) box(t.id)->setChecked(boxes[t.id]);

    connect(Check1, &QCheckBox::clicked, this, [this](bool on) {
        host_.model.gridLines = on; // at once; stored only by "OK"
        if (host_.showModel) host_.showModel();
    });
    connect(cmdOK, &appearance::chameleonButton::Click, this, &Form1::ok);
    connect(cmdClose, &appearance::chameleonButton::Click, this, &QDialog::reject);
}

QCheckBox* Form1::box(Foreign f) const {
    switch (f) {
    case Foreign::Zip: return zip;
    case Foreign::Rar: return rar;
    case Foreign::Gz: return gz;
    case Foreign::Tgz: return tgz;
    case Foreign::Tar: return tar;
    }
    // Reached only by a value that none of the cases names.
    return zip;
}

void Form1::showOptions(const ConfigurationOptions& o) {
    // The order follows the ListView numbers, so the view is the index: 2 picks optList. A number
    // outside 0 to 3 checks no button.
    QRadioButton* views[] = {optLarge, optSmall, optList, optReport};
    if (o.view >= 0 && o.view < 4) views[o.view]->setChecked(true);
    Check1->setChecked(o.gridLines);
    (o.comment == CommentMode::Show ? optShow : o.comment == CommentMode::Hide ? optHide : optAuto)->setChecked(true);
}

ConfigurationOptions Form1::options() const {
    ConfigurationOptions o;
    // The last branch also covers the case of no checked button and then gives kReport, the
    // default. The comment mode falls back to Automatic in the same way.
    o.view = optLarge->isChecked() ? kLargeIcons
             : optSmall->isChecked() ? kSmallIcons
             : optList->isChecked()  ? kList
                                     : kReport;
    o.gridLines = Check1->isChecked();
    o.comment = optShow->isChecked() ? CommentMode::Show : optHide->isChecked() ? CommentMode::Hide : CommentMode::Automatic;
    return o;
}

AssociationState Form1::boxes() const {
    AssociationState s;
    for (const auto& t : kForeignTypes) s[t.id] = box(t.id)->isChecked();
    return s;
}

void Form1::ok() {
    platform::RegistryStore store;
    SaveConfiguration(host_.model, store, options());
    // Must follow SaveConfiguration, which puts the chosen view and comment mode into the model
    // shown here.
    if (host_.showModel) host_.showModel();
    applyAndProject(store, host_.program, boxes(), host_.folders);
    accept();
}

} // namespace shell
