/*
 * Paints and runs a push button whose look depends on a type, a colour scheme and a state. Mouse,
 * key and focus events only change a few flags and ask for a repaint; painting then turns the
 * flags into one state, the scheme into six colours, and draws the face first and the picture,
 * caption and focus frame over it. A finished left click or Space press ends in one shared step
 * that flips the toggle value and sends the click signals. Hover is started by events but ended by
 * a timer as well, and the transparent look needs a captured image of its container before it can
 * paint a face.
 */
#include "appearance/ui/chameleon_button.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace appearance {

namespace {

constexpr std::uint32_t kSystemColorBit = 0x80000000u;

int clampChannel(int v) { return std::clamp(v, 0, 255); }

// Maps a system colour index to the nearest role of the application palette. Only the low byte
// counts, so 0x8000000F is looked up as 15; an index without a case gets the window colour.
QColor systemColor(std::uint32_t index) {
    const QPalette pal = QApplication::palette();
    switch (index & 0xFFu) {
    case 5: return pal.color(QPalette::Base);            // window
    case 8: return pal.color(QPalette::WindowText);      // window text
    case 13: return pal.color(QPalette::Highlight);      // highlight
    case 14: return pal.color(QPalette::HighlightedText);
    case 15: return pal.color(QPalette::Button);          // button face
    case 16: return pal.color(QPalette::Mid);             // button shadow
    case 18: return pal.color(QPalette::ButtonText);      // button text
    case 20: return pal.color(QPalette::Light);           // button highlight
    case 21: return pal.color(QPalette::Shadow);          // 3D dark shadow
    case 22: return pal.color(QPalette::Midlight);        // 3D light
    default: return pal.color(QPalette::Window);
    }
}

} // namespace

QColor colorFromNumber(std::uint32_t number) {
    if (number & kSystemColorBit) return systemColor(number);
    return QColor(static_cast<int>(number & 0xFFu), static_cast<int>((number >> 8) & 0xFFu),
                  static_cast<int>((number >> 16) & 0xFFu));
}

// The result never has the top bit set, so a system colour that went through colorFromNumber comes
// back as the plain colour it had at that moment and no longer follows the palette. Alpha is
// dropped. Example: (248, 179, 48) gives 248 + 45824 + 3145728 = 3191800.
std::uint32_t numberFromColor(const QColor& color) {
    return static_cast<std::uint32_t>(color.red()) | (static_cast<std::uint32_t>(color.green()) << 8) |
           (static_cast<std::uint32_t>(color.blue()) << 16);
}

QColor shade(const QColor& color, int step) {
    return QColor(clampChannel(color.red() + step), clampChannel(color.green() + step),
                  clampChannel(color.blue() + step));
}

chameleonButton::chameleonButton(QWidget* parent) : QAbstractButton(parent) { init(); }

chameleonButton::chameleonButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
    init();
    setText(caption);
}

// Shared by both constructors. The four own colours are copied from the palette once, here, and
// only scheme 2 paints with them; the other schemes don't read them.
void chameleonButton::init() {
    const QPalette pal = palette();
    back_ = backOver_ = pal.color(QPalette::Button);
    fore_ = foreOver_ = pal.color(QPalette::ButtonText);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends move events only while a button is held, and mouseMoveEvent could
    // neither report plain moves nor start the hover state.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, true);
    // Milliseconds. The timer is only started by becomeHot, so an idle button costs no polling.
    hoverTimer_.setInterval(3);
    connect(&hoverTimer_, &QTimer::timeout, this, &chameleonButton::checkHover);
}

// ---- properties ----

void chameleonButton::setButtonType(int type) {
    // A number outside 1 to 14 is ignored and the old look stays; drawFace relies on this range.
    if (type < 1 || type > 14) return;
    type_ = type;
    // The transparent look paints stored pixels, so they are taken as soon as the type is chosen.
    // If the container is not visible yet, nothing is captured and a later Refresh has to do it.
    if (type_ == 11) grabContainer();
    update();
}

void chameleonButton::setCaption(const QString& caption) {
    setText(caption);
    update();
}

