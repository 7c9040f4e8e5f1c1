#pragma once

#include <QColor>
#include <QMargins>
#include <QString>

// The window's look in one place: the role pairs (a text colour on the background it is drawn
// on) that widgets draw their text with, the style sheets of the few kinds of controls, and the
// spacings used across pages. Widgets take their colours and sheets from here, so that the
// contrast check walks exactly what the window shows.
namespace ui
{

// Every text colour of the window on its background.
enum class Pair {
    Page,         // body text on white
    Cream,        // body text on the cream of the coding page and the dialogs
    Headline,     // the coding page's headline and notices
    Muted,        // secondary text on white
    MutedOnCream, // secondary text, the dialogs' close button
    Accent,       // text on the brand orange: main buttons, the name tab, the language menu
    Secondary,    // secondary buttons
    AddCard,      // the add-device card
    Field,        // text fields and drop-down lists
    Disconnect,   // Disconnect on the card's grey tab
    Actions,      // the card's actions tab, the browser-permission explanation
    Acceleration, // acceleration values
    AngularRate,  // angular-rate values
    Failure,      // failures on white
    FailureOnCream,
    Retry,        // the card's Retry button
    Rail,         // the side panel, its stops, tooltips
    RailSelected, // the selected rail stop
    SideCaption,  // version and maker caption on the side panel
    Error,        // error snack bars and the server notice
    Snack,        // plain snack bars
    Start,        // START
    StartHover,   // START under the pointer
    Serving,      // "serving" on the status line
    Record,       // the recording bar's buttons
    Recording,    // Record while recording
    Band,         // a recording's band above its card
    AxisX,        // the strip chart's legend
    AxisY,
    AxisZ,
    BadgeOk,    // the state badge: streaming
    BadgeBusy,  // connecting, reconnecting
    BadgeWarn,  // no data
    BadgeError, // failed
    BadgeIdle,  // a recording's device with nothing to play now
    Wordmark,   // "Scratch" on the coding page
};
inline constexpr int kPairCount = int(Pair::Wordmark) + 1;

// The contrast a pair must reach (WCAG AA).
enum class Contrast {
    Text,  // 4.5:1
    Large, // 3:1, large text and graphics
    None,  // a logotype, which has no minimum
};

struct Look {
    const char *use;
    QColor text;
    QColor background;
    Contrast needs = Contrast::Text;
};

const Look &look(Pair pair);

// "color: ...; background: transparent;": a label's text in `pair` on its parent.
QString textSheet(Pair pair);
QString textSheet(const QColor &text);
// "background: ...;"
QString fillSheet(const QColor &background);
// "background: transparent;", for widgets of type `selector` alone when one is given.
QString transparentSheet(const char *selector = nullptr);

// Filled buttons in `pair`'s colours, in three sizes.
enum class Button {
    Dialog,  // the dialogs' Confirm and Cancel
    Regular, // Retry, the transport buttons
    Slim,    // the recording bar
};
QString buttonSheet(Pair pair, Button size);
// The colours of a filled button while its boolean `property` is true.
QString buttonStateSheet(const char *property, Pair pair);

// Buttons without a fill of their own, on the background of `pair` in its text colour.
enum class Ghost {
    Icon,      // an icon
    Text,      // a word, with or without an icon
    Slim,      // a word in a slim band
    SmallIcon, // an icon beside a line of text
};
QString ghostSheet(Pair pair, Ghost shape);
QString ghostSheet(const Look &on, Ghost shape);
// An icon-only button `diameter` pixels round; the caller fixes its size.
QString roundSheet(int diameter);

// Text on a filled, rounded chip.
enum class Chip {
    Badge,  // the card's state badge
    Prompt, // an explanation set off from the page
    Notice, // a notice across the page
};
QString chipSheet(Pair pair, Chip shape);
// A band filled with `pair`'s background, for the widget named `objectName` alone.
QString bandSheet(const QString &objectName, Pair pair);
// A one-line text field.
QString fieldSheet();
// A drop-down menu of the language button.
QString menuSheet(Pair pair);

// Spacings and sizes used across the window.
namespace space
{
inline constexpr int kTight = 4;
inline constexpr int kSmall = 8;
inline constexpr int kMedium = 12;
inline constexpr int kLarge = 16;
inline constexpr int kPage = 24;                   // the pages' left and right margin
inline constexpr QMargins kDialog(40, 44, 40, 28); // around a dialog's content
} // namespace space

inline constexpr int kIconSize = 22; // the icons of tool buttons

} // namespace ui
