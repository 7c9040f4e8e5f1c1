#pragma once

#include "app/devices_front.h"
#include "app/recorder_front.h"
#include "base/localization.h"
#include "devices/recording_player.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

class ConnectedDeviceCard;
class NewDeviceCard;
class QScrollArea;
class RecordingBar;
class QVBoxLayout;

// The working page: a card for each connected device (at most four) and the add-device card,
// which opens the connecting dialog. Scans and connections go through the device manager; the
// page tells the user how they went. Above the cards, the recording bar; a device played back
// from a recording has its replay controls above its card.
class DevicesPage : public QWidget
{
    Q_OBJECT
public:
    // `notice`, when given, is shown above the cards (the data server's state).
    DevicesPage(QWidget *notice, DevicesFront &manager, RecorderFront &recorder,
                QWidget *parent = nullptr);

    // The cards shown, in the order of the devices.
    QList<ConnectedDeviceCard *> cards() const;
    QScrollArea *scrollArea() const { return m_scroll; }
    NewDeviceCard *newDeviceCard() const { return m_newDeviceCard; }
    RecordingBar *recordingBar() const { return m_recordingBar; }

    void openConnectingDialog();
    // The dialog's scan and connect; a mode other than "USB" or "BLE" does nothing. The scan
    // completes with false when it could not run, after telling the user why.
    QCoro::Task<bool> scanDevices(std::optional<Transport> mode);
    QCoro::Task<> connectDevice(TavolinPtr record, std::optional<Transport> mode);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The cards follow the list of devices on a later turn of the event loop, one new card per
    // turn: building a card (a few milliseconds) is then neither part of the device's reply that
    // changed the list nor added to another card's, and changes in one turn rebuild once.
    void scheduleRebuild();
    void rebuild();
    void showError(TrText text);
    int cardHeight() const;
    // No card is narrower than its header needs; a narrower page scrolls sideways.
    void updateMinimumWidth();

    DevicesFront &m_manager;
    QWidget *m_notice;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;
    QHash<Tavolin *, ConnectedDeviceCard *> m_cards;
    bool m_rebuildQueued = false;
    // One band for each recording played, above the first card of its devices.
    QHash<const RecordingPlayer *, QWidget *> m_replayControls;
    RecordingBar *m_recordingBar = nullptr;
    NewDeviceCard *m_newDeviceCard = nullptr;
};