void chameleonButton::setColorScheme(int scheme) {
    if (scheme < 1 || scheme > 4) return;
    scheme_ = scheme;
    update();
}

void chameleonButton::setShowFocusRect(bool on) {
    showFocusRect_ = on;
    update();
}

// At run time the hover colours keep their own values when the base colours change.
void chameleonButton::setBackColor(const QColor& color) {
    back_ = color;
    update();
}
void chameleonButton::setBackOver(const QColor& color) {
    backOver_ = color;
    update();
}
void chameleonButton::setForeColor(const QColor& color) {
    fore_ = color;
    update();
}
void chameleonButton::setForeOver(const QColor& color) {
    foreOver_ = color;
    update();
}
void chameleonButton::setMaskColor(const QColor& color) {
    mask_ = color;
    update();
}
void chameleonButton::setUseMaskColor(bool on) {
    useMask_ = on;
    update();
}
void chameleonButton::setSoftBevel(bool on) {
    soft_ = on;
    update();
}
void chameleonButton::setPicturePosition(int position) {
    // Clamped, unlike the button type and the scheme, where an out-of-range number is ignored: 9
    // becomes 4, behind the caption.
    picturePosition_ = std::clamp(position, 0, 4);
    update();
}
void chameleonButton::setSpecialEffect(int effect) {
    // There is no upper limit because drawContent treats 3 and everything above it alike.
    effect_ = std::max(0, effect);
    update();
}

void chameleonButton::setHandPointer(bool on) {
    hand_ = on;
    if (on) setCursor(Qt::PointingHandCursor);
    else unsetCursor();
}

void chameleonButton::setValue(bool on) {
    // Sets the toggle without sending Click or clicked. The value shows as a pressed face only
    // when the check box behaviour is on.
    value_ = on;
    update();
}

void chameleonButton::setPictureNormal(const QPixmap& picture) {
    pictureNormal_ = picture;
    update();
}
void chameleonButton::setPictureOver(const QPixmap& picture) {
    pictureOver_ = picture;
    update();
}

void chameleonButton::Refresh() {
    // Holds back only this method; the property setters still repaint after DisableRefresh.
    if (refreshDisabled_) return;
    if (type_ == 11) grabContainer();
    update();
}

// The caption plus a margin, but at least 75 x 23: a 100 x 15 caption asks for 116 x 25, a 30 x 12
// one for 75 x 23.
QSize chameleonButton::sizeHint() const {
    const QFontMetrics fm(font());
    const QSize text = fm.size(Qt::TextShowMnemonic, this->text());
    return {std::max(75, text.width() + 16), std::max(23, text.height() + 10)};
}

// Pressed outranks hot, so a toggle that is switched on keeps its pressed face while the mouse is
// over it.
chameleonButton::State chameleonButton::state() const {
    if (down_ || spaceDown_ || (checkBehaviour_ && value_)) return State::Pressed;
    if (hot_) return State::Hot;
    return State::Normal;
}

// Schemes 2 and 4 derive the edge colours from the face, so any face colour gets a matching bevel.
// With a grey face of 192 and step 64 the shadow is 128, the dark shadow 64, the light 224 and the
// highlight 256, clamped to 255. The soft bevel halves the step, giving 160, 128, 208 and 224. The
// fixed grey and system schemes take their edges as they are.
chameleonButton::Palette chameleonButton::colors() const {
    const int step = soft_ ? 32 : 64;
    Palette c;
    switch (scheme_) {
    case 2: {
        // Tests the hover flag and not the state, so a button pressed under the mouse keeps its
        // hover colours.
        c.face = hot_ ? backOver_ : back_;
        c.text = hot_ ? foreOver_ : fore_;
        c.shadow = shade(c.face, -step);
        c.darkShadow = shade(c.face, -2 * step);
        c.light = shade(c.face, step / 2);
        c.highlight = shade(c.face, step);
        break;
    }
    case 3:
        c.face = QColor(192, 192, 192);
        c.shadow = QColor(128, 128, 128);
        c.light = QColor(223, 223, 223);
        c.darkShadow = QColor(0, 0, 0);
        c.highlight = QColor(255, 255, 255);
        c.text = QColor(0, 0, 0);
        break;
    // Takes the window colours of the parent's palette so the button blends into it; a button
    // without a parent uses its own palette.
    case 4: {
        const QWidget* container = parentWidget();
        const QPalette pal = container ? container->palette() : palette();
        c.face = pal.color(QPalette::Window);
        c.text = pal.color(QPalette::WindowText);
        c.shadow = shade(c.face, -step);
        c.darkShadow = shade(c.face, -2 * step);
        c.light = shade(c.face, step / 2);
        c.highlight = shade(c.face, step);
        break;
    }
    default: {
        const QPalette pal = palette();
        c.face = pal.color(QPalette::Button);
        c.shadow = pal.color(QPalette::Mid);
        c.light = pal.color(QPalette::Midlight);
        c.darkShadow = pal.color(QPalette::Shadow);
        c.highlight = pal.color(QPalette::Light);
        c.text = pal.color(QPalette::ButtonText);
    }
    }
    return c;
}

