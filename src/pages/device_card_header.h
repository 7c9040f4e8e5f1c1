#pragma once

#include "stores/models/tavolin.h"

#include <QWidget>

#include <optional>

class ElidedLabel;
class QLabel;
class QPainterPath;
class QPushButton;
class QToolButton;

// The header tab of a device's card: the full name and address with the transport and a copy
// button, the actions (rename, settings), the device's state as a badge, and Disconnect. Its
// pieces stand in the same places whatever the name, state and language: each takes the width
// of the widest text it can hold. The card passes the buttons' clicks on.
class DeviceCardHeader : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 46;
    // The narrowest the name tab gets: a longer name is cut to fit before the card is.
    static constexpr int kMinNameTabWidth = 120;
    // The widest it gets, however long the name.
    static constexpr int kMaxNameTabWidth = 380;
    // Between Disconnect and the card's right edge.
    static constexpr int kEnd = 12;

    // How the badge's dot and chip are tinted.
    enum class Tone { Ok, Busy, Warn, Error, Idle };
    struct Badge {
        Tone tone = Tone::Busy;
        QString word;
        std::optional<int> rate; // shown while the device streams
        bool operator==(const Badge &) const = default;
    };

    explicit DeviceCardHeader(const Tavolin &record, QWidget *parent);

    // Shows `name`, `address` and `badge`; true when the texts changed, so that the header must
    // be placed again.
    bool setContent(const QString &name, const QString &address, const Badge &badge);
    void setStateToolTip(const QString &text);
    // The narrowest header that shows every piece (actions as icons only, a long name cut to
    // kMinNameTabWidth), up to the card's edge.
    int narrowestWidth() const;
    // Places the pieces for a card of width `room` (shadow excluded) and takes their width.
    void place(int room);
    // Cuts the pieces to the card's outline (in the card's coordinates, as the header's).
    void clip(const QPainterPath &outline);
    void retranslate();

    QToolButton *copyButton() const { return m_copy; }
    QToolButton *editButton() const { return m_edit; }
    QToolButton *settingsButton() const { return m_settings; }
    QPushButton *disconnectButton() const { return m_disconnect; }
    ElidedLabel *nameLabel() const { return m_name; }
    ElidedLabel *addressLabel() const { return m_address; }
    QLabel *stateBadge() const { return m_stateBadge; }

private:
    struct Widths {
        int icons = 0; // the actions without their words
        int words = 0; // the actions with their words
        int state = 0;
        int disconnect = 0;
    };

    // The badge's rich text: its dot, its word and, while the device streams, its rate.
    static QString badgeHtml(const Badge &badge);
    // The widths of the actions, badge and Disconnect pieces: the widest each can be.
    const Widths &fixedWidths();
    void retranslateButtons();

    QWidget *m_nameTab = nullptr;
    QWidget *m_actionsTab = nullptr;
    QWidget *m_stateTab = nullptr;
    QWidget *m_disconnectTab = nullptr;
    ElidedLabel *m_name = nullptr;
    ElidedLabel *m_address = nullptr;
    QToolButton *m_copy = nullptr;
    QToolButton *m_edit = nullptr;
    QToolButton *m_settings = nullptr;
    QLabel *m_stateBadge = nullptr;
    QPushButton *m_disconnect = nullptr;
    std::optional<Badge> m_badge;
    Widths m_widths;
};
