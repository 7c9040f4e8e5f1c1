#include "components/ui_style.h"

#include "components/brand_colors.h"
#include "components/ui_palette.h"

#include <array>

namespace ui
{

namespace
{

const std::array<Look, kPairCount> &allLooks()
{
    static const std::array<Look, kPairCount> looks{{
        {"page text", kInk, kSurface},
        {"text on cream", kInk, kBrandCream},
        {"headline on cream", kHeadlineInk, kBrandCream},
        {"secondary text", kMutedInk, kSurface},
        {"secondary text and the dialogs' close button on cream", kMutedInk, kBrandCream},
        {"main button, highlighted transport, name tab, language menu", kInk, kBrandOrange},
        {"secondary button", kMutedInk, kButtonGrey},
        {"add-device card", kMutedInk, kCardGrey},
        {"text field, drop-down list", kInk, kSurface},
        {"disconnect", kDangerInk, kAddressGrey},
        {"actions tab, browser-permission explanation", kInk, kActionsYellow},
        {"acceleration values", kOrangeInk, kSurface},
        {"angular-rate values", kTealInk, kSurface},
        {"failure text", kDangerInk, kSurface},
        {"failure text on cream", kDangerInk, kBrandCream},
        {"retry button", kOnDark, kTealInk},
        {"side panel, rail stops, tooltips", kOnDark, kBrandDark},
        {"selected rail stop", kOnDark, kSelectedStop},
        {"version, maker caption", kSideText, kBrandDark},
        {"error snack bar, server notice", kOnDark, kErrorRed},
        {"plain snack bar", kOnDark, kSnackGrey},
        {"START", kOnDark, kStartRed},
        {"START under the pointer", kOnDark, kStartRedHover},
        {"status line: serving", kGoodGreen, kSurface},
        {"record and open-recording buttons", kTealInk, kCardGrey},
        {"record button while recording", kOnDark, kDangerInk},
        {"a recording's band", kReplayInk, kReplayBand},
        {"chart legend x", kAxisX, kSurface},
        {"chart legend y", kAxisY, kSurface},
        {"chart legend z", kAxisZ, kSurface},
        {"badge: streaming", kInk, kOkTint},
        {"badge: connecting", kInk, kBusyTint},
        {"badge: no data", kInk, kActionsYellow},
        {"badge: failed", kInk, kErrorTint},
        {"badge: nothing to play now", kInk, kButtonGrey},
        {"the Scratch wordmark", kBrandOrange, kBrandCream, Contrast::None},
    }};
    return looks;
}

// A control's corners and padding.
struct Shape {
    int radius;
    const char *padding;
};

// By Button, Ghost and Chip.
constexpr Shape kButtonShapes[] = {{4, "8px 28px"}, {6, "8px 22px"}, {6, "3px 12px"}};
constexpr Shape kGhostShapes[] = {{6, "4px"}, {6, "4px 8px"}, {6, "2px 8px"}, {4, "2px"}};
constexpr Shape kChipShapes[] = {{12, "3px 10px"}, {6, "10px 14px"}, {6, "14px 18px"}};

// A button's fill under the pointer.
QColor hoverOf(const QColor &fill)
{
    if (fill == kBrandOrange)
        return kBrandOrange.lighter(112);
    if (fill == kTealInk)
        return kTealHover;
    if (fill == kCardGrey)
        return kCardGreyHover;
    return kButtonGreyHover;
}

// The focus ring stands out from the control's own background.
QColor focusOn(const QColor &background)
{
    return background == kFocus ? kBrandOrange : kFocus;
}

bool isDark(const QColor &background)
{
    return contrastRatio(background, Qt::white) > contrastRatio(background, Qt::black);
}

} // namespace

const Look &look(Pair pair)
{
    return allLooks()[size_t(pair)];
}

QString textSheet(Pair pair)
{
    return textSheet(look(pair).text);
}

QString textSheet(const QColor &text)
{
    return QStringLiteral("color: %1; background: transparent;").arg(css(text));
}

QString fillSheet(const QColor &background)
{
    return QStringLiteral("background: %1;").arg(css(background));
}

QString transparentSheet(const char *selector)
{
    const QString rule = QStringLiteral("background: transparent;");
    return selector ? QStringLiteral("%1 { %2 }").arg(QLatin1String(selector), rule) : rule;
}

QString buttonSheet(Pair pair, Button size)
{
    const Look &colours = look(pair);
    const Shape &shape = kButtonShapes[size_t(size)];

    return QStringLiteral("QPushButton { color: %1; background: %2; border: 2px solid %2; "
                          "border-radius: %3px; padding: %4; }"
                          "QPushButton:hover { background: %5; border-color: %5; }"
                          "QPushButton:focus { border-color: %6; }"
                          "QPushButton:disabled { color: %7; background: %8; border-color: %8; }")
        .arg(css(colours.text), css(colours.background), QString::number(shape.radius),
             QLatin1String(shape.padding), css(hoverOf(colours.background)),
             css(focusOn(colours.background)), css(kDisabledInk), css(kButtonGrey));
}

QString buttonStateSheet(const char *property, Pair pair)
{
    const Look &colours = look(pair);
    return QStringLiteral("QPushButton[%1=\"true\"] { color: %2; background: %3; }")
        .arg(QLatin1String(property), css(colours.text), css(colours.background));
}

QString ghostSheet(Pair pair, Ghost shape)
{
    return ghostSheet(look(pair), shape);
}

QString ghostSheet(const Look &on, Ghost shape)
{
    const Shape &box = kGhostShapes[size_t(shape)];

    // On a dark background the pointer lightens the button and the focus ring is dashed in the
    // text's colour.
    const bool dark = isDark(on.background);
    return QStringLiteral("QAbstractButton { color: %1; background: transparent; "
                          "border: 2px solid transparent; border-radius: %2px; padding: %3; }"
                          "QAbstractButton:hover { background: %4; }"
                          "QAbstractButton:focus { border: 2px %5 %6; }"
                          "QToolButton::menu-indicator { image: none; }")
        .arg(css(on.text), QString::number(box.radius), QLatin1String(box.padding),
             cssRgba(dark ? kHoverOnDark : kHoverOnLight),
             dark ? QStringLiteral("dashed") : QStringLiteral("solid"),
             css(dark ? on.text : focusOn(on.background)));
}

QString roundSheet(int diameter)
{
    return QStringLiteral("QAbstractButton { border: 2px solid transparent; border-radius: %1px; "
                          "background: transparent; }"
                          "QAbstractButton:hover { background: %2; }"
                          "QAbstractButton:focus { border-color: %3; }")
        .arg(QString::number(diameter / 2), cssRgba(kHoverOnLight), css(kFocus));
}

QString chipSheet(Pair pair, Chip shape)
{
    const Look &colours = look(pair);
    const Shape &box = kChipShapes[size_t(shape)];

    return QStringLiteral("color: %1; background: %2; border-radius: %3px; padding: %4;")
        .arg(css(colours.text), css(colours.background), QString::number(box.radius),
             QLatin1String(box.padding));
}

QString bandSheet(const QString &objectName, Pair pair)
{
    return QStringLiteral("#%1 { background: %2; border-radius: 6px; }")
        .arg(objectName, css(look(pair).background));
}

QString fieldSheet()
{
    const Look &field = look(Pair::Field);
    return QStringLiteral(
               "QLineEdit { padding: 8px 10px; border: 1px solid %1; border-radius: 4px; "
               "background: %2; color: %3; }"
               "QLineEdit:focus { border: 2px solid %4; padding: 7px 9px; }")
        .arg(css(kFieldBorder), css(field.background), css(field.text), css(kFocus));
}

QString menuSheet(Pair pair)
{
    const Look &colours = look(pair);
    return QStringLiteral("QMenu { background: %1; color: %2; padding: 4px; }"
                          "QMenu::item { padding: 6px 24px 6px 28px; color: %2; }"
                          "QMenu::item:selected { background: %3; }")
        .arg(css(colours.background), css(colours.text), cssRgba(kMenuHighlight));
}

} // namespace ui
