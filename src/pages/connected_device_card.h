#pragma once

#include "devices/device_manager.h"
#include "devices/recording_player.h"

#include <QPointer>
#include <QTimer>

#include <QWidget>

class ElidedLabel;
class QLabel;
class QStackedLayout;
class QToolButton;
class QPushButton;
class LiveSection;

// The card of one connected device. Its header tab holds the full name and address with the
// transport, the actions, the device's state as a badge with its data rate, and disconnect; the
// body shows what the device is doing until it streams, and its live values afterwards. The
// device manager owns the device's link; the card shows it and passes the user's actions on.
class ConnectedDeviceCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCompactHeight = 130;
    static constexpr int kRegularHeight = 200;
    static constexpr int kHeaderHeight = 46;
    static constexpr int kShadow = 4;
    // The narrowest the name tab gets: a longer name is cut to fit before the card is.
    static constexpr int kMinNameTabWidth = 120;
    // The widest it gets, however long the name.
    static constexpr int kMaxNameTabWidth = 380;

    ConnectedDeviceCard(TavolinPtr tavolin, DeviceManager &manager, QWidget *parent = nullptr);

    const TavolinPtr &tavolin() const { return m_tavolin; }
    // The device's link; null once the manager has let it go.
    DeviceLink *link() const { return m_link; }
    LiveSection *liveSection() const { return m_live; }

    // The card's outline for `size`: a header tab `tabWidth` wide, the rest of the card's top
    // edge kHeaderHeight lower.
    static QPainterPath outline(QSizeF size, double tabWidth);
    // The narrowest card that shows the whole header (actions as icons only, a long name cut to
    // kMinNameTabWidth), shadow included.
    int minimumCardWidth() const { return m_minimumWidth; }

    QToolButton *copyButton() const { return m_copy; }
    QToolButton *editButton() const { return m_edit; }
    QToolButton *settingsButton() const { return m_settings; }
    QPushButton *disconnectButton() const { return m_disconnect; }
    QPushButton *retryButton() const { return m_retry; }
    ElidedLabel *nameLabel() const { return m_name; }
    ElidedLabel *addressLabel() const { return m_address; }
    QLabel *stateBadge() const { return m_stateBadge; }
    static constexpr int kFlashMs = 2000;
    // Flashes the card's outline for kFlashMs: its sensor was shaken.
    void flash();
    bool isFlashing() const { return m_flash.isActive(); }
    // The device's state as the card words it; empty while it streams.
    QString stateText() const;
    // The badge's word for the device's state: "Streaming", "No data", ...; "Paused" or "Played
    // to the end" for a recording's device that streams no more.
    QString badgeText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct HeaderWidths {
        int icons = 0; // the actions without their words
        int words = 0; // the actions with their words
        int state = 0;
        int disconnect = 0;
    };

    void buildHeader();
    // The badge's rich text: its dot, its word and, while the device streams, its rate.
    static QString badgeHtml(const QColor &dot, const QString &word, std::optional<int> rate);
    // The widths of the actions, badge and Disconnect pieces: the widest each can be.
    const HeaderWidths &fixedWidths();
    void retranslateButtons();
    // Why the recording behind this card has nothing of its device now; None for a live device.
    RecordingPlayer::Silence replaySilence() const;
    // What the header's pieces need for their texts, measured when the texts change; placing
    // them at the card's width (on every resize) then measures nothing.
    void measureHeader();
    void layoutHeader();
    QPainterPath cardOutline() const;
    void refresh();
    void retranslate();
    void copyName();
    void editName();
    void openSettings();
    void askToDisconnect();

    TavolinPtr m_tavolin;
    DeviceManager &m_manager;
    QPointer<DeviceLink> m_link;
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
    HeaderWidths m_widths;
    int m_tabWidth = 0;
    int m_minimumWidth = 0;
    bool m_headerStale = false; // the header must be laid out again at the next refresh()
    QWidget *m_body = nullptr;
    QStackedLayout *m_bodyStack = nullptr;
    LiveSection *m_live = nullptr;
    QLabel *m_waitingText = nullptr;
    QLabel *m_failedText = nullptr;
    QPushButton *m_retry = nullptr;
    QTimer m_flash; // a tick per blink while the card flashes
    int m_flashTicks = 0;
};