// ---- drawing ----

namespace {

// Draws a one-pixel frame in two tones. Light above and dark below looks raised, and callers swap
// the two colours to make it look sunken. The second colour is drawn last, so it owns the bottom
// left and top right corners where the lines meet.
void bevel(QPainter& p, QRect r, const QColor& topLeft, const QColor& bottomRight) {
    p.setPen(topLeft);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(bottomRight);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

} // namespace

// Draws everything behind the picture and caption. The frame rectangle is one pixel smaller than
// the widget because drawRect with a one-pixel pen reaches one pixel past the given width and
// height; fills use the full rectangle. The step here is half of the one in colors(), as it tints
// faces and does not make edges.
void chameleonButton::drawFace(QPainter& p, const Palette& c, State s) const {
    const QRect r = rect().adjusted(0, 0, -1, -1);
    const bool pressed = s == State::Pressed;
    const bool hot = s == State::Hot;
    const int step = soft_ ? 16 : 32;
    switch (type_) {
    case 1: { // Windows 16: black frame, thin bevel inside
        p.fillRect(rect(), hot ? shade(c.face, step / 2) : c.face);
        p.setPen(Qt::black);
        p.drawRect(r);
        const QRect in = r.adjusted(1, 1, -1, -1);
        if (pressed) bevel(p, in, c.shadow, c.face);
        else {
            bevel(p, in, c.highlight, c.shadow);
            bevel(p, in.adjusted(1, 1, -1, -1), c.highlight, c.shadow);
        }
        break;
    }
    case 3: { // Windows XP: rounded, vertical gradient
        QLinearGradient g(0, 0, 0, height());
        // Pressing turns the gradient over, dark at the top and lighter at the bottom. With step
        // 32 and a face blue of 96, the top blue below becomes 96 + 32 x 96 / 192 = 112, while red
        // and green move by the full 32.
        QColor top = pressed ? shade(c.face, -step) : shade(c.face, step);
        QColor bottom = pressed ? shade(c.face, step / 2) : shade(c.face, -step);
        // The blue part moves by step x blue / 192 for this gradient.
        top.setBlue(clampChannel(c.face.blue() + (pressed ? -1 : 1) * step * c.face.blue() / 192));
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(g);
        p.setPen(QColor(0, 60, 116));
        // An antialiased line is centred on its path, so the half-pixel inset puts the left and
        // top edges on whole pixels; on whole coordinates they would blur over two.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        if (hot) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(248, 179, 48), 2));
            p.drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 2, 2);
        }
        break;
    }
    case 4: { // Machintos: rounded black frame, inverted when pressed
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(pressed ? QColor(0, 0, 0) : (hot ? shade(c.face, step) : c.face));
        p.setPen(QPen(Qt::black, 1));
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        if (!pressed) {
            p.setPen(c.highlight);
            p.drawLine(QPointF(r.left() + 4, r.top() + 1.5), QPointF(r.right() - 4, r.top() + 1.5));
        }
        break;
    }
    case 5: { // Java Metal: flat, dark frame with a white inner line
        p.fillRect(rect(), pressed ? c.shadow : (hot ? shade(c.face, step / 2) : c.face));
        p.setPen(c.shadow);
        // The two rectangles have the same size and lie one pixel apart diagonally, which gives an
        // etched frame. The inner one is drawn second and wins where they cross.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(pressed ? c.face : c.highlight);
        p.drawRect(r.adjusted(1, 1, 0, 0));
        break;
    }
    case 6: { // Netscape 6: rounded, two-tone frame
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, height());
        // The gradient colours the pen, not the brush, so the frame itself runs from light to dark
        // and turns over when pressed.
        g.setColorAt(0, pressed ? c.shadow : c.highlight);
        g.setColorAt(1, pressed ? c.face : c.shadow);
        p.setBrush(hot && !pressed ? shade(c.face, step / 2) : c.face);
        p.setPen(QPen(QBrush(g), 2));
        p.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 8, 8);
        break;
    }
    case 7:
    case 8: { // Simple Flat: one thin frame, raised on hover, sunken when pressed
        p.fillRect(rect(), c.face);
        if (pressed) bevel(p, r, c.shadow, c.highlight);
        else if (hot) bevel(p, r, c.highlight, c.shadow);
        else {
            p.setPen(c.shadow);
            p.drawRect(r);
        }
        break;
    }
    case 9: { // Office XP: highlight-tinted face on hover
        const QColor hl = QApplication::palette().color(QPalette::Highlight);
        if (pressed || hot) {
            QColor tint = hl;
            tint.setAlpha(pressed ? 150 : 70);
            // The tint is translucent, 150 or 70 out of 255, so the plain face must lie under it
            // for the two to mix.
            p.fillRect(rect(), c.face);
            p.fillRect(rect(), tint);
            p.setPen(hl.darker(130));
            p.drawRect(r);
        } else {
            p.fillRect(rect(), shade(c.face, step / 4));
        }
        break;
    }
    case 10: // no bevel: face and caption only
        p.fillRect(rect(), pressed ? shade(c.face, -step) : (hot ? shade(c.face, step / 2) : c.face));
        break;
    case 11: { // Transparent: the container's pixels are the face
        // There is no fallback fill: until a capture has succeeded, only the frame is painted
        // here.
        if (!containerFace_.isNull()) p.drawPixmap(0, 0, containerFace_);
        if (pressed) bevel(p, r, c.shadow, c.highlight);
        else if (hot) bevel(p, r, c.highlight, c.shadow);
        else {
            p.setPen(QPen(c.shadow, 1, Qt::DotLine));
            p.drawRect(r);
        }
        break;
    }
    case 12: { // 3D Hover: flat until the mouse comes, then a full bevel
        p.fillRect(rect(), c.face);
        if (pressed) {
            bevel(p, r, c.darkShadow, c.highlight);
            bevel(p, r.adjusted(1, 1, -1, -1), c.shadow, c.light);
        } else if (hot) {
            bevel(p, r, c.highlight, c.darkShadow);
            bevel(p, r.adjusted(1, 1, -1, -1), c.light, c.shadow);
        } else {
            bevel(p, r, c.light, c.shadow);
        }
        break;
    }
    case 13: { // Oval Flat
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(pressed ? shade(c.face, -step) : (hot ? shade(c.face, step / 2) : c.face));
        p.setPen(hot || pressed ? QPen(c.darkShadow, 1) : QPen(c.shadow, 1));
        p.drawEllipse(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
        break;
    }
    case 14: { // KDE 2: diagonal gradient, dark rounded frame
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, width(), height());
        // Hover brightens the light end from half a step to a full one; pressing swaps the two
        // ends, so the light seems to come from the other corner.
        const QColor a = hot ? shade(c.face, step) : shade(c.face, step / 2);
        const QColor b = shade(c.face, -step);
        g.setColorAt(0, pressed ? b : a);
        g.setColorAt(1, pressed ? a : b);
        p.setBrush(g);
        p.setPen(hot ? QApplication::palette().color(QPalette::Highlight) : c.darkShadow);
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        break;
    }
    // Every other type from 1 to 14 has its own case, so only 2 arrives here.
    default: { // 2, Windows 32: two-line bevel
        p.fillRect(rect(), hot ? shade(c.face, step / 4) : c.face);
        if (pressed) {
            bevel(p, r, c.darkShadow, c.highlight);
            bevel(p, r.adjusted(1, 1, -1, -1), c.shadow, c.light);
        } else {
            bevel(p, r, c.highlight, c.darkShadow);
            bevel(p, r.adjusted(1, 1, -1, -1), c.light, c.shadow);
        }
    }
    }
}

