#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

class QApplication;

// The colours the window draws text with, beside the brand colours: every text colour is chosen
// so that it reads at a contrast of at least 4.5:1 on the background it is drawn on.
namespace ui
{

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

// A text colour on the background it is drawn on, for the contrast check.
struct TextOnBackground {
    QString use;
    QColor text;
    QColor background;
};

// Every text colour of the window with its background.
const QList<TextOnBackground> &textColours();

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

} // namespace ui
