#pragma once
// `chameleonButton`: the program's push button. It draws itself in one of fourteen looks, each with
// a normal, hot (mouse over) and pressed face, in colours from the system, its own properties, a
// fixed grey set or its container, and can behave as a toggle.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QTimer>

#include <cstdint>

namespace appearance {

/// A colour number as the settings store keeps it: red + 256 x green + 65536 x blue, or a system
/// colour index with the top bit set (0x8000000F is the button face).
QColor colorFromNumber(std::uint32_t number);
std::uint32_t numberFromColor(const QColor& color);
/// The shading rule: the same step added to red, green and blue, each clamped to 0..255.
QColor shade(const QColor& color, int step);

class chameleonButton;

/// A skinned push button with its fixed control name, placed at `geometry`.
chameleonButton* skinnedButton(QWidget* parent, const char* caption, const char* name, QRect geometry);
/// Tahoma at `points`, bold when asked (the desktop substitutes a near font when it is missing).
QFont tahoma(double points, bool bold = false);
/// "Copy look": the button type, button colour and hover colour of `from` (the main window's
/// "Open" button) given to `to`; only the two colours when `coloursOnly`.
void copyLook(const chameleonButton& from, chameleonButton& to, bool coloursOnly = false);

class chameleonButton : public QAbstractButton { // NOLINT(readability-identifier-naming): fixed name
    Q_OBJECT
    Q_PROPERTY(int ButtonType READ ButtonType WRITE setButtonType)
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(int ColorScheme READ ColorScheme WRITE setColorScheme)
    Q_PROPERTY(bool ShowFocusRect READ ShowFocusRect WRITE setShowFocusRect)
    Q_PROPERTY(QColor BackColor READ BackColor WRITE setBackColor)
    Q_PROPERTY(QColor BackOver READ BackOver WRITE setBackOver)
    Q_PROPERTY(QColor ForeColor READ ForeColor WRITE setForeColor)
    Q_PROPERTY(QColor ForeOver READ ForeOver WRITE setForeOver)
    Q_PROPERTY(QColor MaskColor READ MaskColor WRITE setMaskColor)
    Q_PROPERTY(bool UseMaskColor READ UseMaskColor WRITE setUseMaskColor)
    Q_PROPERTY(bool SoftBevel READ SoftBevel WRITE setSoftBevel)
    Q_PROPERTY(int PicturePosition READ PicturePosition WRITE setPicturePosition)
    Q_PROPERTY(bool UseGreyscale READ UseGreyscale WRITE setUseGreyscale)
    Q_PROPERTY(int SpecialEffect READ SpecialEffect WRITE setSpecialEffect)
    Q_PROPERTY(bool HandPointer READ HandPointer WRITE setHandPointer)
    Q_PROPERTY(bool CheckBoxBehaviour READ CheckBoxBehaviour WRITE setCheckBoxBehaviour)
    Q_PROPERTY(bool Value READ Value WRITE setValue)

public:
    // NOLINTBEGIN(readability-identifier-naming): the members keep their fixed names
    enum class State { Normal, Hot, Pressed };

    explicit chameleonButton(QWidget* parent = nullptr);
    chameleonButton(const QString& caption, QWidget* parent = nullptr);

    int ButtonType() const { return type_; }
    void setButtonType(int type);
    QString Caption() const { return text(); }
    void setCaption(const QString& caption);
    int ColorScheme() const { return scheme_; }
    void setColorScheme(int scheme);
    bool ShowFocusRect() const { return showFocusRect_; }
    void setShowFocusRect(bool on);
    QColor BackColor() const { return back_; }
    void setBackColor(const QColor& color);
    QColor BackOver() const { return backOver_; }
    void setBackOver(const QColor& color);
    QColor ForeColor() const { return fore_; }
    void setForeColor(const QColor& color);
    QColor ForeOver() const { return foreOver_; }
    void setForeOver(const QColor& color);
    QColor MaskColor() const { return mask_; }
    void setMaskColor(const QColor& color);
    bool UseMaskColor() const { return useMask_; }
    void setUseMaskColor(bool on);
    bool SoftBevel() const { return soft_; }
    void setSoftBevel(bool on);
    int PicturePosition() const { return picturePosition_; }
    void setPicturePosition(int position);
    bool UseGreyscale() const { return greyscale_; }
    void setUseGreyscale(bool on) { greyscale_ = on; }
    int SpecialEffect() const { return effect_; }
    void setSpecialEffect(int effect);
    bool HandPointer() const { return hand_; }
    void setHandPointer(bool on);
    bool CheckBoxBehaviour() const { return checkBehaviour_; }
    void setCheckBoxBehaviour(bool on) { checkBehaviour_ = on; }
    bool Value() const { return value_; }
    void setValue(bool on);
    QPixmap PictureNormal() const { return pictureNormal_; }
    void setPictureNormal(const QPixmap& picture);
    QPixmap PictureOver() const { return pictureOver_; }
    void setPictureOver(const QPixmap& picture);

    /// Recomputes colours and redraws (type 11 takes its container's pixels again).
    void Refresh();
    void DisableRefresh() { refreshDisabled_ = true; }
    static QString Version() { return QStringLiteral("1.0"); }

    /// The face state as drawn now.
    State state() const;
    bool isHot() const { return hot_; }
    /// The six colours of the current scheme: face, shadow, light, dark shadow, highlight, text.
    struct Palette {
        QColor face, shadow, light, darkShadow, highlight, text;
    };
    Palette colors() const;

    QSize sizeHint() const override;

signals:
    void Click();
    void MouseDown(int button, int x, int y);
    void MouseMove(int button, int x, int y);
    void MouseUp(int button, int x, int y);
    void KeyPress(int key);
    void KeyDown(int key);
    void KeyUp(int key);
    void MouseOver();
    void MouseOut();
    // NOLINTEND(readability-identifier-naming)

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void init();
    void becomeHot();
    void becomeNormal();
    void checkHover();
    void finishClick();
    void grabContainer();
    void drawFace(QPainter& p, const Palette& c, State s) const;
    void drawContent(QPainter& p, const Palette& c, State s) const;

    int type_ = 2;
    int scheme_ = 1;
    bool showFocusRect_ = true;
    QColor back_, backOver_, fore_, foreOver_;
    QColor mask_ = QColor(192, 192, 192);
    bool useMask_ = true;
    bool soft_ = false;
    int picturePosition_ = 0;
    bool greyscale_ = false;
    int effect_ = 0;
    bool hand_ = false;
    bool checkBehaviour_ = false;
    bool value_ = false;
    QPixmap pictureNormal_, pictureOver_;
    QPixmap containerFace_; // type 11
    bool refreshDisabled_ = false;

    bool hot_ = false;
    bool down_ = false;      // drawn pressed by the mouse
    bool spaceDown_ = false; // drawn pressed by the Space key
    Qt::MouseButton pressedButton_ = Qt::NoButton;
    QTimer hoverTimer_;
};

} // namespace appearance
