#pragma once

#include "app/devices_front.h"
#include "pages/device_card_header.h"

#include <QPointer>
#include <QTimer>

#include <QWidget>

class ElidedLabel;
class QLabel;
class QStackedLayout;
class QToolButton;
class QPushButton;
class LiveSection;

// The card of one connected device: its header (DeviceCardHeader) and a body that shows what
// the device is doing until it streams, and its live values (LiveSection) afterwards. The
// device manager owns the device's link; the card shows it and passes the user's actions on.
class ConnectedDeviceCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCompactHeight = 130;
    static constexpr int kRegularHeight = 200;
    static constexpr int kHeaderHeight = DeviceCardHeader::kHeight;
    static constexpr int kShadow = 4;

    ConnectedDeviceCard(TavolinPtr tavolin, DevicesFront &manager, QWidget *parent = nullptr);

    const TavolinPtr &tavolin() const { return m_tavolin; }
    // The device's link; null once the manager has let it go.
    LinkFront *link() const { return m_link; }
    LiveSection *liveSection() const { return m_live; }

    // The card's outline for `size`: a header tab `tabWidth` wide, the rest of the card's top
    // edge kHeaderHeight lower.
    static QPainterPath outline(QSizeF size, double tabWidth);
    // The narrowest card that shows the whole header, shadow included.
    int minimumCardWidth() const { return m_header->narrowestWidth() + kShadow; }

    QToolButton *copyButton() const { return m_header->copyButton(); }
    QToolButton *editButton() const { return m_header->editButton(); }
    QToolButton *settingsButton() const { return m_header->settingsButton(); }
    QPushButton *disconnectButton() const { return m_header->disconnectButton(); }
    QPushButton *retryButton() const { return m_retry; }
    ElidedLabel *nameLabel() const { return m_header->nameLabel(); }
    ElidedLabel *addressLabel() const { return m_header->addressLabel(); }
    QLabel *stateBadge() const { return m_header->stateBadge(); }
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
    void buildBody();
    // The badge for the device's state.
    DeviceCardHeader::Badge badge() const;
    void placeHeader();
    QPainterPath cardOutline() const;
    void refresh();
    void retranslate();
    void copyName();
    void editName();
    void openSettings();
    void askToDisconnect();

    TavolinPtr m_tavolin;
    DevicesFront &m_manager;
    QPointer<LinkFront> m_link;
    DeviceCardHeader *m_header = nullptr;
    bool m_headerStale = false; // the header must be placed again at the next refresh()
    QWidget *m_body = nullptr;
    QStackedLayout *m_bodyStack = nullptr;
    LiveSection *m_live = nullptr;
    QLabel *m_waitingText = nullptr;
    QLabel *m_failedText = nullptr;
    QPushButton *m_retry = nullptr;
    QTimer m_flash; // a tick per blink while the card flashes
    int m_flashTicks = 0;
};
