#pragma once

#include "app/recorder.h"
#include "devices/device_manager.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

class ConnectedDeviceCard;
class NewDeviceCard;
class QLabel;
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
    // `serverError` is empty while the data server runs.
    DevicesPage(const QString &serverError, DeviceManager &manager, Recorder &recorder,
                QWidget *parent = nullptr);

    QList<ConnectedDeviceCard *> cards() const;
    NewDeviceCard *newDeviceCard() const { return m_newDeviceCard; }
    RecordingBar *recordingBar() const { return m_recordingBar; }

    void openConnectingDialog();
    // The dialog's scan and connect; a mode other than "USB" or "BLE" does nothing.
    QCoro::Task<> scanDevices(std::optional<Transport> mode);
    QCoro::Task<> connectDevice(TavolinPtr record, std::optional<Transport> mode);

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild(const TavolinList &records);
    void retranslate();
    void showError(const QString &text);
    int cardWidth() const;

    QString m_serverError;
    DeviceManager &m_manager;
    QLabel *m_serverNotice = nullptr;
    QVBoxLayout *m_column = nullptr;
    QHash<Tavolin *, QWidget *> m_strips; // record -> its strip holding its card
    QHash<Tavolin *, ConnectedDeviceCard *> m_cards;
    QHash<Tavolin *, QWidget *> m_replayControls; // of the records played from a recording
    QWidget *m_newDeviceStrip = nullptr;
    RecordingBar *m_recordingBar = nullptr;
    NewDeviceCard *m_newDeviceCard = nullptr;
};