// Lays out the picture first, because it takes its side of the area and the caption is then
// centred in what is left.
void chameleonButton::drawContent(QPainter& p, const Palette& c, State s) const {
    // A pressed button moves its content one pixel right and down. Type 4 shows the press by
    // inverting its colours instead.
    const int offset = s == State::Pressed && type_ != 4 ? 1 : 0;
    QRect area = rect().adjusted(4 + offset, 3 + offset, -4 + offset, -3 + offset);
    // The hover picture is used in the hot state only; pressing the button brings the normal one
    // back.
    QPixmap picture = (s == State::Hot && !pictureOver_.isNull()) ? pictureOver_ : pictureNormal_;
    // Pixels of the mask colour become transparent. The mask is set on the local copy, so the
    // stored pictures stay whole and a later change of mask colour still works.
    if (!picture.isNull() && useMask_) picture.setMask(picture.createMaskFromColor(mask_, Qt::MaskInColor));
    if (!picture.isNull()) {
        const QSize ps = picture.size();
        QRect pr(QPoint(0, 0), ps);
        // Each side position centres the picture across the area, then pulls the area's edge in
        // with a small gap. Example for the left: with the area starting at 4, a picture 16 wide
        // is centred on 12, covers 5 to 20, and the caption area starts at 22. Position 4 leaves
        // the area alone, so the caption is drawn over the picture.
        switch (picturePosition_) {
        case 1: // right
            pr.moveCenter(QPoint(area.right() - ps.width() / 2, area.center().y()));
            area.setRight(pr.left() - 2);
            break;
        case 2: // top
            pr.moveCenter(QPoint(area.center().x(), area.top() + ps.height() / 2));
            area.setTop(pr.bottom() + 2);
            break;
        case 3: // bottom
            pr.moveCenter(QPoint(area.center().x(), area.bottom() - ps.height() / 2));
            area.setBottom(pr.top() - 2);
            break;
        case 4: // behind the caption
            pr.moveCenter(area.center());
            break;
        default: // left
            pr.moveCenter(QPoint(area.left() + ps.width() / 2, area.center().y()));
            area.setLeft(pr.right() + 2);
        }
        // Effects 1 and 2 put two coloured silhouettes under the picture, one shifted up and left,
        // one down and right, so that only their rims show. Effect 1 has the light rim at the top
        // left and looks raised; effect 2 swaps the colours and looks sunken.
        if (effect_ == 1 || effect_ == 2) {
            const QColor first = effect_ == 1 ? c.highlight : c.shadow;
            const QColor second = effect_ == 1 ? c.shadow : c.highlight;
            QPixmap tinted(picture.size());
            tinted.fill(Qt::transparent);
            for (const auto& [color, delta] : {std::pair{first, -1}, std::pair{second, 1}}) {
                QPainter tp(&tinted);
                tp.drawPixmap(0, 0, picture);
                // SourceIn keeps the fill only where the picture just drawn is opaque, which turns
                // the picture into a flat shape of one colour.
                tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
                tp.fillRect(tinted.rect(), color);
                // The painter has to let go of the pixmap before it is drawn on the button and
                // cleared for the second colour.
                tp.end();
                p.drawPixmap(pr.topLeft() + QPoint(delta, delta), tinted);
                tinted.fill(Qt::transparent);
            }
        } else if (effect_ >= 3) {
            // Effect 3 and above: a single silhouette in the shadow colour, one pixel down and
            // right, as a drop shadow.
            QPixmap tinted(picture.size());
            tinted.fill(Qt::transparent);
            QPainter tp(&tinted);
            tp.drawPixmap(0, 0, picture);
            tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tp.fillRect(tinted.rect(), c.shadow);
            tp.end();
            p.drawPixmap(pr.topLeft() + QPoint(1, 1), tinted);
        }
        p.drawPixmap(pr.topLeft(), picture);
    }

    const int flags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
    QColor textColor = c.text;
    // The pressed face of type 4 is black, so the scheme's text colour could vanish on it.
    if (type_ == 4 && s == State::Pressed) textColor = Qt::white;
    if (!isEnabled()) {
        // Greyed caption: a light copy under a shadow-coloured one.
        p.setPen(c.highlight);
        p.drawText(area.translated(1, 1), flags, text());
        textColor = c.shadow;
    }
    p.setPen(textColor);
    p.drawText(area, flags, text());

    if (hasFocus() && showFocusRect_) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        // Measured from the whole button and not from the caption area, so the focus frame neither
        // moves with a press nor shrinks beside a picture.
        opt.rect = rect().adjusted(4, 4, -4, -4);
        opt.backgroundColor = c.face;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}

