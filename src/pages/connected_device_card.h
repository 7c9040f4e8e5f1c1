#pragma once

#include "devices/device_manager.h"

#include <QPointer>

#include <QWidget>

class ElidedLabel;
class QLabel;
class QStackedLayout;
class QToolButton;
class QPushButton;
class LiveSection;

// The card of one connected device: its name, actions, transport and address in the header,
// then a spinner until the device is ready and its live values afterwards. The device manager
// owns the device's link; the card shows it and passes the user's actions on.
class ConnectedDeviceCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 220;
    static constexpr int kMinimumWidth = 920;
    static constexpr int kHeaderHeight = 55;
    static constexpr int kStepX = 865;

    ConnectedDeviceCard(TavolinPtr tavolin, DeviceManager &manager, QWidget *parent = nullptr);

    const TavolinPtr &tavolin() const { return m_tavolin; }
    // The device's link; null once the manager has let it go.
    DeviceLink *link() const { return m_link; }
    LiveSection *liveSection() const { return m_live; }

    // The card's outline for width `width`: a header tab 865 wide, the rest 55 lower.
    static QPainterPath outline(int width);

    QToolButton *copyButton() const { return m_copy; }
    QToolButton *editButton() const { return m_edit; }
    QToolButton *settingsButton() const { return m_settings; }
    QPushButton *disconnectButton() const { return m_disconnect; }
    QPushButton *retryButton() const { return m_retry; }
    // The device's state as the card words it; empty while it streams.
    QString stateText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildHeader();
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
    QWidget *m_badge = nullptr;
    QWidget *m_addressBox = nullptr;
    ElidedLabel *m_name = nullptr;
    ElidedLabel *m_address = nullptr;
    QToolButton *m_copy = nullptr;
    QToolButton *m_edit = nullptr;
    QToolButton *m_settings = nullptr;
    QPushButton *m_disconnect = nullptr;
    QWidget *m_body = nullptr;
    QStackedLayout *m_bodyStack = nullptr;
    LiveSection *m_live = nullptr;
    QLabel *m_waitingText = nullptr;
    QLabel *m_failedText = nullptr;
    QPushButton *m_retry = nullptr;
    QLabel *m_stalledBadge = nullptr;
};
