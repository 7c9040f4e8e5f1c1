#include "components/ui_palette.h"

#include "components/brand_colors.h"
#include "components/color_snippet.h"
#include "components/ui_style.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

#include <cmath>

namespace ui
{

namespace
{

QColor hex(const char *text)
{
    return colorConvert(QString::fromLatin1(text));
}

double channel(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &colour)
{
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

QString applicationStyleSheet()
{
    const Look &tip = look(Pair::Rail);
    const Look &field = look(Pair::Field);
    const Look &chosen = look(Pair::Accent);
    return QStringLiteral(
               "QToolTip { color: %1; background: %2; border: 1px solid %3; padding: 4px 6px; }"
               // A plain list below the box, as long as its entries need (up to ten): the list
               // placed over the box cut its last entries short.
               "QComboBox { color: %4; background: %5; border: 1px solid %6; "
               "border-radius: 4px; padding: 6px 10px; combobox-popup: 0; }"
               "QComboBox:focus { border: 2px solid %7; padding: 5px 9px; }"
               "QComboBox:disabled { color: %8; background: %9; }"
               "QComboBox::drop-down { border: none; width: 28px; }"
               "QComboBox::down-arrow { image: url(:/icons/expand.svg); width: 18px; height: 18px; "
               "}"
               "QComboBox QAbstractItemView { color: %4; background: %5; border: 1px solid %6; "
               "outline: 0; selection-color: %10; selection-background-color: %11; }"
               "QMenu { color: %4; background: %5; border: 1px solid %6; }"
               "QMenu::item:selected { color: %10; background: %11; }")
        .arg(css(tip.text), css(tip.background), css(kBrandOrange), css(field.text),
             css(field.background), css(kFieldBorder), css(kFocus), css(kMutedInk),
             css(kDisabledFill))
        .arg(css(chosen.text), css(chosen.background));
}

// Qt styles a tooltip with the style sheets of the widget that shows it and of that widget's
// parents, so a label's "color" or a card's "background" made its tooltip grey on black or white
// on cream. Shown for the widget's window, whose sheet sets no colours, a tooltip takes the
// application's QToolTip rule.
class WindowToolTips final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
            return false;
        const auto *widget = static_cast<QWidget *>(watched);
        // Item views, menus and the like show tooltips of their own entries themselves.
        if (widget->toolTip().isEmpty() || widget->isWindow())
            return false;
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), widget->toolTip(),
                           widget->window(), QRect(), widget->toolTipDuration());
        return true;
    }
};

} // namespace

const QColor kSurface = hex("#ffffff");
const QColor kOnDark = hex("#ffffff");
const QColor kHeadlineInk = hex("#000000");
const QColor kInk = hex("#303841");
const QColor kMutedInk = hex("#4f5b61");
const QColor kOrangeInk = hex("#a85600");
const QColor kSelectedStop = hex("#b35a00");
const QColor kTealInk = hex("#214e5e");
const QColor kDangerInk = hex("#8c1d18");
const QColor kButtonGrey = hex("#eeeeee");
const QColor kCardGrey = hex("#e7dfd6");
const QColor kAddressGrey = hex("#d0c9be");
const QColor kActionsYellow = hex("#f8e7ae");
const QColor kSideText = hex("#b8bec4");
const QColor kErrorRed = hex("#d32f2f");
const QColor kGoodGreen = hex("#1e6b3a");
const QColor kFocus = hex("#214e5e");
const QColor kReplayInk = hex("#5c3b00");
const QColor kReplayBand = hex("#ffe0a3");
const QColor kAxisX = hex("#d81f26");
const QColor kAxisY = hex("#23753b");
const QColor kAxisZ = hex("#1f5fb2");
const QColor kOkDot = hex("#2e9d4f");
const QColor kOkTint = hex("#e3f3e6");
const QColor kBusyTint = hex("#fdf0df");
const QColor kErrorTint = hex("#fbe4e2");
const QColor kLampOn = hex("#60db65");
const QColor kLampOff = hex("#87979e");
const QColor kChartPane = hex("#faf7f3");
// Translucent black and white, "#aarrggbb".
const QColor kGrid = hex("#14000000");
const QColor kRule = hex("#1f000000");
const QColor kShadow = hex("#0a000000");
const QColor kScrim = hex("#8a000000");
const QColor kSnackGrey = hex("#323232");
const QColor kTrack = hex("#28000000");
const QColor kHoverOnLight = hex("#14000000");
const QColor kHoverOnDark = hex("#0fffffff");
const QColor kRippleOnDark = hex("#1fffffff");
const QColor kMenuHighlight = hex("#1e000000");
const QColor kButtonGreyHover = hex("#e2e2e2");
const QColor kCardGreyHover = hex("#dcd2c6");
const QColor kTealHover = hex("#2d6679");
const QColor kDisabledInk = kMutedInk.lighter(170);
const QColor kDisabledFill = hex("#f6f4f1");
const QColor kFieldBorder = hex("#d0c9be");

QString cssRgba(const QColor &colour)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

void applyApplicationStyle(QApplication &app)
{
    app.setStyleSheet(applicationStyleSheet());
    app.installEventFilter(new WindowToolTips(&app));
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace ui
