/*
 * Lays out a device card's header as four coloured panels in a row and positions them by hand,
 * with no outer layout. The constructor builds the panels, takes their shared widths from
 * fixedWidths, then puts back the button texts that measuring overwrites. After that setContent
 * supplies the name, address and badge, place turns the card's width into panel geometry, and clip
 * masks the panels to the card's outline. Since clip reads the positions that place has set, it
 * has to run after place.
 */
#include "pages/device_card_header.h"

#include "base/localization.h"
#include "components/brand_colors.h"
#include "components/elided_label.h"
#include "components/svg_icon.h"
#include "components/transport_looks.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"
#include "devices/replay_driver.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace
{

// Makes one panel of the header. The styled-background attribute has the bare widget paint the
// fill that its style sheet names.
QWidget *headerPiece(QWidget *parent, const QColor &background)
{
    auto *piece = new QWidget(parent);
    piece->setAttribute(Qt::WA_StyledBackground);
    piece->setStyleSheet(ui::fillSheet(background));
    return piece;
}

// An action on the piece of `pair`'s background.
QToolButton *iconButton(const char *icon, ui::Pair pair, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    const QSize size(ui::kIconSize, ui::kIconSize);
    // The icon takes the text colour of the pair, so it matches the words that may later stand
    // beside it.
    button->setIcon(QIcon(tintedSvg(QString::fromLatin1(icon), size, ui::look(pair).text, 2.0)));
    button->setIconSize(size);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(uiFont(16));
    button->setStyleSheet(ui::ghostSheet(pair, ui::Ghost::Icon));
    return button;
}

// Makes a label for text of any length, set in the name panel's colours.
ElidedLabel *elidingLabel(QWidget *parent, const QFont &font)
{
    auto *label = new ElidedLabel(parent);
    label->setFont(font);
    label->setStyleSheet(ui::textSheet(ui::Pair::Accent));
    // Plain text shows a name such as "<b>1" as it is instead of reading it as markup.
    label->setTextFormat(Qt::PlainText);
    // Ignoring the size hint lets the layout give the label whatever is left, so a long name is
    // cut and does not widen its panel.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// The badge's colours for each tone: its chip's pair and its dot, which goes with the word.
struct BadgeLook {
    ui::Pair chip;
    QColor dot;
};

// Maps a tone to its colours. Busy and Warn share the orange dot and differ only in the chip
// behind it.
BadgeLook badgeLook(DeviceCardHeader::Tone tone)
{
    switch (tone) {
    case DeviceCardHeader::Tone::Ok:
        return {ui::Pair::BadgeOk, ui::kOkDot};
    case DeviceCardHeader::Tone::Busy:
        return {ui::Pair::BadgeBusy, kBrandOrange};
    case DeviceCardHeader::Tone::Warn:
        return {ui::Pair::BadgeWarn, kBrandOrange};
    case DeviceCardHeader::Tone::Error:
        return {ui::Pair::BadgeError, ui::kDangerInk};
    case DeviceCardHeader::Tone::Idle:
        // Idle leaves the switch for the final return, which also serves as the fallback. With no
        // default label, a compiler can warn about a tone added later.
        break;
    }
    return {ui::Pair::BadgeIdle, ui::kMutedInk};
}

// Gives the width a panel wants with its present texts. The layout caches its size hint, so the
// cache is dropped first; otherwise a text set a moment ago could still be measured at its old
// width.
int piecesWidth(QWidget *piece)
{
    piece->layout()->invalidate();
    return piece->layout()->sizeHint().width();
}

// Switches both action buttons together, and touches a button only when its style differs, so
// repeated calls from place cost no needless layout work.
void setActionsStyle(QToolButton *edit, QToolButton *settings, Qt::ToolButtonStyle style)
{
    for (QToolButton *button : {edit, settings})
        if (button->toolButtonStyle() != style)
            button->setToolButtonStyle(style);
}

} // namespace

DeviceCardHeader::DeviceCardHeader(const Tavolin &record, QWidget *parent) : QWidget(parent)
{
    // Each panel is a direct child of the header and gets its geometry from place; the layouts
    // made below only arrange what is inside a panel.
    m_nameTab = headerPiece(this, ui::look(ui::Pair::Accent).background);
    m_actionsTab = headerPiece(this, ui::look(ui::Pair::Actions).background);
    m_stateTab = headerPiece(this, ui::kSurface);
    m_disconnectTab = headerPiece(this, ui::look(ui::Pair::Disconnect).background);

    auto *name = new QHBoxLayout(m_nameTab);
    name->setContentsMargins(ui::space::kLarge, 2, 6, 2);
    name->setSpacing(ui::space::kTight);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(0);
    m_name = elidingLabel(m_nameTab, uiFont(17, QFont::Bold));
    lines->addWidget(m_name);
    auto *addressRow = new QHBoxLayout;
    addressRow->setSpacing(ui::space::kTight);
    auto *transport = new QLabel(m_nameTab);
    // A recording's device shows the transport it was recorded over.
    const auto recorded = RecordedDevice::of(record);
    const std::optional<Transport> over =
        recorded ? std::optional(recorded->device().transport) : record.connectMode;
    if (const TransportLook *look = transportLook(over))
        transport->setPixmap(tintedSvg(QString::fromLatin1(look->icon), QSize(15, 15),
                                       ui::look(ui::Pair::Accent).text, 2.0));
    transport->setStyleSheet(ui::transparentSheet());
    transport->setToolTip(record.connectModeText());
    addressRow->addWidget(transport);
    m_address = elidingLabel(m_nameTab, uiFont(13));
    addressRow->addWidget(m_address, 1);
    lines->addLayout(addressRow);
    // The text column has the stretch, so it takes the spare width and the copy button stays at
    // the panel's end.
    name->addLayout(lines, 1);
    m_copy = iconButton(":/icons/copy.svg", ui::Pair::Accent, m_nameTab);
    name->addWidget(m_copy);

    auto *actions = new QHBoxLayout(m_actionsTab);
    actions->setContentsMargins(ui::space::kSmall, 0, ui::space::kSmall, 0);
    actions->setSpacing(ui::space::kTight);
    m_edit = iconButton(":/icons/edit.svg", ui::Pair::Actions, m_actionsTab);
    m_settings = iconButton(":/icons/settings.svg", ui::Pair::Actions, m_actionsTab);
    actions->addWidget(m_edit);
    actions->addWidget(m_settings);
    actions->addStretch(1); // Rename in its place without Settings too
    // A recording plays at the ranges and rate it was made with.
    m_settings->setVisible(!recorded);

    auto *state = new QHBoxLayout(m_stateTab);
    state->setContentsMargins(ui::space::kSmall, 0, ui::space::kSmall, 0);
    m_stateBadge = new QLabel(m_stateTab);
    m_stateBadge->setObjectName(QStringLiteral("stateBadge"));
    m_stateBadge->setFont(uiFont(14, QFont::Medium));
    // Rich text is needed for the coloured dot, so badgeHtml has to escape the word it inserts.
    m_stateBadge->setTextFormat(Qt::RichText);
    state->addWidget(m_stateBadge);
    state->addStretch(1);

    auto *disconnect = new QHBoxLayout(m_disconnectTab);
    disconnect->setContentsMargins(ui::space::kSmall, 0, ui::space::kSmall, 0);
    // Made without a parent: adding it to the panel's layout hands it to m_disconnectTab.
    m_disconnect = new QPushButton;
    m_disconnect->setFont(uiFont(16));
    m_disconnect->setCursor(Qt::PointingHandCursor);
    m_disconnect->setStyleSheet(ui::ghostSheet(ui::Pair::Disconnect, ui::Ghost::Text));
    disconnect->addWidget(m_disconnect);
    // Measuring writes sample texts into the buttons and badge, so it comes after all of them
    // exist and before retranslate sets the real button texts.
    m_widths = fixedWidths();
    retranslate();
}

// Joins the parts with non-breaking spaces so that the badge stays on one line. An Ok badge with
// the word "Streaming" and rate 100 reads "● Streaming · 100 Hz"; without a rate it ends after the
// word.
QString DeviceCardHeader::badgeHtml(const Badge &badge)
{
    QString html = QStringLiteral("<span style=\"color: %1\">●</span>&nbsp;%2")
                       .arg(ui::css(badgeLook(badge.tone).dot), badge.word.toHtmlEscaped());
    if (badge.rate)
        html += QStringLiteral("&nbsp;·&nbsp;%1&nbsp;Hz").arg(*badge.rate);
    return html;
}

const DeviceCardHeader::Widths &DeviceCardHeader::fixedWidths()
{
    // Measured once, with every text the header's pieces can hold in either language, so that
    // no name, state or language moves a button.
    static const Widths widths = [this] {
        Widths out;
        for (const QString &locale : Localization::supportedLocales()) {
            const QHash<QString, QString> texts = Localization::load(locale);
            m_edit->setText(texts.value(QStringLiteral("devices.editName")));
            m_settings->setText(texts.value(QStringLiteral("devices.settings")));
            setActionsStyle(m_edit, m_settings, Qt::ToolButtonTextBesideIcon);
            out.words = qMax(out.words, piecesWidth(m_actionsTab));
            m_disconnect->setText(texts.value(QStringLiteral("devices.disconnect")));
            out.disconnect = qMax(out.disconnect, piecesWidth(m_disconnectTab));
            for (const char *key :
                 {"devices.badgeConnecting", "devices.badgeStalled", "devices.badgeReconnecting",
                  "devices.badgeFailed", "devices.badgePaused", "devices.badgeStartsLater",
                  "devices.badgePlayedToTheEnd"}) {
                // The tone does not matter here, since in this text it changes only the dot's
                // colour and not its width.
                m_stateBadge->setText(
                    badgeHtml({Tone::Busy, texts.value(QString::fromLatin1(key)), std::nullopt}));
                out.state = qMax(out.state, piecesWidth(m_stateTab));
            }
            // Streaming is the one state measured with a rate, using four digits.
            m_stateBadge->setText(
                badgeHtml({Tone::Ok, texts.value(QStringLiteral("devices.badgeStreaming")), 1000}));
            out.state = qMax(out.state, piecesWidth(m_stateTab));
        }
        // The icon-only width needs one measurement, because it holds no words that vary with the
        // language.
        setActionsStyle(m_edit, m_settings, Qt::ToolButtonIconOnly);
        out.icons = piecesWidth(m_actionsTab);
        // Leaves no sample text behind: the badge stays empty until setContent fills it.
        m_stateBadge->clear();
        return out;
    }();
    return widths;
}

void DeviceCardHeader::retranslateButtons()
{
    m_disconnect->setText(trKey("devices.disconnect"));
    m_edit->setText(trKey("devices.editName"));
    m_settings->setText(trKey("devices.settings"));
}

// Leaves the badge alone, because its word arrives already translated through setContent. The
// tooltips repeat the actions' words for when place shows only icons.
void DeviceCardHeader::retranslate()
{
    retranslateButtons();
    m_copy->setToolTip(trKey("devices.copyName"));
    m_edit->setToolTip(trKey("devices.editName"));
    m_settings->setToolTip(trKey("devices.settings"));
}

// m_badge is empty before the first call, so that call styles the badge and returns true even for
// empty texts. The comparison uses the labels' full texts, as what they display may be cut.
bool DeviceCardHeader::setContent(const QString &name, const QString &address, const Badge &badge)
{
    // Restyling the badge repolishes it: only when its tone changes.
    if (!m_badge || m_badge->tone != badge.tone)
        m_stateBadge->setStyleSheet(ui::chipSheet(badgeLook(badge.tone).chip, ui::Chip::Badge));
    if (m_name->fullText() == name && m_address->fullText() == address && m_badge == badge)
        return false;
    m_name->setFullText(name);
    m_address->setFullText(address);
    m_stateBadge->setText(badgeHtml(badge));
    m_badge = badge;
    return true;
}

void DeviceCardHeader::setStateToolTip(const QString &text)
{
    m_stateBadge->setToolTip(text);
}

// With example widths of 80 for icons, 150 for state and 110 for Disconnect, this gives 120 + 80 +
// 150 + 110 + 12 = 472.
int DeviceCardHeader::narrowestWidth() const
{
    return kMinNameTabWidth + m_widths.icons + m_widths.state + m_widths.disconnect + kEnd;
}

// Take widths of 200 with words, 80 for icons, 150 for state and 110 for Disconnect. A room of 900
// leaves 888 after the edge gap: words fit, the name gets 380 and the badge 198. A room of 700
// leaves 688: icons only, name 348, badge 150.
void DeviceCardHeader::place(int room)
{
    // The pieces' places depend on the card's width alone: the name tab is as wide as the room
    // leaves (within its bounds), the badge has the room of the widest one, and Disconnect
    // keeps clear of the card's edge.
    room -= kEnd;
    const int disconnectWidth = m_widths.disconnect;
    const int fixed = m_widths.state + disconnectWidth;
    // The actions carry their words where the card is wide enough, else only their icons.
    const bool words = room - m_widths.words - fixed >= kMaxNameTabWidth;
    setActionsStyle(m_edit, m_settings,
                    words ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    const int actionsWidth = words ? m_widths.words : m_widths.icons;
    // Narrower than its minimum the card cuts the name rather than lose an action.
    const int nameWidth =
        std::clamp(room - actionsWidth - fixed, kMinNameTabWidth, kMaxNameTabWidth);
    // What the name leaves goes to the badge: Disconnect stays at the end.
    const int stateWidth = qMax(m_widths.state, room - nameWidth - actionsWidth - disconnectWidth);
    int x = 0;
    for (const auto &[piece, pieceWidth] :
         {std::pair{m_nameTab, nameWidth}, std::pair{m_actionsTab, actionsWidth},
          std::pair{m_stateTab, stateWidth}, std::pair{m_disconnectTab, disconnectWidth}}) {
        piece->setGeometry(x, 0, pieceWidth, kHeight);
        x += pieceWidth;
    }
    // The header takes the sum of its panels, which exceeds the room once the name panel is held
    // at its minimum. Its origin stays at the card's corner, which lets clip use the card's
    // coordinates unchanged.
    setGeometry(0, 0, x, kHeight);
}

// A mask is given in the widget's own coordinates, so the outline is shifted back by each panel's
// position. Call it again whenever place has moved the panels.
void DeviceCardHeader::clip(const QPainterPath &outline)
{
    const QRegion region(outline.toFillPolygon().toPolygon());
    for (QWidget *piece : {m_nameTab, m_actionsTab, m_stateTab, m_disconnectTab})
        piece->setMask(region.translated(-piece->pos()));
}