// A disabled button is painted in the normal state even when its toggle value is on. Colours and
// state are worked out once, so face and content agree within one paint.
void chameleonButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Palette c = colors();
    const State s = isEnabled() ? state() : State::Normal;
    drawFace(p, c, s);
    drawContent(p, c, s);
}

// Takes a picture of the container where this button sits. The geometry is already in the parent's
// coordinates, which is what grab expects of the container.
void chameleonButton::grabContainer() {
    QWidget* container = parentWidget();
    // A hidden container leaves the earlier capture in place.
    if (!container || !container->isVisible()) return;
    const bool wasVisible = isVisible();
    // Grabbing a widget also renders its children, so the button must be hidden or it would become
    // part of its own background.
    if (wasVisible) setVisible(false);
    containerFace_ = container->grab(geometry());
    if (wasVisible) setVisible(true);
}

// ---- states and events ----

void chameleonButton::becomeHot() {
    // Both the enter event and each mouse move inside the button come here; the guard keeps it to
    // one MouseOver per stay and one timer start.
    if (hot_) return;
    hot_ = true;
    hoverTimer_.start();
    update();
    emit MouseOver();
}

void chameleonButton::becomeNormal() {
    // The leave event and the timer can both report the same exit; the first one wins and MouseOut
    // is sent once.
    if (!hot_) return;
    hot_ = false;
    hoverTimer_.stop();
    update();
    emit MouseOut();
}

