#include "components/ui_palette.h"

#include "components/brand_colors.h"
#include "components/color_snippet.h"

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
    return QStringLiteral(
               "QToolTip { color: white; background: %1; border: 1px solid %2; padding: 4px 6px; "
               "}"
               // A plain list below the box, as long as its entries need (up to ten): the list
               // placed over the box cut its last entries short.
               "QComboBox { color: %1; background: white; border: 1px solid %3; "
               "border-radius: 4px; padding: 6px 10px; combobox-popup: 0; }"
               "QComboBox:focus { border: 2px solid %4; padding: 5px 9px; }"
               "QComboBox:disabled { color: %5; background: #f6f4f1; }"
               "QComboBox::drop-down { border: none; width: 28px; }"
               "QComboBox::down-arrow { image: url(:/icons/expand.svg); width: 18px; height: 18px; "
               "}"
               "QComboBox QAbstractItemView { color: %1; background: white; border: 1px solid %3; "
               "outline: 0; selection-color: %1; selection-background-color: %2; }"
               "QMenu { color: %1; background: white; border: 1px solid %3; }"
               "QMenu::item:selected { color: %1; background: %2; }")
        .arg(css(kBrandDark), css(kBrandOrange), css(kAddressGrey), css(kFocus), css(kMutedInk));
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

const QList<TextOnBackground> &textColours()
{
    static const QColor white(Qt::white);
    static const QList<TextOnBackground> pairs{
        {QStringLiteral("page text"), kInk, white},
        {QStringLiteral("coding page text"), kInk, kBrandCream},
        {QStringLiteral("dialog text"), kInk, kBrandCream},
        {QStringLiteral("secondary text"), kMutedInk, white},
        {QStringLiteral("secondary text and the dialogs' close button on cream"), kMutedInk,
         kBrandCream},
        {QStringLiteral("secondary button"), kMutedInk, kButtonGrey},
        {QStringLiteral("main button, highlighted transport, name tab, selected rail stop, "
                        "language menu"),
         kInk, kBrandOrange},
        {QStringLiteral("add-device card"), kMutedInk, kCardGrey},
        {QStringLiteral("address box"), kInk, kAddressGrey},
        {QStringLiteral("disconnect"), kDangerInk, kAddressGrey},
        {QStringLiteral("actions tab, stalled badge"), kInk, kActionsYellow},
        {QStringLiteral("acceleration values"), kOrangeInk, white},
        {QStringLiteral("angular-rate values"), kTealInk, white},
        {QStringLiteral("failure text"), kDangerInk, white},
        {QStringLiteral("retry button"), white, kTealInk},
        {QStringLiteral("side panel, rail stops"), white, kBrandDark},
        {QStringLiteral("selected rail stop"), white, kSelectedStop},
        {QStringLiteral("drop-down lists"), kInk, white},
        {QStringLiteral("chosen entry of a drop-down list"), kInk, kBrandOrange},
        {QStringLiteral("version, maker caption"), kSideText, kBrandDark},
        {QStringLiteral("tooltips"), white, kBrandDark},
        {QStringLiteral("error snack bar, server notice"), white, kErrorRed},
        {QStringLiteral("plain snack bar"), white, hex("#323232")},
        {QStringLiteral("device-lost snack bar"), kInk, kBrandOrange},
        {QStringLiteral("START"), white, kStartRed},
        {QStringLiteral("START under the pointer"), white, kStartRedHover},
        {QStringLiteral("status line: serving"), kGoodGreen, white},
        {QStringLiteral("status line: failed"), kDangerInk, white},
        {QStringLiteral("record and open-recording buttons"), kTealInk, kCardGrey},
        {QStringLiteral("record button while recording"), white, kDangerInk},
        {QStringLiteral("a recording's band"), kReplayInk, kReplayBand},
        {QStringLiteral("chart legend x"), kAxisX, white},
        {QStringLiteral("chart legend y"), kAxisY, white},
        {QStringLiteral("chart legend z"), kAxisZ, white},
    };
    return pairs;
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
