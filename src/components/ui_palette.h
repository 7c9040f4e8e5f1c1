#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QApplication;

// The window's colours by role, beside the brand colours. Text is drawn in the pairs of
// ui_style.h, each of which reads at a contrast of at least 4.5:1.
namespace ui
{

extern const QColor kSurface; // pages and cards
extern const QColor kOnDark;  // text on dark and coloured backgrounds
extern const QColor kHeadlineInk;

extern const QColor kInk;           // body text on light backgrounds (the brand dark)
extern const QColor kMutedInk;      // secondary text on light and grey backgrounds
extern const QColor kOrangeInk;     // orange text on white (the brand orange is too light)
extern const QColor kSelectedStop;  // the selected rail stop, under white text
extern const QColor kTealInk;       // angular-rate values, the card's transport icon
extern const QColor kDangerInk;     // disconnect, failures
extern const QColor kButtonGrey;    // secondary buttons
extern const QColor kCardGrey;      // the add-device card
extern const QColor kAddressGrey;   // the card's address box
extern const QColor kActionsYellow; // the card's actions tab, the stalled badge
extern const QColor kSideText;      // version and maker caption on the side panel
extern const QColor kErrorRed;      // error snack bars and notices
extern const QColor kGoodGreen;     // "serving" on the status line
extern const QColor kFocus;         // the keyboard focus ring
extern const QColor kReplayInk;     // a recording's band above its card
extern const QColor kReplayBand;
extern const QColor kAxisX; // the strip chart's x, y and z lines and legend
extern const QColor kAxisY;
extern const QColor kAxisZ;
extern const QColor kOkDot; // the state badge's dot and chip by state
extern const QColor kOkTint;
extern const QColor kBusyTint;
extern const QColor kErrorTint;
extern const QColor kLampOn; // the trigger lamp, and the chart's trigger marks
extern const QColor kLampOff;
extern const QColor kChartPane;
extern const QColor kGrid;   // the chart's zero line
extern const QColor kRule;   // dividing lines
extern const QColor kShadow; // one step of a card's shadow
extern const QColor kScrim;  // over the window behind a dialog
extern const QColor kSnackGrey;
extern const QColor kTrack; // signal bars not received
extern const QColor kHoverOnLight;
extern const QColor kHoverOnDark;
extern const QColor kRippleOnDark; // a rail stop pressed
extern const QColor kMenuHighlight;
extern const QColor kButtonGreyHover;
extern const QColor kCardGreyHover;
extern const QColor kTealHover;
extern const QColor kDisabledInk;
extern const QColor kDisabledFill; // a drop-down list that is disabled
extern const QColor kFieldBorder;

// The WCAG contrast ratio of two opaque colours, 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);

// Gives `app` its style sheet (brand-coloured tooltips, drop-down lists and their menus, and a
// visible keyboard focus on them), and every widget's tooltip the sheet's tooltip colours whatever
// the widget's own style sheet says.
void applyApplicationStyle(QApplication &app);

// Whether `widget` has the focus and the user moved it there with the keyboard: when widgets
// that paint themselves show their focus ring.
inline bool hasKeyboardFocus(const QWidget *widget)
{
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

// "#rrggbb", for style sheets.
inline QString css(const QColor &colour)
{
    return colour.name();
}

// "rgba(r,g,b,a)", for style sheets, with the alpha from 0 to 255.
QString cssRgba(const QColor &colour);

} // namespace ui