// Runs on each timer tick while the button is hot and compares the real pointer position, so the
// hover state ends even when no leave event arrives, for example after the button was hidden.
void chameleonButton::checkHover() {
    if (!rect().contains(mapFromGlobal(QCursor::pos())) || !isVisible()) becomeNormal();
}

// The whole rectangle counts, also the corners outside a rounded or oval face.
bool chameleonButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void chameleonButton::mousePressEvent(QMouseEvent* event) {
    emit MouseDown(static_cast<int>(event->button()), event->position().toPoint().x(), event->position().toPoint().y());
    // The right button is reported through MouseDown but never presses the face. A middle press
    // does draw the face down, yet mouseReleaseEvent makes no click of it.
    if (!isEnabled() || event->button() == Qt::RightButton) return;
    pressedButton_ = event->button();
    down_ = true;
    update();
}

void chameleonButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click counts as a new press.
    if (event->button() == Qt::LeftButton) mousePressEvent(event);
}

void chameleonButton::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    emit MouseUp(static_cast<int>(event->button()), pos.x(), pos.y());
    // Returning here leaves a left press that is still held untouched.
    if (event->button() == Qt::RightButton) return;
    // Remembered before it is cleared, because the click below depends on it: mouseMoveEvent has
    // already reset the flag if the pointer was dragged off the button, so letting go outside
    // cancels the click.
    const bool wasDown = down_;
    down_ = false;
    update();
    if (wasDown && pressedButton_ == Qt::LeftButton && event->button() == Qt::LeftButton && isEnabled() &&
        rect().contains(pos))
        finishClick();
    pressedButton_ = Qt::NoButton;
}

void chameleonButton::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    emit MouseMove(static_cast<int>(event->buttons()), pos.x(), pos.y());
    if (!isEnabled()) return;
    // Covers a button that was enabled while the pointer already lay on it and therefore gets no
    // new enter event.
    if (rect().contains(pos)) becomeHot();
    // While the left button is held, the face follows the pointer: it pops up when dragged off and
    // goes down again when brought back.
    if (pressedButton_ == Qt::LeftButton) {
        const bool inside = rect().contains(pos);
        if (down_ != inside) {
            down_ = inside;
            update();
        }
    }
}

void chameleonButton::enterEvent(QEnterEvent*) {
    if (isEnabled()) becomeHot();
}

void chameleonButton::leaveEvent(QEvent*) { becomeNormal(); }

// KeyDown is sent for every key, KeyPress only for keys that carry text. Space arms the button and
// the click waits for its release; auto-repeat is skipped so that holding the key counts as one
// press.
void chameleonButton::keyPressEvent(QKeyEvent* event) {
    emit KeyDown(event->key());
    if (!event->text().isEmpty()) emit KeyPress(event->key());
    switch (event->key()) {
    case Qt::Key_Space:
        if (!event->isAutoRepeat()) {
            spaceDown_ = true;
            update();
        }
        return;
    case Qt::Key_Left:
    case Qt::Key_Up:
        // Arrow keys walk the focus between controls in tab order.
        focusPreviousChild();
        return;
    case Qt::Key_Right:
    case Qt::Key_Down:
        focusNextChild();
        return;
    default:
        // An ignored event travels on to the parent, so a dialog can still react to Enter or
        // Escape.
        event->ignore();
    }
}

void chameleonButton::keyReleaseEvent(QKeyEvent* event) {
    emit KeyUp(event->key());
    // Requires that Space went down on this button. A key pressed elsewhere and let go here makes
    // no click.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && spaceDown_) {
        spaceDown_ = false;
        update();
        if (isEnabled()) finishClick();
        return;
    }
    event->ignore();
}

// The one place where a click completes, for mouse and keyboard alike. The value flips before the
// signals go out, so receivers read the new one. Both this class's Click and Qt's own clicked are
// sent, so code may connect to either; without the check box behaviour, clicked carries the
// unchanged value.
void chameleonButton::finishClick() {
    if (checkBehaviour_) value_ = !value_;
    update();
    emit Click();
    emit clicked(value_);
}

void chameleonButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void chameleonButton::focusOutEvent(QFocusEvent* event) {
    // The release of Space will go to another control, so without this the button would stay drawn
    // as pressed.
    spaceDown_ = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

void chameleonButton::changeEvent(QEvent* event) {
    // Qt sends this event after the change, so isEnabled() already tells the new state. A button
    // disabled in the middle of a press or hover drops both, and the fields are cleared directly,
    // without sending MouseOut or Click.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        hot_ = false;
        down_ = false;
        spaceDown_ = false;
        hoverTimer_.stop();
    }
    QAbstractButton::changeEvent(event);
}

// The parent owns the button and deletes it, and the geometry is in the parent's coordinates. The
// caption is read as UTF-8, the object name as Latin-1.
chameleonButton* skinnedButton(QWidget* parent, const char* caption, const char* name, QRect geometry) {
    auto* b = new chameleonButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    return b;
}

QFont tahoma(double points, bool bold) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// The scheme is copied even when only colours are asked for. Caption colours, pictures, the bevel
// setting and the toggle value of the target stay as they were.
void copyLook(const chameleonButton& from, chameleonButton& to, bool coloursOnly) {
    if (!coloursOnly) to.setButtonType(from.ButtonType());
    to.setColorScheme(from.ColorScheme()); // so that the colours show as they do on `from`
    to.setBackColor(from.BackColor());
    to.setBackOver(from.BackOver());
}

} // namespace appearance
